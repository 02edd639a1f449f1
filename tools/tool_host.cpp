/*
 * Keeps one ToolHost in a function-local static that these two calls read and replace.
 */
#include "tools/tool_host.h"

namespace tools {

namespace {
ToolHost& Slot() {
  static ToolHost host;
  return host;
}
}  // namespace

const ToolHost& MainWindowHost() { return Slot(); }

void SetMainWindowHost(ToolHost host) { Slot() = std::move(host); }

}  // namespace tools

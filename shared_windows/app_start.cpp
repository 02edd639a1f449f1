/*
 * Sets the Qt application name, records a fixed identity (version 0.1.0) with `title`, optionally
 * points settings at the current folder, installs the library-failure and error handlers, then
 * installs the Ui.
 */
#include "shared_windows/app_start.h"

#include "core/error_handler.h"
#include "core/settings.h"

namespace shared_windows {

std::string StartProgram(int argc, char** argv, const char* title,
                         bool settingsInCurrentFolder) {
  QApplication::setApplicationName(title);

  core::ProgramIdentity identity;
  identity.Title = title;
  identity.Major = 0;
  identity.Minor = 1;
  identity.Revision = 0;
  core::SetProgramIdentity(identity);
  if (settingsInCurrentFolder) core::SetSettingsInCurrentFolder(true);
  core::InstallLibraryFailureHandler();
  core::ErrorHandlerInit();

  InstallUi();

  // The words are joined by single blanks, so an argument that holds a blank can no longer be told
  // from two arguments.
  std::string arguments;
  for (int i = 1; i < argc; ++i) {
    if (!arguments.empty()) arguments += ' ';
    arguments += argv[i];
  }
  return arguments;
}

}  // namespace shared_windows

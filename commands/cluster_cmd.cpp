/*
 * Serves the expert menu's cluster commands: typed cluster numbers are parsed and range-checked,
 * then one cluster of the left side is copied to a file, or a file of exactly one cluster's length
 * is written onto the disk. Cluster numbers here are FAT indexes, and the disk cluster read or
 * written is index + 1, so index -1 reaches the system cluster. The system-cluster commands only
 * open a file dialog and a wait window around the core save and restore calls. Each command first
 * checks LeftRecorderReady and stops quietly on a cancelled dialog or prompt.
 */
#include "commands/cluster_cmd.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "commands/disk_maint.h"
#include "core/cluster_io.h"
#include "core/disk_format.h"
#include "core/disk_model.h"
#include "core/dumps.h"
#include "core/error_handler.h"
#include "core/pc_helpers.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "ui/ui.h"

namespace commands {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The wait window for the length of one step; closed on every way out.
struct WaitWindow {
  // HideWait in the destructor runs even when ShowWait threw, and copying is deleted so it runs
  // once per window.
  explicit WaitWindow(const std::string& text) {
    try {
      ui::Current().ShowWait(text);
    } catch (const std::exception&) {
      // A wait window that cannot be shown is no reason to stop.
    }
  }
  ~WaitWindow() { ui::Current().HideWait(); }
  WaitWindow(const WaitWindow&) = delete;
  WaitWindow& operator=(const WaitWindow&) = delete;
};

void BackToProgramFolder() {
  // The file dialog may leave the process in another folder, and this puts it back at the program
  // folder.
  if (chdir(core::AppDir().c_str()) != 0) {
    // The current folder matters only for relative names; go on.
  }
}

// The cluster number typed for side 0, range-checked; nullopt when the
// command ends (cancelled, or refused with a message).
std::optional<int32_t> AskClusterNumber() {
  const std::string answer = ui::Current().InputBox(kClusterNumberPrompt);
  if (answer.empty()) return std::nullopt;
  const std::optional<int32_t> n = ParseClusterNumber(answer);
  // The accepted range is -1 (system cluster) up to the last FAT index of side 0; anything else
  // gets a message and ends the command.
  const int32_t last = core::LastFatIndex(0);
  if (!n || *n < -1 || *n > last) {
    ui::Current().MsgBox("Please enter a cluster number from -1 to " + std::to_string(last) + ".",
                         ui::Buttons::OK, ui::Icon::Exclamation);
    return std::nullopt;
  }
  return n;
}

bool InRange(int32_t fatIndex) {
  if (fatIndex >= -1 && fatIndex <= core::LastFatIndex(0)) return true;
  ui::Current().MsgBox("Cluster " + std::to_string(fatIndex) + " is not on this disk.",
                       ui::Buttons::OK, ui::Icon::Exclamation);
  return false;
}

}  // namespace

std::string ClusterBinFileName(int32_t fatIndex) {
  char text[32];
  // Negative indexes print their magnitude after the dash, so -1 gives "Cluster_-000001.bin" and 5
  // gives "Cluster_000005.bin".
  if (fatIndex < 0)
    std::snprintf(text, sizeof text, "Cluster_-%06lld.bin", -static_cast<long long>(fatIndex));
  else
    std::snprintf(text, sizeof text, "Cluster_%06d.bin", fatIndex);
  return text;
}

std::optional<int32_t> ParseClusterNumber(const std::string& text) {
  // Spaces and tabs are trimmed at both ends first, so " 7 " is read as 7.
  size_t a = 0, b = text.size();
  while (a < b && IsBlank(text[a])) ++a;
  while (b > a && IsBlank(text[b - 1])) --b;
  const std::string t = text.substr(a, b - a);
  size_t i = 0, digits = 0;
  // The grammar is an optional sign, digits, and an optional dot with more digits. At least one
  // digit is needed anywhere, so "-" or "." alone is refused, as is any other character or text
  // over 40 characters.
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  if (digits == 0 || i != t.size() || t.size() > 40) return std::nullopt;
  // A fraction is rounded by nearbyint under the current rounding mode. The range test comes
  // before the cast so that no value outside int32 is converted, and a NaN fails it too.
  const double d = std::nearbyint(core::NumericValue(t));
  if (!(d >= -2147483648.0 && d <= 2147483647.0)) return std::nullopt;
  return int32_t(d);
}

int64_t LeftClusterBytes() {
  // In file mode the sector count comes from the file-mode setting, not from side 0's disk. A
  // count below 1 gives 0, which both callers treat as a refusal.
  const int32_t spc =
      core::InFileMode() ? core::FileModeSectorsPerCluster : core::Disk[0].SectorsPerCluster;
  return spc >= 1 ? int64_t(spc) * core::kSectorSize : 0;
}

bool ReadClusterToFile(int32_t fatIndex, const std::string& path) {
  core::ProcScope scope("ReadClusterToFile");
  if (!InRange(fatIndex)) return false;
  // The index is turned into the disk cluster number by adding 1.
  if (const core::ClusterResult r = core::ReadTopfCluster(0, fatIndex + 1); !r) {
    ui::Current().MsgBox(core::ClusterNotReadText(fatIndex, r.Text), ui::Buttons::OK,
                         ui::Icon::Exclamation);
    return false;
  }
  const size_t bytes = size_t(LeftClusterBytes());
  // Only one cluster's bytes are saved, even when ClusterBuffer holds more.
  if (bytes == 0 || core::ClusterBuffer.size() < bytes) return false;
  return TRY_STATEMENT(core::SavePcFile(path, core::ClusterBuffer.data(), bytes));
}

bool WriteClusterFromFile(int32_t fatIndex, const std::string& path) {
  core::ProcScope scope("WriteClusterFromFile");
  if (!InRange(fatIndex)) return false;
  const int64_t expected = LeftClusterBytes();
  // One look at the file, through the open that never waits on a pipe and
  // takes nothing but a regular file.
  std::string data;
  // The read stops at 64 MiB. EFBIG marks a file above that limit, and its length is then taken
  // from the file system only to word the size message.
  const bool huge = !platform::PcFileRead(path, data, int64_t(64) << 20) &&
                    platform::LastError() == EFBIG;
  if (!huge && platform::LastError() != 0) {
    ui::Current().MsgBox("The file cannot be read (" +
                             platform::PcFileErrorText(platform::LastError()) +
                             "). Nothing has been written.",
                         ui::Buttons::OK, ui::Icon::Exclamation);
    return false;
  }
  const int64_t length = huge ? platform::FileLength(path) : int64_t(data.size());
  // The length must match the cluster size exactly, so a short or long file writes nothing.
  if (expected <= 0 || length != expected) {
    ui::Current().MsgBox("The file holds " + std::to_string(length) +
                             " bytes, but one cluster of this disk has " +
                             std::to_string(expected) + " bytes. Nothing has been written.",
                         ui::Buttons::OK, ui::Icon::Exclamation);
    return false;
  }
  core::ClusterBuffer.assign(data.begin(), data.end());
  core::RawWriteScope raw;   // the user's own bytes, also onto a disk not read in full
  if (const core::ClusterResult r = core::WriteTopfCluster(0, fatIndex + 1, true); !r) {
    ui::Current().MsgBox(core::ClusterNotWrittenText(fatIndex, r.Text), ui::Buttons::OK,
                         ui::Icon::Exclamation);
    return false;
  }
  return true;
}

void SaveSystemClustersCommand() {
  core::ProcScope scope("Menu_Expert_SaveSystemClusters_Click");
  if (!LeftRecorderReady()) return;
  const std::string path = ui::Current().SaveFileDialog("", kSystemClustersFilter);
  if (path.empty()) return;
  // The wait window stays up until the function returns and its destructor runs.
  WaitWindow wait("Saving system clusters. Please stand by.");
  ui::Current().DoEvents(false);
  core::SaveTopfSystemClusters(0, path);
}

void RestoreSystemClustersCommand() {
  core::ProcScope scope("Menu_Expert_RestoreSystemClusters_Click");
  if (!LeftRecorderReady()) return;
  const std::string path = ui::Current().OpenFileDialog("", kSystemClustersFilter);
  if (path.empty()) return;
  WaitWindow wait("Restoring system clusters. Please stand by.");
  ui::Current().DoEvents(false);
  // Ends the program once the dump has been written.
  core::RestoreTopfSystemClusters(0, path);
}

void ReadClusterCommand() {
  core::ProcScope scope("Menu_Expert_ReadCluster_Click");
  if (!LeftRecorderReady()) return;
  const std::optional<int32_t> n = AskClusterNumber();
  if (!n) return;
  // The file goes into the program folder under the name built from the index.
  ReadClusterToFile(*n, core::AppDir() + ClusterBinFileName(*n));
}

void WriteClusterCommand() {
  core::ProcScope scope("Menu_Expert_WriteCluster_Click");
  if (!LeftRecorderReady()) return;
  const std::optional<int32_t> n = AskClusterNumber();
  if (!n) return;
  const std::string path = ui::Current().OpenFileDialog("", kBinariesFilter);
  // This runs before the cancel test, so the folder is restored on both paths.
  BackToProgramFolder();
  if (path.empty()) return;
  WriteClusterFromFile(*n, path);
}

}  // namespace commands

/*
 * Turns the left disk's FAT into a text of lines "index => value" and reads such a text back into
 * that FAT. BuildClusterChainText writes one zero-padded line per index up to LastFatIndex: "-"
 * for a free entry, "EOF" for -1, and otherwise the next index. ParseClusterChainText reads a text
 * into FatTextLine records and stops at the first bad line. ImportClusterChain parses the whole
 * file before touching Disk[0].FAT, then rebuilds every Prev link from the new Next links. It
 * writes the FAT through UpdateTopfFAT and puts the saved copy back if that write fails. The two
 * menu commands wrap these with a file dialog and a return to the program folder.
 */
#include "commands/fat_text.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "commands/cluster_cmd.h"
#include "commands/disk_maint.h"
#include "core/disk_format.h"
#include "core/disk_model.h"
#include "core/error_handler.h"
#include "core/fat_write.h"
#include "core/pc_helpers.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "ui/ui.h"

namespace commands {

namespace {

// Larger files are no FAT text (131072 lines take about 2.6 MB).
constexpr int64_t kMaxImportBytes = 64ll << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips only spaces and tabs from both ends. An all-blank string gives an empty one, because a
// stops where b is.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && IsBlank(s[a])) ++a;
  while (b > a && IsBlank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// Digits with an optional fraction ("12", "0012", "11.6"), rounded to the
// nearest whole number; false for anything else or a value beyond 2^31.
bool ParseWhole(const std::string& text, int64_t& value) {
  // digits counts the digits on both sides of the point, so "." alone fails while ".5" and "5."
  // pass. A sign, an exponent or a second point leaves i short of the end, and the text fails.
  size_t i = 0, digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  // The 40-character cap limits the text that reaches NumericValue.
  if (digits == 0 || i != text.size() || text.size() > 40) return false;
  // nearbyint uses the current rounding mode. In the default mode "11.6" gives 12 and "2.5" gives
  // 2.
  const double d = std::nearbyint(core::NumericValue(text));
  // The negated comparison also refuses a NaN.
  if (!(d >= 0 && d <= 2147483647.0)) return false;
  value = int64_t(d);
  return true;
}

// Upper-cases only a, so b must already be upper case; "eof" and "Eof" both match "EOF". The
// strings are equal only when both end together: "EOFX" fails on a's length, and "EO" fails
// because b[2] is not 0.
bool EqualsNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c != b[i]) return false;
  }
  return i == a.size() && b[i] == 0;
}

// The Windows dialogs could change the current folder; the commands go back
// to the program folder afterwards as they always did.
void BackToProgramFolder() {
  if (chdir(core::AppDir().c_str()) != 0) {
    // The current folder matters only for relative names; go on.
  }
}

// Both refusals of the import go through this box. Both happen before Disk[0].FAT is touched, so
// "Nothing has been changed" holds.
void RefuseImport(const std::string& reason) {
  ui::Current().MsgBox("The FAT was not imported: " + reason + "\r\nNothing has been changed.",
                       ui::Buttons::OK, ui::Icon::Exclamation);
}

}  // namespace

std::string BuildClusterChainText(int side) {
  core::ProcScope scope("BuildClusterChainText");
  core::CheckSideIndex(side);
  const core::DiskRec& d = core::Disk[side];
  // LastFatIndex may be below 0. Then reserve takes 0 and the loop writes nothing.
  const int32_t last = core::LastFatIndex(side);
  std::string text;
  text.reserve(size_t(std::max(last + 1, 0)) * 20);
  char line[48];
  for (int32_t i = 0; i <= last; ++i) {
    const int32_t next = d.FAT[size_t(i)].Next;
    int n;
    // Example: index 5 linking to 6 gives "000005 => 6", index 7 ending a chain gives "000007 =>
    // EOF", and a free index 8 gives "000008 => -".
    if (next == 0)
      n = std::snprintf(line, sizeof line, "%06d => -\r\n", i);
    else if (next == -1)
      n = std::snprintf(line, sizeof line, "%06d => EOF\r\n", i);
    else
      n = std::snprintf(line, sizeof line, "%06d => %d\r\n", i, next);
    // The longest possible line is about 28 bytes, so it fits the 48-byte buffer and snprintf's
    // count is the full length.
    text.append(line, size_t(n));
  }
  return text;
}

bool ParseClusterChainText(const std::string& text, int32_t lastCluster,
                           std::vector<FatTextLine>& lines, std::string& error) {
  // Both outputs are reset first. On a false return, lines holds only the lines before the faulty
  // one, and error names it.
  lines.clear();
  error.clear();
  size_t pos = 0;
  // A byte-order mark in front of a UTF-8 file is no part of the first line.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  int lineNumber = 0;
  // Built once and shared by every index that is out of range.
  const std::string range = " is outside 0 to " + std::to_string(core::kMaxFatIndex);
  while (pos < text.size()) {
    // Lines may end in LF or CRLF. A last line without a newline runs to the end of the text, and
    // pos then passes size, which ends the loop.
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // Every line is counted, blank ones included, so the number in a message is the line's place
    // in the file.
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = Trim(line);
    // A line needs a blank between index and value. An empty line or a single word is skipped
    // without an error.
    const size_t first = line.find_first_of(" \t");
    if (first == std::string::npos) continue;   // no blank: the line changes nothing
    const size_t last = line.find_last_of(" \t");
    const std::string where = "line " + std::to_string(lineNumber);
    const std::string indexText = line.substr(0, first);
    const std::string middle = Trim(line.substr(first, last - first));
    const std::string valueText = line.substr(last + 1);
    // The index is the text before the first blank and the value the text after the last blank.
    // What lies between must be "=>" or nothing. "12 => 13", "12 13" and "12   =>  13" pass; "12 :
    // 13" and "12 => 13 14" fail.
    if (!middle.empty() && middle != "=>") {
      error = where + " is no FAT line (index => value).";
      return false;
    }
    int64_t index = 0;
    if (!ParseWhole(indexText, index)) {
      error = where + ": the index is not a number.";
      return false;
    }
    // Lines beyond LastCluster (a dump's export of all 0x20000 indexes)
    // are taken into memory only; the disk keeps its entries there.
    if (index > core::kMaxFatIndex) {
      error = where + ": the index " + std::to_string(index) + range + ".";
      return false;
    }
    // A link up to kMaxFatIndex is allowed only from an index beyond lastCluster. Inside the
    // disk's own FAT, a link must stay within lastCluster. With lastCluster 1000, "5 => 1001"
    // fails and "1500 => 1001" passes.
    const int32_t linkLimit = index > lastCluster ? core::kMaxFatIndex : lastCluster;
    int32_t next = 0;
    if (valueText == "-") {
      next = 0;
    } else if (EqualsNoCase(valueText, "EOF")) {
      next = -1;
    } else {
      int64_t value = 0;
      if (!ParseWhole(valueText, value)) {
        error = where + ": the value is not \"-\", \"EOF\" or a cluster number.";
        return false;
      }
      // 0 is a free entry, as "-" is.
      if (value < 0 || value > linkLimit) {
        error = where + ": the link " + std::to_string(value) + " is outside 0 to " +
                std::to_string(linkLimit) + ".";
        return false;
      }
      next = int32_t(value);
    }
    // Duplicate indexes are all kept. The import applies them in order, so the last line for an
    // index wins.
    lines.push_back({int32_t(index), next});
  }
  // A text with only blank or one-word lines is a failure, so such a file leaves the FAT as it is.
  if (lines.empty()) {
    error = "the file holds no FAT lines.";
    return false;
  }
  return true;
}

bool ExportClusterChain(const std::string& path) {
  core::ProcScope scope("ExportClusterChain");
  // Always side 0, the same disk the import replaces.
  const std::string text = BuildClusterChainText(0);
  return TRY_STATEMENT(core::SavePcFile(path, text));
}

bool ImportClusterChain(const std::string& path) {
  core::ProcScope scope("ImportClusterChain");
  core::DiskRec& d = core::Disk[0];
  std::string text;
  // The read is capped at kMaxImportBytes (64 MiB). A larger file shows up as EFBIG and gets its
  // own message.
  if (!platform::PcFileRead(path, text, kMaxImportBytes)) {
    RefuseImport(platform::LastError() == EFBIG
                     ? std::string("the file is too large for a FAT text.")
                     : "the file cannot be read (" +
                           platform::PcFileErrorText(platform::LastError()) + ").");
    return false;
  }
  const int32_t lastCluster = core::LastFatIndex(0);
  std::vector<FatTextLine> lines;
  std::string error;
  // A lastCluster below 1 means there is no FAT to replace; the short-circuit then skips the
  // parse.
  if (lastCluster < 1 || !ParseClusterChainText(text, lastCluster, lines, error)) {
    RefuseImport(lastCluster < 1 ? std::string("there is no FAT to replace.") : error);
    return false;
  }

  // The whole file is sound: take it over, with the predecessors to match.
  const std::vector<core::FatLink> saved = d.FAT;
  for (const FatTextLine& l : lines) d.FAT[size_t(l.Index)].Next = l.Next;
  // top limits both Prev passes to indexes the vector holds, and to at most kMaxFatIndex.
  const int32_t top = std::min<int32_t>(core::kMaxFatIndex, int32_t(d.FAT.size()) - 1);
  // Every Prev is cleared, then each Next in 1..top sets its target's Prev. Free entries (0), EOF
  // (-1) and links beyond top set nothing. With 3 => 4 and 4 => EOF, FAT[4].Prev becomes 3. When
  // two entries link to one index, the higher entry's number stays.
  for (int32_t i = 0; i <= top; ++i) d.FAT[size_t(i)].Prev = 0;
  for (int32_t i = 0; i <= top; ++i) {
    const int32_t next = d.FAT[size_t(i)].Next;
    if (next >= 1 && next <= top) d.FAT[size_t(next)].Prev = i;
  }
  // On failure the memory FAT goes back to the saved copy, so the list matches what the disk
  // holds.
  if (const core::ClusterResult r = core::UpdateTopfFAT(0); !r) {
    d.FAT = saved;
    TellFatNotWritten(r, " Nothing has been changed.");
    return false;
  }
  // A right pane on the same disk must not write its older FAT back later.
  if (core::SameDisk()) core::Disk[1].FAT = d.FAT;
  return true;
}

void ExportFATCommand() {
  core::ProcScope scope("Menu_Expert_ExportClusterChain_Click");
  // Both commands stop at once when LeftRecorderReady returns false.
  if (!LeftRecorderReady()) return;
  const std::string path = ui::Current().SaveFileDialog("", kFatTextFilter);
  // Runs before the empty check, so a cancelled dialog also returns to the program folder.
  BackToProgramFolder();
  if (path.empty()) return;
  // The file is opened with the desktop's handler only after the save succeeded.
  if (ExportClusterChain(path)) ui::Current().OpenWithDesktop(path);
}

void ImportFATCommand() {
  core::ProcScope scope("Menu_Expert_ImportFAT_Click");
  if (!LeftRecorderReady()) return;
  const std::string path = ui::Current().OpenFileDialog("", kFatTextFilter);
  BackToProgramFolder();
  if (path.empty()) return;
  // The result is not used here; ImportClusterChain shows its own messages.
  ImportClusterChain(path);
}

}  // namespace commands

/*
 * Converts names between the PC side (UTF-8) and the recorder side, and words PC file facts for
 * messages. RecorderComponentFromPc and PortablePcName rewrite a name character by character and
 * then patch the few whole names that would mean something else. HasParentComponent looks at a
 * path one "/" component at a time. The functions share no state; Tell is the only one that shows
 * anything.
 */
#include "transfer/names.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iterator>

#include "core/pc_helpers.h"
#include "platform/platform.h"
#include "ui/ui.h"

namespace transfer {

std::string RecorderComponentFromPc(const std::string& utf8Name) {
  std::string name = platform::Utf8ToCp1252(utf8Name);
  for (char& ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // The check runs on the converted bytes: bytes below 0x20, 0x7F and "\" each become "_".
    if (c < 0x20 || c == 0x7F || c == '\\') ch = '_';
  }
  // Left alone, "." and ".." would name the current and parent folder as path components.
  if (name == ".") name = "_";
  if (name == "..") name = "__";
  return name;
}

bool HasParentComponent(const std::string& pcPath) {
  size_t start = 0;
  // Using "<=" also visits an empty last component after a trailing "/". For "a/../b" the
  // components are "a", ".." (start 2, end 4) and "b", so the result is true.
  while (start <= pcPath.size()) {
    size_t end = pcPath.find('/', start);
    if (end == std::string::npos) end = pcPath.size();
    if (pcPath.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    // After the last component, end equals the size, so start goes one past it and the loop ends.
    start = end + 1;
  }
  return false;
}

std::string KindOfFile(unsigned mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

std::string PcFailureText(int error) {
  const std::string text = platform::PcFileErrorText(error);
  // Both ENOSPC and EDQUOT are worded as a full disk, with the system's text kept in parentheses.
  return error == ENOSPC || error == EDQUOT ? "the disk is full (" + text + ")" : text;
}

std::string PortablePcName(const std::string& utf8Name) {
  static const struct { char32_t c; const char* text; } kSpelt[] = {
      {U'<', "("}, {U'>', ")"}, {U'"', "'"}, {U'\\', "-"}, {U':', "."}, {U'|', "-"}, {U'?', "_"},
      {U'*', "x"}, {U'\u00C4', "Ae"}, {U'\u00D6', "Oe"},
      {U'\u00DC', "Ue"}, {U'\u00E4', "ae"}, {U'\u00F6', "oe"}, {U'\u00FC', "ue"}, {U'\u00DF', "ss"}};
  std::string out;
  for (size_t i = 0; i < utf8Name.size();) {
    char32_t c = 0;
    // The std::max makes i advance by at least one byte, whatever the decoder returns.
    const size_t n = std::max<size_t>(platform::DecodeUtf8(utf8Name, i, c), 1);
    const auto spelt = std::find_if(std::begin(kSpelt), std::end(kSpelt), [&](const auto& s) { return s.c == c; });
    // Anything not in the table that is a control character, 0x7F or above, or a multi-byte
    // sequence becomes a single "_". For example, the two bytes of "é" give one "_".
    if (spelt != std::end(kSpelt))
      out += spelt->text;
    else
      out += c < 0x20 || c >= 0x7F || n > 1 ? '_' : char(c);
    i += n;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  // A name made only of blanks and dots, such as "..", is empty by this point.
  if (out.empty()) return "_";
  // The names Windows keeps for its devices, whatever follows the first
  // "." (NTFS with windows_names refuses them): "CON.rec" becomes "CON_.rec".
  size_t stem = out.find('.');
  if (stem == std::string::npos) stem = out.size();
  while (stem > 0 && out[stem - 1] == ' ') --stem;
  std::string device = out.substr(0, stem);
  for (char& c : device) c = char(std::toupper(static_cast<unsigned char>(c)));
  // Only a single digit 1-9 counts, so "COM0" and "COM10" pass unchanged. "com3.ts" is tested as
  // "COM3" but keeps its own case: "com3_.ts".
  const bool numbered = device.size() == 4 && (device.compare(0, 3, "COM") == 0 || device.compare(0, 3, "LPT") == 0) &&
                        device[3] >= '1' && device[3] <= '9';
  if (numbered || device == "CON" || device == "PRN" || device == "AUX" || device == "NUL") out.insert(stem, "_");
  return out;
}

void Tell(const std::string& text) {
  ui::Current().MsgBox(text, ui::Buttons::OK, ui::Icon::Exclamation);
}

std::string Shown(const std::string& recorderName) { return platform::Cp1252ToUtf8(recorderName); }

}  // namespace transfer

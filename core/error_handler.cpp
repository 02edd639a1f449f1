/*
 * Holds the process-wide error state (current procedure name, [ErrorHandler] settings, program
 * identity and clock hook) and turns every failure into a RuntimeError, whose number and text come
 * from an errno table or from the type of the caught exception. ProcScope keeps CurrentProcedure
 * like a stack and, while an exception unwinds, records the innermost procedure it left.
 * HandleCurrentException then attaches that name to the error. HandleError builds the report,
 * either asks the user or applies AutoAbort/AutoRestart, appends to the debug log and returns a
 * result. ObeyHandlerResult turns that result into retry, continue or program end. The settings
 * are read from the ini file on the first ProcScope or the first handled error, and
 * ResetErrorState returns to that unread state.
 */
#include "core/error_handler.h"

#include <cctype>
#include <cerrno>
#include <ctime>
#include <new>
#include <set>
#include <stdexcept>
#include <system_error>

#include "core/settings.h"
#include "library/loader.h"
#include "platform/platform.h"

#include <unistd.h>

namespace core {

// ------------------------------------------------------------ identity

namespace {
// Function-local static, so the identity is built on first use and is valid for callers that run
// before any other initialisation.
ProgramIdentity& IdentityStore() {
  static ProgramIdentity identity;
  return identity;
}
// An empty hook means LocalNow reads the system clock.
std::function<std::tm()>& NowHook() {
  static std::function<std::tm()> hook;
  return hook;
}

// The procedure that was left by the exception now in flight (set by the
// innermost ProcScope that unwinds, taken by the trap that catches it).
std::string g_failingProcedure;
// True once the innermost unwinding ProcScope has stored its name. Outer scopes destroyed during
// the same unwind then leave g_failingProcedure alone, so it names the deepest procedure.
bool g_failingSet = false;

const char* const kHandlerTitle = "External Error Handler";

// The configuration files the error log has named as ignored in this run.
std::set<std::string>& NotedConfigFiles() {
  // Holds absolute paths. The second value of insert decides whether a file is logged, so each
  // file is named once per run until ResetErrorState.
  static std::set<std::string> noted;
  return noted;
}
}  // namespace

void SetProgramIdentity(const ProgramIdentity& identity) {
  IdentityStore() = identity;
  ui::SetDefaultTitle(identity.Title);
}

const ProgramIdentity& Program() { return IdentityStore(); }

std::tm LocalNow() {
  // A set hook replaces the clock completely; the system time is not read at all.
  if (NowHook()) return NowHook()();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::function<std::tm()> SetNowHook(std::function<std::tm()> hook) {
  // Moves the current hook out before assigning, so the caller gets the previous clock back.
  // Passing an empty function restores the system clock.
  auto previous = std::move(NowHook());
  NowHook() = std::move(hook);
  return previous;
}

// ------------------------------------------------------------ state

std::string CurrentProcedure;
bool ErrorHandlerReady = false;
bool AutoAbort = false;
bool AutoRestart = false;
std::string AutoRestartEXE;
std::string LogPath;

// The program identity and the clock hook are not touched here; only the handler state and the
// noted files return to their start values.
void ResetErrorState() {
  CurrentProcedure.clear();
  ErrorHandlerReady = false;
  AutoAbort = false;
  AutoRestart = false;
  AutoRestartEXE.clear();
  LogPath.clear();
  g_failingProcedure.clear();
  g_failingSet = false;
  NotedConfigFiles().clear();
}

// ------------------------------------------------------------ errors

RuntimeError::RuntimeError(int number, std::string description, std::string source,
                           int lastDllError)
    : Number(number),
      Description(std::move(description)),
      Source(std::move(source)),
      LastDllError(lastDllError) {}

void Raise(int number, const std::string& description, const std::string& source) {
  RuntimeError error(number, description, source);
  // The procedure is stamped when the error is raised, so the report names the raiser even after
  // the unwinding ProcScopes have restored CurrentProcedure.
  error.Procedure = CurrentProcedure;
  throw error;
}

namespace {
struct ErrnoMapping {
  int Number;
  const char* Description;
};

// Any code not listed, 0 included, becomes 75 "Path/File access error".
ErrnoMapping MapErrno(int code) {
  switch (code) {
    case ENOENT: return {53, "File not found"};
    case ENOTDIR: return {76, "Path not found"};
    case EACCES:
    case EPERM:
    case EROFS: return {70, "Permission denied"};
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return {61, "Disk full"};
    case EIO:
    case ENXIO:
    case ENODEV: return {57, "Device I/O error"};
    case EEXIST: return {58, "File already exists"};
    case EMFILE:
    case ENFILE: return {67, "Too many files"};
    case ENAMETOOLONG:
    case EINVAL: return {52, "Bad file name or number"};
    case ENOMEM: return {7, "Out of memory"};
    default: return {75, "Path/File access error"};
  }
}
}  // namespace

void RaiseSystemError(int errorCode, const std::string& what) {
  ErrnoMapping m = MapErrno(errorCode);
  std::string description = m.Description;
  // Example: RaiseSystemError(ENOENT, "a.txt") throws number 53 with "File not found: a.txt" and
  // LastDllError = ENOENT.
  if (!what.empty()) description += ": " + what;
  RuntimeError error(m.Number, description, "", errorCode);
  error.Procedure = CurrentProcedure;
  throw error;
}

void RaisePcFileError(const std::string& path, int error) {
  // Prefers the given code, then platform::LastError(), then EIO. With all of them 0, the error is
  // 57 "Device I/O error".
  const int code = error != 0 ? error : platform::LastError() != 0 ? platform::LastError() : EIO;
  ErrnoMapping m = MapErrno(code);
  RuntimeError failure(m.Number,
                       std::string(m.Description) + ": " + path + " (" +
                           platform::PcFileErrorText(code) + ")",
                       "", code);
  failure.Procedure = CurrentProcedure;
  throw failure;
}

// The exception is rethrown so it can be dispatched by type. The specific library types must come
// before std::exception, which they derive from. A RuntimeError, itself a std::exception, is
// caught first and returned with its Procedure and LineNumber intact.
RuntimeError ToRuntimeError(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const RuntimeError& e) {
    return e;
  } catch (const std::bad_alloc&) {
    return RuntimeError(7, "Out of memory");
  } catch (const std::out_of_range& e) {
    return RuntimeError(9, std::string("Subscript out of range: ") + e.what());
  } catch (const std::invalid_argument& e) {
    return RuntimeError(5, std::string("Invalid procedure call or argument: ") + e.what());
  } catch (const std::length_error& e) {
    return RuntimeError(5, std::string("Invalid procedure call or argument: ") + e.what());
  } catch (const std::system_error& e) {
    ErrnoMapping m = MapErrno(e.code().value());
    return RuntimeError(m.Number, std::string(m.Description) + ": " + e.what(), "",
                        e.code().value());
  } catch (const std::exception& e) {
    return RuntimeError(51, std::string("Internal error: ") + e.what());
  } catch (...) {
    return RuntimeError(51, "Internal error");
  }
}

// ------------------------------------------------------------ settings

namespace {
// "0" false; any other number, or True, true; False and other texts false.
bool ReadBoolean(const std::string& text) {
  // An empty setting reads as "0" and so gives false.
  std::string value = text.empty() ? "0" : text;
  std::string lower;
  for (unsigned char c : value) lower.push_back(static_cast<char>(std::tolower(c)));
  if (lower == "true") return true;
  if (lower == "false") return false;
  size_t i = 0;
  while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
  if (i < lower.size() && (lower[i] == '+' || lower[i] == '-')) ++i;
  // Only text that starts like a number, after blanks and one sign, reaches NumericValue. Example:
  // " -2" gives true, "0" gives false, "yes" gives false. The original text, not the lowered copy,
  // is passed on.
  if (i >= lower.size() || !(std::isdigit(static_cast<unsigned char>(lower[i])) ||
                             lower[i] == '.' || lower[i] == '&'))
    return false;   // not a number: stay attended
  return NumericValue(value) != 0.0;
}

std::string CurrentFolder() {
  char buffer[4096];
  // When the working folder cannot be read, the result is "" and a relative path joined to it
  // stays relative.
  if (getcwd(buffer, sizeof buffer) == nullptr) return std::string();
  std::string folder = buffer;
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// A configured LogPath with "/" ending it, fixed to the folder it names now
// (a relative one against the current folder, which later changes); an
// empty one is the program folder, never a folder the user browses.
std::string NormaliseLogPath(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty()) return AppDir();
  // Example: with the current folder /home/u, both "logs" and "./logs" become "/home/u/logs/".
  // Backslashes were turned into "/" first.
  if (path.front() != '/') path = CurrentFolder() + (path.rfind("./", 0) == 0 ? path.substr(2) : path);
  if (path.back() != '/') path += '/';
  return path;
}

std::string DateLine(const std::tm& when) {
  char date[64];
  // strftime returns 0 when the text does not fit; the line is then written with an empty date
  // rather than leftover bytes.
  if (std::strftime(date, sizeof date, "%a %d.%m.%Y %H:%M:%S", &when) == 0) date[0] = '\0';
  return "Date\t\t: " + std::string(date) + "\r\n";
}

// Appends to the error log; any failure only skips the entry. The log is
// the user's own regular file or a new one, never something planted there.
void AppendToErrorLog(const std::string& entry) {
  // The result of MakePath is not checked. When the folder is missing, PcFileAppend fails and the
  // entry is skipped.
  platform::MakePath((LogPath.empty() ? AppDir() : LogPath) + "Error Debug");
  const int log = platform::PcFileAppend(ErrorLogFile());
  if (log < 0) return;
  platform::PcFileWriteAll(log, entry.data(), entry.size());
  platform::PcFileClose(log);
}

void NoteIgnoredConfig(const std::string& path, const std::string& why) {
  std::string shown = path;
  // Relative paths are made absolute the same way as LogPath, so "./x.ini" and "x.ini" count as
  // one file in the noted set.
  if (shown.front() != '/') shown = CurrentFolder() + (shown.rfind("./", 0) == 0 ? shown.substr(2) : shown);
  if (!NotedConfigFiles().insert(shown).second) return;
  AppendToErrorLog(DateLine(LocalNow()) + "---Ignored '" + shown + "': " + why +
                   "; only a file of this user or root that nobody else can change is read---" +
                   "\r\n\r\n\r\n");
}
}  // namespace

bool IgnoredConfigFile(const std::string& path) {
  std::string why;
  // Only Untrusted counts as ignored; a trusted or absent file returns false and is not logged.
  if (platform::CheckConfigFile(path, &why) != platform::ConfigTrust::Untrusted) return false;
  NoteIgnoredConfig(path, why);
  return true;
}

bool ReadTrustedConfig(const std::string& path, std::string& text) {
  std::string why;
  // Every result but Untrusted returns true. On Untrusted the text is cleared, so nothing read
  // from a rejected file is ever used.
  if (platform::ReadConfigFile(path, &text, &why) != platform::ConfigTrust::Untrusted) return true;
  text.clear();
  NoteIgnoredConfig(path, why);
  return false;
}

void ErrorHandlerInitFrom(const std::string& iniFile) {
  // A file another user could have put or changed is read as absent; what
  // is read is the very file judged.
  std::string why, text;
  // Only a Trusted read supplies values. Otherwise every key reads "", giving AutoAbort and
  // AutoRestart false, no restart command and the program folder for LogPath.
  const bool use = platform::ReadConfigFile(iniFile, &text, &why) == platform::ConfigTrust::Trusted;
  auto value = [&](const char* key) {
    return use ? platform::IniValue(text, "ErrorHandler", key) : std::string();
  };
  AutoAbort = ReadBoolean(value("AutoAbort"));
  AutoRestart = ReadBoolean(value("AutoRestart"));
  AutoRestartEXE = value("AutoRestartEXE");
  LogPath = NormaliseLogPath(value("LogPath"));
  // Set before the note below, so the log entry for a rejected ini goes to the folder just settled
  // and nothing triggers a second init.
  ErrorHandlerReady = true;
  if (!why.empty()) NoteIgnoredConfig(iniFile, why);
}

// The path is relative, so it is resolved against the folder that is current at the time of the
// call.
void ErrorHandlerInit() { ErrorHandlerInitFrom("./ErrorHandler.ini"); }

std::string ErrorLogFile() { return (LogPath.empty() ? AppDir() : LogPath) + "Error Debug/debug.log"; }

// Example: the text "/opt/my app/run" -x (with quotes around the first word) gives two words,
// "/opt/my app/run" and "-x". a""b gives "ab", and "" alone gives one empty word. An unclosed
// quote joins the rest of the line into the last word.
std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (char c : commandLine) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;   // "" is an empty word
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

// ------------------------------------------------------------ handler

std::string BuildErrorReport(int lineNumber, int number, const std::string& description,
                             const std::string& source, const std::string& procedure,
                             int lastDllError) {
  const ProgramIdentity& p = Program();
  std::string r;
  // Each line ends in CR LF except the optional Last DLL line.
  r += "Application\t: " + p.Title + "\r\n";
  r += "Version\t\t: V" + std::to_string(p.Major) + "." + std::to_string(p.Minor) + "." +
       std::to_string(p.Revision) + "\r\n";
  r += "Error\t\t: " + std::to_string(number) + "\r\n";
  r += "Description\t: " + description + "\r\n";
  r += "Source\t\t: " + source + "\r\n";
  r += "Procedure\t: " + procedure + "\r\n";
  if (lineNumber != 0) r += "LineNumber\t: " + std::to_string(lineNumber) + "\r\n";
  if (lastDllError != 0) r += "Last DLL\t: " + std::to_string(lastDllError);
  return r;
}

namespace {

int HandleError(int lineNumber, int number, const std::string& description,
                const std::string& source, const std::string& procedure, int lastDllError) {
  // Reads the settings here too, so an error raised before any ProcScope still sees them.
  if (!ErrorHandlerReady) ErrorHandlerInit();
  const std::string report = BuildErrorReport(
      lineNumber, number, description, source.empty() ? Program().Title : source, procedure,
      lastDllError);
  const std::tm when = LocalNow();

  int result = kErrorEnd;
  std::string lastAction;
  ui::Answer button = ui::Answer::Abort;
  // Either automatic mode skips both the box and the last-action prompt. The button then stays
  // Abort and the result kErrorEnd.
  if (!AutoAbort && !AutoRestart) {
    button = ui::Current().MsgBox(report, ui::Buttons::AbortRetryIgnore, ui::Icon::Critical,
                                  kHandlerTitle);
    if (button == ui::Answer::Retry)
      result = kErrorRetry;
    else if (button == ui::Answer::Ignore)
      result = kErrorContinue;
    else {
      // Any answer other than Retry or Ignore counts as Abort, so the log entry and the result
      // agree.
      button = ui::Answer::Abort;
      result = kErrorEnd;
    }
    lastAction = ui::Current().InputBox("Last action before error?", kHandlerTitle);
  }

  // The log; any failure here only skips the entry.
  {
    std::string entry = DateLine(when);
    entry += report + "\r\n";
    if (!lastAction.empty()) entry += "Last Action\t: " + lastAction + "\r\n";
    // AutoAbort is tested first, so with both modes set the entry says ABORT, while the restart
    // below still runs because it tests AutoRestart alone.
    if (AutoAbort)
      entry += "---Automatic ABORT issued---";
    else if (AutoRestart)
      entry += "---Automatic restart of '" + AutoRestartEXE + "' issued---";
    else if (button == ui::Answer::Retry)
      entry += "---RETRY pressed---";
    else if (button == ui::Answer::Ignore)
      entry += "---IGNORE pressed---";
    else
      entry += "---ABORT pressed---";
    entry += "\r\n\r\n\r\n";
    // Written before the restart, so the entry is on disk when the new program starts.
    AppendToErrorLog(entry);
  }

  if (AutoRestart) {
    // The first word is the program and the rest are its arguments. An empty AutoRestartEXE starts
    // nothing, but the program still ends.
    std::vector<std::string> words = SplitCommandLine(AutoRestartEXE);
    if (!words.empty()) {
      std::string program = words.front();
      words.erase(words.begin());
      platform::StartProgram(program, words);
    }
    ui::Current().EndProgram(ui::kExitAbort);
  }
  return result;
}

}  // namespace

int ErrorHandler(int lineNumber, int number, const std::string& description,
                 const std::string& source, int lastDllError) {
  return HandleError(lineNumber, number, description, source, CurrentProcedure, lastDllError);
}

int ErrorHandler(const RuntimeError& error) {
  // A procedure recorded at raise time or by the trap wins; otherwise the procedure current now is
  // reported.
  return HandleError(error.LineNumber, error.Number, error.Description, error.Source,
                     error.Procedure.empty() ? CurrentProcedure : error.Procedure,
                     error.LastDllError);
}

bool ObeyHandlerResult(int result) {
  switch (result) {
    // Guard loops on true and runs the statement again; false makes it return false and go on.
    case kErrorRetry: return true;
    case kErrorContinue: return false;
    case kErrorEnd: ui::Current().EndProgram(ui::kExitAbort);
    default:
      ui::Current().MsgBox("Illegal value returned from ErrorHandler!", ui::Buttons::OK);
      ui::Current().EndProgram(ui::kExitAbort);
  }
}

// ------------------------------------------------------------ scopes

ProcScope::ProcScope(const char* name)
    : saved_(std::move(CurrentProcedure)), uncaught_(std::uncaught_exceptions()) {
  // The caller's name was moved into saved_ above; the destructor moves it back.
  CurrentProcedure = name;
  // Clears a name left over from an earlier, already handled unwind, so a later failure is not
  // credited to it.
  g_failingSet = false;
  if (!ErrorHandlerReady) ErrorHandlerInit();
}

ProcScope::~ProcScope() {
  // More uncaught exceptions than at entry means this scope is being left by a new exception, not
  // just destroyed during an older unwind. Only the first such scope, the innermost, records its
  // name.
  if (std::uncaught_exceptions() > uncaught_ && !g_failingSet) {
    g_failingProcedure = CurrentProcedure;
    g_failingSet = true;
  }
  CurrentProcedure = std::move(saved_);
}

namespace detail {

void ClearFailingProcedure() { g_failingSet = false; }

int HandleCurrentException(int lineNumber) {
  RuntimeError error;
  try {
    // Rethrows the exception being handled, which is why this may only be called inside a catch
    // block.
    throw;
  } catch (const ui::ProgramEnded&) {
    // The test stops of ui pass through untouched, so they leave every Guard and trap.
    throw;
  } catch (const ui::UnexpectedPrompt&) {
    throw;
  } catch (const RuntimeError& e) {
    error = e;
  } catch (...) {
    error = ToRuntimeError(std::current_exception());
  }
  // A line stored in the error itself is kept over the line of the guard.
  if (error.LineNumber == 0) error.LineNumber = lineNumber;
  if (error.Procedure.empty() && g_failingSet) error.Procedure = g_failingProcedure;
  // Cleared after use, so the next failure starts without a remembered procedure.
  g_failingSet = false;
  return ErrorHandler(error);
}

}  // namespace detail

void InstallLibraryFailureHandler() {
  qlib::SetFailureHandler([](const std::string& message) {
    // Raise takes CurrentProcedure at the time of the callback, so the error names the procedure
    // that called the loader.
    Raise(48, "Error in loading DLL: " + message);
  });
}

// ------------------------------------------------------------ emergency stop

namespace {
EmergencyNote& NoteStore() {
  static EmergencyNote note;
  return note;
}
}  // namespace

EmergencyNote SetEmergencyNote(EmergencyNote note) {
  // Swaps like SetNowHook: the stored note is moved out and returned, then replaced.
  EmergencyNote previous = std::move(NoteStore());
  NoteStore() = std::move(note);
  return previous;
}

void EmergencyStop(const std::string& text, ui::Icon icon) {
  std::string note;
  // The note is taken and cleared before it runs, so it runs at most once even if the stop is
  // reached again from inside it.
  if (EmergencyNote pending = SetEmergencyNote(nullptr)) {
    try {
      // An exception from the note leaves the note text empty, and only the stop text is shown.
      note = pending();
    } catch (...) {
      // The stop itself must still be told.
    }
  }
  // Example: text "Disk gone" with note "Copy removed" shows "Disk gone", an empty line, then
  // "Copy removed".
  ui::Current().MsgBox(note.empty() ? text : text + "\r\n\r\n" + note, ui::Buttons::OK, icon);
  ui::Current().EndProgram(ui::kExitEmergency);
}

}  // namespace core

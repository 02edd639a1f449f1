/*
 * Puts the ui::Ui prompts and waits on Qt. Message boxes map ui::Buttons and ui::Icon to
 * QMessageBox and can show a scrolling list of entries; there are also input boxes, file dialogs
 * with converted filters, the wait window, the busy cursor and paced event processing. Every event
 * processing goes through ProcessPending, which counts its nesting in g_processing.
 * EventLoopAtRest reads that count, and MayCloseNow and CloseWhenAtRest use it to decide when a
 * main window may really close. InstallUi builds the Ui only once: a ScriptUi when the
 * QUENBRIX_UI_SCRIPT variable names a script, else a plain QtUi, and then makes it ui::Current.
 * DoEndProgram runs the registered end step and leaves through _Exit.
 */
#include "shared_windows/qt_ui.h"

#include <QApplication>
#include <QCursor>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/error_handler.h"
#include "core/power.h"
#include "shared_windows/wait_window.h"
#include "shared_windows/script_runner.h"
#include "widgets/window_fit.h"
#include "platform/platform.h"
#include "ui/runs.h"

namespace shared_windows {

namespace {

// The length is passed explicitly, so the whole std::string is converted, embedded NUL bytes
// included, rather than stopping at the first NUL.
QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) { return text.toUtf8().toStdString(); }

// Splits at every '|' and keeps empty pieces: "a||b" gives "a", "", "b" and "a|" gives "a", "".
// The last piece runs to the end of the text, so there is always at least one part, even for an
// empty text.
std::vector<std::string> SplitBars(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t bar = text.find('|', start);
    parts.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return parts;
}

// Message box texts come with CR LF line ends.
QString BoxText(const std::string& text) {
  // CR LF is replaced before any lone CR, so each pair becomes a single LF. Doing the lone CR
  // first would turn every CR LF into two line breaks.
  QString result = FromUtf8(text);
  result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return result;
}

}  // namespace

// Parts are read in description/patterns pairs. Trace "Text|*.txt;*.log": the description is
// "Text" and the patterns become "*.txt *.log", so the tail is "(*.txt *.log)" and the result is
// "Text (*.txt *.log)". A pair whose patterns are empty is skipped. An empty filter gives an empty
// QString.
QString ConvertFilter(const std::string& filter) {
  if (filter.empty()) return QString();
  const std::vector<std::string> parts = SplitBars(filter);
  QStringList filters;
  // The test i + 1 < size drops a trailing description that has no patterns after it, so
  // "Text|*.txt|All" gives only "Text (*.txt)".
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    const QString description = FromUtf8(parts[i]).trimmed();
    QString patterns = FromUtf8(parts[i + 1]).trimmed();
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    patterns = patterns.simplified();
    if (patterns.isEmpty()) continue;
    const QString tail = QLatin1Char('(') + patterns + QLatin1Char(')');
    // tailBars is the tail with the patterns as written, still separated by ';'. A description
    // ending in it gets the space-separated form instead: "Docs (*.a;*.b)" with "*.a;*.b" gives
    // "Docs (*.a *.b)".
    const QString tailBars = QLatin1Char('(') + FromUtf8(parts[i + 1]).trimmed() + QLatin1Char(')');
    if (description.endsWith(tail))
      filters.append(description);
    else if (description.endsWith(tailBars))
      filters.append(description.left(description.size() - tailBars.size()) + tail);
    else if (description.isEmpty())
      filters.append(tail);
    else
      filters.append(description + QLatin1Char(' ') + tail);
  }
  return filters.join(QStringLiteral(";;"));
}

// Each break becomes a backslash followed by n. The LF right after a CR is skipped, so CR LF
// counts as one break. An LF followed by a CR counts as two.
std::string OneLine(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      result += "\\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      result += "\\n";
    } else {
      result.push_back(c);
    }
  }
  return result;
}

QtUi::QtUi() = default;

// wait_ is a QPointer and turns null once the window has been destroyed elsewhere, so only a live
// window is deleted here.
QtUi::~QtUi() {
  if (wait_) delete wait_.data();
}

// A main window that is not visible is not used, so a dialog opened before the main window shows,
// or after it hides, gets no parent.
QWidget* QtUi::DialogParent() const {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (mainWindow_ && mainWindow_->isVisible()) return mainWindow_;
  return nullptr;
}

namespace {
int g_processing = 0;   // event processings of the Ui running
}

// loopLevel() is 1 inside the application's exec(); a higher level means a nested loop, such as a
// modal dialog's exec(), is running.
bool EventLoopAtRest() { return g_processing == 0 && QThread::currentThread()->loopLevel() <= 1; }

namespace {
// Polls every 50 ms through a single-shot timer that has the window as its context, so the polling
// stops if the window is destroyed. It re-arms itself while a run is in progress or the loop is
// not at rest. ClosePending is cleared before close(), and close() comes back into MayCloseNow;
// with no run at that point and the loop at rest, that call returns true.
void CloseWhenAtRest(QWidget* window) {
  QTimer::singleShot(50, window, [window] {
    if (ui::RunInProgress() || !EventLoopAtRest()) return CloseWhenAtRest(window);
    ui::SetClosePending(false);
    window->close();
  });
}
}  // namespace

bool MayCloseNow(QWidget* window) {
  // Without a run, a close while a modal window or an event processing is
  // on is refused, as the window system refuses it.
  if (!ui::RunInProgress()) return EventLoopAtRest();
  // A second close while one is already pending is refused without asking the runs again.
  if (ui::ClosePending()) return false;
  bool stopping = false;
  // stopping stays false unless the trapped call completes and AskRunsToStop agrees. During a run,
  // false is always returned, even when stopping; the real close comes later from CloseWhenAtRest.
  core::TrapProcedure("Form_QueryUnload", [&] { stopping = ui::AskRunsToStop(); });
  if (stopping) {
    ui::SetClosePending(true);
    CloseWhenAtRest(window);
  }
  return false;
}

void QtUi::ProcessPending(QEventLoop::ProcessEventsFlags flags) {
  // The Done guard lowers the count on every exit from processEvents, exceptions included, so the
  // counter stays balanced when processing is nested.
  ++g_processing;
  struct Done {
    ~Done() { --g_processing; }
  } done;
  QCoreApplication::processEvents(flags);
}

ui::Answer QtUi::DoMsgBox(const std::string& text, ui::Buttons buttons, ui::Icon icon,
                          const std::string& title) {
  return RunMessageBox(text, {}, buttons, icon, title);
}

ui::Answer QtUi::DoMsgBoxList(const std::string& text, const std::vector<std::string>& entries,
                              ui::Buttons buttons, ui::Icon icon, const std::string& title) {
  return RunMessageBox(text, entries, buttons, icon, title);
}

// Builds a table of the QMessageBox buttons and the ui::Answer each stands for, adds the buttons
// in that order, runs the box modally and maps the clicked button back through the same table.
ui::Answer QtUi::RunMessageBox(const std::string& text, const std::vector<std::string>& entries,
                               ui::Buttons buttons, ui::Icon icon, const std::string& title) {
  QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
  switch (icon) {
    case ui::Icon::None: boxIcon = QMessageBox::NoIcon; break;
    case ui::Icon::Critical: boxIcon = QMessageBox::Critical; break;
    case ui::Icon::Question: boxIcon = QMessageBox::Question; break;
    case ui::Icon::Exclamation: boxIcon = QMessageBox::Warning; break;
    case ui::Icon::Information: boxIcon = QMessageBox::Information; break;
  }
  struct Choice {
    QMessageBox::StandardButton Button;
    ui::Answer Answer;
  };
  std::vector<Choice> choices;
  switch (buttons) {
    case ui::Buttons::OK: choices = {{QMessageBox::Ok, ui::Answer::OK}}; break;
    case ui::Buttons::OKCancel:
      choices = {{QMessageBox::Ok, ui::Answer::OK}, {QMessageBox::Cancel, ui::Answer::Cancel}};
      break;
    case ui::Buttons::AbortRetryIgnore:
      choices = {{QMessageBox::Abort, ui::Answer::Abort},
                 {QMessageBox::Retry, ui::Answer::Retry},
                 {QMessageBox::Ignore, ui::Answer::Ignore}};
      break;
    case ui::Buttons::YesNoCancel:
      choices = {{QMessageBox::Yes, ui::Answer::Yes},
                 {QMessageBox::No, ui::Answer::No},
                 {QMessageBox::Cancel, ui::Answer::Cancel}};
      break;
    case ui::Buttons::YesNo:
    // YesNoDefaultNo shows the same buttons as YesNo; only the default button differs, and that is
    // set below.
    case ui::Buttons::YesNoDefaultNo:
      choices = {{QMessageBox::Yes, ui::Answer::Yes}, {QMessageBox::No, ui::Answer::No}};
      break;
    case ui::Buttons::RetryCancel:
      choices = {{QMessageBox::Retry, ui::Answer::Retry},
                 {QMessageBox::Cancel, ui::Answer::Cancel}};
      break;
  }
  QMessageBox box(boxIcon, FromUtf8(title), BoxText(text), QMessageBox::NoButton,
                  DialogParent());
  // Plain text, so a '<' or '&' in a message shows as typed instead of being read as markup.
  box.setTextFormat(Qt::PlainText);
  if (!entries.empty()) {
    // Every entry, in a list that scrolls: a box of any length still fits
    // on the screen. It goes below the text, above the buttons.
    auto* list = new QListWidget(&box);
    list->setObjectName("MsgBoxList");
    for (const std::string& entry : entries) list->addItem(FromUtf8(entry));
    // The list is about 60 average characters wide and at most 15 rows tall plus its frame, so a
    // longer list scrolls instead of growing the box.
    list->setMinimumWidth(list->fontMetrics().averageCharWidth() * 60);
    list->setMaximumHeight(list->sizeHintForRow(0) * 15 + 2 * list->frameWidth());
    // The button box is taken out of QMessageBox's grid and added back one row lower, which leaves
    // the new last row free for the list between the text and the buttons.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    auto* buttonRow = box.findChild<QDialogButtonBox*>();
    if (grid && buttonRow) {
      const int row = grid->rowCount();
      grid->removeWidget(buttonRow);
      grid->addWidget(list, row, 0, 1, grid->columnCount());
      grid->addWidget(buttonRow, row + 1, 0, 1, grid->columnCount());
    }
  }
  for (const Choice& choice : choices) box.addButton(choice.Button);
  // The first button is the default, as in the boxes the program was made for.
  box.setDefaultButton(buttons == ui::Buttons::YesNoDefaultNo ? QMessageBox::No : choices.front().Button);
  box.exec();
  // When the box was closed without a button of the table, for example by the window's close
  // button, ui::DefaultAnswer(buttons) gives the result.
  QAbstractButton* clicked = box.clickedButton();
  for (const Choice& choice : choices)
    if (clicked && clicked == box.button(choice.Button)) return choice.Answer;
  return ui::DefaultAnswer(buttons);
}

// Returns nullopt when the dialog is cancelled or closed. An accepted empty field gives an empty
// string, not nullopt.
std::optional<std::string> QtUi::DoInputBox(const std::string& prompt, const std::string& title,
                                            const std::string& defaultText) {
  QInputDialog dialog(DialogParent());
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setWindowTitle(FromUtf8(title));
  dialog.setLabelText(BoxText(prompt));
  dialog.setTextValue(FromUtf8(defaultText));
  // Room for the title, and for a line of text as long as a path (the
  // dialog's layout takes its width from the text field).
  if (auto* edit = dialog.findChild<QLineEdit*>())
    edit->setMinimumWidth(std::max(widgets::TitleWidth(dialog.windowTitle()),
                                   edit->fontMetrics().horizontalAdvance(QString(40, QLatin1Char('x')))));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return ToUtf8(dialog.textValue());
}

// The start path joins the folder and the default name with a single '/': "/home/a" and "x.txt"
// give "/home/a/x.txt", and an empty folder gives just the name. A cancelled dialog returns an
// empty QString, so the result is "" then.
std::string QtUi::DoFileDialog(const ui::FileDialogRequest& request) {
  QString start = FromUtf8(request.InitialFolder);
  if (!request.DefaultName.empty()) {
    if (!start.isEmpty() && !start.endsWith(QLatin1Char('/'))) start += QLatin1Char('/');
    start += FromUtf8(request.DefaultName);
  }
  const QString filter = ConvertFilter(request.Filter);
  const QString title = FromUtf8(request.Title);
  const QString path =
      request.Save ? QFileDialog::getSaveFileName(DialogParent(), title, start, filter)
                   : QFileDialog::getOpenFileName(DialogParent(), title, start, filter);
  return ToUtf8(path);
}

// The name is not used; the callable runs directly, and 0 is returned when none is given.
int QtUi::DoRunModal(const std::string&, const std::function<int()>& run) {
  return run ? run() : 0;
}

// One wait window is reused across calls, and only its label changes between them.
void QtUi::DoShowWait(const std::string& text) {
  if (!wait_) {
    wait_ = new Form9(DialogParent());
    // Closing it by hand then only hides it, so the window stays alive under wait_ until
    // DoHideWait deletes it.
    wait_->setAttribute(Qt::WA_DeleteOnClose, false);
  }
  wait_->Label1->setText(FromUtf8(text));
  wait_->show();
  wait_->raise();
  // Once, so that the notice is painted before the long step starts.
  ProcessPending(QEventLoop::ExcludeUserInputEvents);
}

// The pointer is cleared and the window deleted, so the next DoShowWait builds a fresh window with
// the dialog parent current at that time.
void QtUi::DoHideWait() {
  if (!wait_) return;
  Form9* window = wait_;
  wait_ = nullptr;
  window->hide();
  delete window;
}

// The busy_ flag keeps the override cursor pushes and restores paired. Qt stacks override cursors,
// so two busy calls in a row push only once, and one restore undoes it completely.
void QtUi::DoSetBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  if (busy)
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  else
    QApplication::restoreOverrideCursor();
}

// Reports the processing to pacer_, whose Due() decides when DoStepEvents processes again.
void QtUi::DoDoEvents(bool allowUserInput) {
  ProcessPending(allowUserInput ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
  pacer_.Processed();
}

void QtUi::DoStepEvents() {
  // Between due times a step event costs nothing, which keeps frequent calls from a long loop
  // cheap.
  if (pacer_.Due()) ProcessPending(QEventLoop::AllEvents);
}

// Printing starts the lp program with the path as its only argument; opening hands the path to
// platform::ShellOpen.
bool QtUi::DoOpenWithDesktop(const std::string& path, bool print) {
  if (print) return platform::StartProgram("lp", {path});
  return platform::ShellOpen(path);
}

namespace {
// Kept as a function-local static, so the step is constructed on first use and SetProgramEndStep
// works whenever it is called.
std::function<void()>& ProgramEndStep() {
  static std::function<void()> step;
  return step;
}
}  // namespace

void SetProgramEndStep(std::function<void()> step) { ProgramEndStep() = std::move(step); }

void QtUi::DoEndProgram(int exitStatus) {
  // At once: no window is unloaded, no close handler runs; only the
  // program's own traces outside its folder are removed.
  if (ProgramEndStep()) ProgramEndStep()();
  // _Exit skips atexit handlers, static destructors and stdio flushing, so all C output streams
  // are flushed here first.
  std::fflush(nullptr);
  std::_Exit(exitStatus);
}

// ------------------------------------------------------------ installation

namespace {
QtUi* g_installed = nullptr;

// Red is in the low byte, green in the next and blue in the third: 0x0000FF gives pure red and
// 0xFF0000 gives pure blue.
QColor FromRgb(int32_t rgb) { return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF); }
}  // namespace

void InstallWindowHooks() {
  // A progress bar's colours: the bar is drawn in the Highlight colour, the
  // groove behind it in Base (and Window, for styles that use that).
  core::SetProgressColorHook([](core::WindowHandle handle, bool background, int32_t rgb) {
    auto* bar = static_cast<QWidget*>(handle);
    if (bar == nullptr) return;
    QPalette palette = bar->palette();
    if (background) {
      palette.setColor(QPalette::Base, FromRgb(rgb));
      palette.setColor(QPalette::Window, FromRgb(rgb));
    } else {
      palette.setColor(QPalette::Highlight, FromRgb(rgb));
    }
    bar->setPalette(palette);
  });
  core::SetWindowOnTopHook([](core::WindowHandle handle, bool onTop) {
    auto* window = static_cast<QWidget*>(handle);
    if (window == nullptr) return;
    // The handle may be any widget; the flag is set on its top-level window.
    window = window->window();
    // Returns early when the flag already matches, which avoids the hide and show that setting the
    // flag on a visible window causes.
    if (((window->windowFlags() & Qt::WindowStaysOnTopHint) != 0) == onTop) return;
    const bool shown = window->isVisible();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (shown) window->show();   // a changed flag hides the window
  });
}

// Later calls return the first Ui unchanged, so the environment variable is read only once. A
// script that fails to load prints "SCRIPT ERROR", a tab and the reason on standard error, then
// ends with kExitScriptError without installing any Ui.
QtUi& InstallUi() {
  if (g_installed) return *g_installed;
  InstallWindowHooks();
  const char* scriptPath = std::getenv("QUENBRIX_UI_SCRIPT");
  if (scriptPath && *scriptPath) {
    std::vector<ScriptStep> steps;
    std::string error;
    if (!LoadScript(scriptPath, steps, error)) {
      std::fprintf(stderr, "SCRIPT ERROR\t%s\n", error.c_str());
      std::fflush(nullptr);
      std::_Exit(kExitScriptError);
    }
    // Lives until the process ends.
    g_installed = new ScriptUi(std::move(steps));
  } else {
    g_installed = new QtUi();
  }
  // From here on, code that reaches the Ui through ui::Current gets this object.
  ui::SetCurrent(g_installed);
  return *g_installed;
}

QtUi* InstalledUi() { return g_installed; }

// Does nothing before InstallUi, so it has to be called after it.
void SetMainWindow(QWidget* window) {
  if (g_installed) g_installed->SetMainWindow(window);
}

}  // namespace shared_windows

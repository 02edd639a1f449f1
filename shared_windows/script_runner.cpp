/*
 * Parses a line-based script into ScriptStep records and plays it back through ScriptUi, a QtUi
 * that acts as the user. A zero timer, re-armed on every Tick, runs the next step only where a
 * user could act: in an event loop deeper than any running step or processing, or, during a job's
 * user-input processing, in another reachable window. Steps find controls by objectName across the
 * top-level windows, then click, choose, select, check, rename or print them. Message, input and
 * file prompts are answered from queues that answer, input and file steps fill, and each prompt
 * and print is written as tab-separated lines on the output. BusyScope records the loop level and
 * kind of each running step or processing, which is what the step timer checks.
 */
#include "shared_windows/script_runner.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "shared_windows/list_view.h"
#include "shared_windows/tree_view.h"
#include "ui/runs.h"

namespace shared_windows {

// ------------------------------------------------------------------ parsing

const char* ToString(StepKind kind) {
  // Gives back the script's own command word, which error and note messages use.
  switch (kind) {
    case StepKind::Click: return "click";
    case StepKind::Choose: return "choose";
    case StepKind::Tab: return "tab";
    case StepKind::Node: return "node";
    case StepKind::Select: return "select";
    case StepKind::Check: return "check";
    case StepKind::Uncheck: return "uncheck";
    case StepKind::DblClick: return "dblclick";
    case StepKind::Rename: return "rename";
    case StepKind::Answer: return "answer";
    case StepKind::Input: return "input";
    case StepKind::File: return "file";
    case StepKind::Print: return "print";
    case StepKind::Close: return "close";
    case StepKind::Wait: return "wait";
    case StepKind::Await: return "await";
    case StepKind::Anytime: return "anytime";
  }
  return "?";
}

namespace {

// Splits off the first word: `head` up to the first blank, `rest` behind it
// (nullopt when there is no blank).
void SplitWord(const std::string& text, std::string& head, std::optional<std::string>& rest) {
  // Only the first single space splits: "a  b" gives head "a" and rest " b". A tab does not split.
  const size_t blank = text.find(' ');
  if (blank == std::string::npos) {
    head = text;
    rest.reset();
  } else {
    head = text.substr(0, blank);
    rest = text.substr(blank + 1);
  }
}

std::string TrimRight(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

}  // namespace

// Each line that is not blank and does not start with '#' after leading blanks becomes one step,
// tagged with its 1-based line number. A CR before the LF is dropped, so CR LF files parse the
// same. On the first bad line, steps is emptied, error gets "line N: reason" and false is
// returned; on success error is cleared.
bool ParseScript(const std::string& text, std::vector<ScriptStep>& steps, std::string& error) {
  steps.clear();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    line.erase(0, first);

    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(number) + ": " + why;
      steps.clear();
      return false;
    };
    std::string command;
    std::optional<std::string> rest;
    SplitWord(line, command, rest);
    ScriptStep step;
    step.Line = number;

    // NAME alone, to the end of the line.
    auto oneName = [&]() -> bool {
      step.Name = TrimRight(rest.value_or(std::string()));
      return !step.Name.empty();
    };
    // NAME, then the last argument to the end of the line.
    auto nameAndRest = [&](std::string& last, bool lastRequired) -> bool {
      if (!rest) return false;
      std::optional<std::string> tail;
      SplitWord(*rest, step.Name, tail);
      if (step.Name.empty()) return false;
      last = tail.value_or(std::string());
      return !lastRequired || !last.empty();
    };

    if (command == "click" || command == "print") {
      step.Kind = command == "click" ? StepKind::Click : StepKind::Print;
      // click and print take everything after the command as the name, with trailing blanks
      // trimmed.
      if (!oneName()) return fail(command + " needs a control name");
    } else if (command == "choose") {
      step.Kind = StepKind::Choose;
      // The text may be missing: then it is empty, and since every entry starts with the empty
      // prefix, "choose Box" picks the first entry.
      if (!nameAndRest(step.Text, false)) return fail("choose needs a control name and a text");
    } else if (command == "tab") {
      step.Kind = StepKind::Tab;
      if (!nameAndRest(step.Key, true)) return fail("tab needs a control name and a number");
      // At most four digits, all of them decimal, keeps std::stoi from throwing or overflowing.
      // "tab Tabs 3" gives TabNumber 3, while "0", "x" or "12345" fail.
      const std::string digits = TrimRight(step.Key);
      if (digits.empty() || digits.size() > 4 ||
          digits.find_first_not_of("0123456789") != std::string::npos || std::stoi(digits) < 1)
        return fail("tab number must be 1 or more: \"" + step.Key + "\"");
      step.TabNumber = std::stoi(digits);
    } else if (command == "node" || command == "select" || command == "check" ||
               command == "uncheck" || command == "dblclick") {
      step.Kind = command == "node"     ? StepKind::Node
                  : command == "select" ? StepKind::Select
                  : command == "check"  ? StepKind::Check
                  : command == "uncheck" ? StepKind::Uncheck
                                          : StepKind::DblClick;
      if (!nameAndRest(step.Key, true)) return fail(command + " needs a control name and a key");
    } else if (command == "rename") {
      step.Kind = StepKind::Rename;
      std::string keyAndText;
      if (!nameAndRest(keyAndText, true)) return fail("rename needs a control name, a key and a text");
      std::optional<std::string> newText;
      // The key is the first word after the name, and the new text is everything behind it, spaces
      // kept: "rename List1 i5 new name" gives key "i5" and text "new name".
      SplitWord(keyAndText, step.Key, newText);
      if (step.Key.empty()) return fail("rename needs a key");
      step.Text = newText.value_or(std::string());
    } else if (command == "answer") {
      step.Kind = StepKind::Answer;
      const std::string button = TrimRight(rest.value_or(std::string()));
      const std::optional<ui::Answer> answer = ui::AnswerFromString(button);
      if (!answer) return fail("answer needs OK, Cancel, Yes, No, Abort, Retry or Ignore, not \"" +
                               button + "\"");
      step.AnswerValue = *answer;
    } else if (command == "input" || command == "file") {
      step.Kind = command == "input" ? StepKind::Input : StepKind::File;
      // The text is kept untrimmed. An empty one marks the step as a cancel, so "input" alone
      // cancels the next input box.
      step.Text = rest.value_or(std::string());
      step.Cancel = step.Text.empty();
    } else if (command == "close") {
      step.Kind = StepKind::Close;
      // With no name, the close step closes the active window when it runs.
      step.Name = TrimRight(rest.value_or(std::string()));
    } else if (command == "await") {
      step.Kind = StepKind::Await;
      step.Text = TrimRight(rest.value_or(std::string()));
      if (step.Text.empty()) return fail("await needs a file path");
    } else if (command == "wait" || command == "anytime") {
      step.Kind = command == "wait" ? StepKind::Wait : StepKind::Anytime;
      if (!TrimRight(rest.value_or(std::string())).empty()) return fail(command + " takes no argument");
    } else {
      return fail("unknown step \"" + command + "\"");
    }
    steps.push_back(std::move(step));
  }
  error.clear();
  return true;
}

// Reads the whole file in binary mode, so CR bytes reach ParseScript, which strips them itself.
// Parse errors get the path put in front.
bool LoadScript(const std::string& path, std::vector<ScriptStep>& steps, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read the script " + path;
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (!ParseScript(text.str(), steps, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

// ------------------------------------------------------------------ helpers

namespace {

QString Q(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
// S also turns line breaks into two-character escapes, so every printed value stays on one output
// line.
std::string S(const QString& text) { return OneLine(text.toUtf8().toStdString()); }
const char* Bit(bool value) { return value ? "1" : "0"; }

// The control's own enabled state (not that of its window).
bool OwnEnabled(const QWidget* widget) { return !widget->testAttribute(Qt::WA_ForceDisabled); }

// Tells whether the scripted answer is one of the buttons the box shows; DoMsgBox treats any other
// answer as unanswered.
bool IsButtonOf(ui::Answer answer, ui::Buttons buttons) {
  using ui::Answer;
  switch (buttons) {
    case ui::Buttons::OK: return answer == Answer::OK;
    case ui::Buttons::OKCancel: return answer == Answer::OK || answer == Answer::Cancel;
    case ui::Buttons::AbortRetryIgnore:
      return answer == Answer::Abort || answer == Answer::Retry || answer == Answer::Ignore;
    case ui::Buttons::YesNoCancel:
      return answer == Answer::Yes || answer == Answer::No || answer == Answer::Cancel;
    case ui::Buttons::YesNo:
    case ui::Buttons::YesNoDefaultNo: return answer == Answer::Yes || answer == Answer::No;
    case ui::Buttons::RetryCancel: return answer == Answer::Retry || answer == Answer::Cancel;
  }
  return false;
}

// Case-sensitive prefix match where the first hit wins: entries "Apple" and "Apricot" with prefix
// "Ap" give 0. No hit gives -1.
int FindEntry(const QStringList& entries, const QString& prefix) {
  for (int i = 0; i < entries.size(); ++i)
    if (entries[i].startsWith(prefix)) return i;
  return -1;
}

QStringList ListEntries(const QListWidget* list) {
  QStringList entries;
  for (int i = 0; i < list->count(); ++i) entries.append(list->item(i)->text());
  return entries;
}

// The rows of a list box that shows a model of its own (column 0).
QStringList ModelEntries(const QAbstractItemView* view) {
  QStringList entries;
  const QAbstractItemModel* model = view->model();
  if (!model) return entries;
  // Only the rows directly under the view's root index are listed, so a view that shows a subtree
  // lists that level only.
  for (int i = 0, n = model->rowCount(view->rootIndex()); i < n; ++i)
    entries.append(model->index(i, 0, view->rootIndex()).data(Qt::DisplayRole).toString());
  return entries;
}

QStringList ComboEntries(const QComboBox* combo) {
  QStringList entries;
  for (int i = 0; i < combo->count(); ++i) entries.append(combo->itemText(i));
  return entries;
}

}  // namespace

// Marks a step or an event processing as running at the current event-loop
// level: the step timer does not start a step at that level, only in a
// (modal) event loop entered from within.
class ScriptUi::BusyScope {
 public:
  // userInput: an event processing that lets the user act (a job's, with
  // its progress window open).
  explicit BusyScope(ScriptUi& owner, bool userInput = false) : owner_(owner) {
    // Pushes the loop level and the user-input flag together; the destructor pops both. The two
    // vectors therefore stay the same length, and scopes have to nest strictly.
    owner_.busyLevels_.push_back(QThread::currentThread()->loopLevel());
    owner_.userInput_.push_back(userInput);
  }
  ~BusyScope() {
    owner_.busyLevels_.pop_back();
    owner_.userInput_.pop_back();
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  ScriptUi& owner_;
};

// --------------------------------------------------------------- the runner

ScriptUi::ScriptUi(std::vector<ScriptStep> steps) : steps_(std::move(steps)) { Start(); }

// context_ is the context of every scheduled tick, so deleting it drops a pending tick that would
// otherwise call into this object.
ScriptUi::~ScriptUi() {
  if (context_) delete context_.data();
}

void ScriptUi::Start() {
  // Without an application, or when already started, nothing happens. context_ is a child of the
  // application, so without the destructor it lives as long as the application.
  if (context_ || !QCoreApplication::instance()) return;
  context_ = new QObject(QCoreApplication::instance());
  ScheduleTick();
}

// Each tick is a new zero timer: a timer whose own timeout is running (the
// step that opened a modal window) would not fire in that window's loop.
void ScriptUi::ScheduleTick() {
  if (context_ && !finished_) QTimer::singleShot(0, context_, [this] { Tick(); });
}

// Lines go to the output_ callback when one is set. Otherwise each line is written to stdout and
// flushed at once, so it is not lost if the process later ends through _Exit.
void ScriptUi::Output(const std::string& line) {
  if (output_) {
    output_(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A step waits while the main window closes (after a close during a run),
// and none runs once it has closed: the program is ending, and a user can
// no longer reach its menus and buttons.
bool ScriptUi::MayRunStep() const {
  if (ui::ClosePending()) return false;
  // WA_WState_ExplicitShowHide separates a window that was hidden on purpose from one that was
  // never shown, so steps can still run before the main window first appears.
  if (QWidget* main = MainWindow();
      main != nullptr && main->testAttribute(Qt::WA_WState_ExplicitShowHide) && main->isHidden())
    return false;
  // With nothing busy, any running event loop will do. Otherwise only a loop deeper than the
  // innermost busy level will: a click step at level 1 that opens a modal dialog enters level 2,
  // and the next step runs in there.
  const int level = QThread::currentThread()->loopLevel();
  if (busyLevels_.empty()) return level >= 1;
  return level > busyLevels_.back();
}

// A job's event processing lets the user act in the job's own windows (the
// progress window's Cancel button and lists, the countdown's Cancel): the
// next step runs there when it acts on a control of a window other than the
// main window. Every other step waits until the job is over.
bool ScriptUi::MayRunStepInJob() const {
  if (busyLevels_.empty() || !userInput_.back() || !StepsLeft() || ui::ClosePending())
    return false;
  // Only at the level of the job's own processing itself, not in a loop nested below it.
  if (busyLevels_.back() != QThread::currentThread()->loopLevel()) return false;
  // Prompt answers and close steps never run during a job; they wait until the job is over.
  const ScriptStep& step = steps_[next_];
  switch (step.Kind) {
    case StepKind::Answer:
    case StepKind::Input:
    case StepKind::File:
    case StepKind::Close:
      return false;
    default:
      break;
  }
  // An unknown control gives no window, so the step simply waits instead of failing here.
  QWidget* window = WindowOf(FindControl(step.Name));
  return window != nullptr && window != MainWindow() && window->isVisible();
}

// After `anytime`: a step runs at any event processing that lets the user
// act, when a user could reach its control there.
bool ScriptUi::MayRunStepAnytime(const ScriptStep& step) const {
  if (busyLevels_.empty() || !userInput_.back() || ui::ClosePending()) return false;
  if (busyLevels_.back() != QThread::currentThread()->loopLevel()) return false;
  // answer, input and file steps only queue values, so they can run at any processing that allows
  // user input. wait and await run only where MayRunStep allows them. print needs nothing more
  // than an existing control.
  switch (step.Kind) {
    case StepKind::Answer:
    case StepKind::Input:
    case StepKind::File:
    case StepKind::Anytime:
      return true;
    case StepKind::Wait:
    case StepKind::Await:
      return false;
    case StepKind::Print:
      return FindControl(step.Name) != nullptr;
    case StepKind::Close:
      // A close step without a name is judged by the active window, one with a name by the window
      // holding that control.
      return Reachable(step.Name.empty() ? ActiveWindow() : WindowOf(FindControl(step.Name)));
    default:
      return Reachable(WindowOf(FindControl(step.Name)));
  }
}

// An action is traced to its parent, then menus are climbed up to the first widget that is not a
// menu, and that widget's top-level window is returned. An item of a menu in the main window's
// menu bar therefore gives the main window.
QWidget* ScriptUi::WindowOf(QObject* control) const {
  if (auto* action = qobject_cast<QAction*>(control)) control = action->parent();
  QWidget* widget = qobject_cast<QWidget*>(control);
  // A menu's item is reached through the window that holds the menu bar.
  while (widget != nullptr && qobject_cast<QMenu*>(widget) != nullptr) widget = widget->parentWidget();
  return widget != nullptr ? widget->window() : nullptr;
}

bool ScriptUi::Reachable(QWidget* window) const {
  // A missing or hidden window is never reachable; with no modal window open, every visible one
  // is.
  if (window == nullptr || !window->isVisible()) return false;
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr) return true;
  // The modal window itself and the windows it owns take input.
  for (QWidget* owner = window; owner != nullptr; owner = owner->parentWidget())
    if (owner == modal) return true;
  // An application-modal window blocks every window it does not own.
  if (modal->windowModality() != Qt::WindowModal) return false;
  // A window-modal window blocks only the windows that own it.
  for (QWidget* owner = modal->parentWidget(); owner != nullptr; owner = owner->parentWidget())
    if (owner->window() == window) return false;
  return true;
}

// The next tick is scheduled before anything else, so a step that opens a modal window leaves a
// tick pending that fires inside that window's loop. When the steps have run out and the loop is
// at a place where a step could run, the script is finished: onFinished_ is called if set,
// otherwise the program ends normally.
void ScriptUi::Tick() {
  if (finished_) return;
  ScheduleTick();
  if (StepsLeft()) {
    const ScriptStep& step = steps_[next_];
    // await also waits until its file can be opened for reading, so a script can hold until the
    // program writes that file.
    const bool may = step.Kind == StepKind::Await ? MayRunStep() && std::ifstream(step.Text).good()
                     : step.Kind == StepKind::Wait ? MayRunStep()
                     : anytime_ ? MayRunStep() || MayRunStepAnytime(step)
                                : MayRunStep() || MayRunStepInJob();
    if (!may) return;
  } else if (!MayRunStep()) {
    return;
  }
  if (StepsLeft()) {
    RunNextStep();
    return;
  }
  // The script has run out while a window waits for the user.
  finished_ = true;
  if (onFinished_)
    onFinished_();
  else
    EndProgram(ui::kExitNormal);
}

bool ScriptUi::RunNextStep() {
  if (!StepsLeft()) return false;
  // next_ moves on before the step executes, so a prompt the step opens sees the steps after it as
  // its answers.
  const ScriptStep step = steps_[next_++];
  // The scope marks this loop level as busy, so a tick during the step, or during the
  // processEvents after it, cannot start another step at this level.
  BusyScope busy(*this);
  Execute(step);
  QCoreApplication::processEvents();
  return true;
}

void ScriptUi::Fail(const ScriptStep& step, const std::string& why) {
  std::string message = "line " + std::to_string(step.Line) + ": " + ToString(step.Kind);
  if (!step.Name.empty()) message += " " + step.Name;
  message += ": " + why;
  if (onError_) {
    onError_(message);
    return;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "SCRIPT ERROR\t%s\n", message.c_str());
  EndProgram(kExitScriptError);
}

void ScriptUi::Unanswered(const std::string& kind, const std::string& title,
                          const std::string& text) {
  // Writes one tab-separated UNANSWERED line with the prompt's kind, title and text, then ends
  // with ui::kExitUnanswered.
  Output("UNANSWERED\t" + kind + "\t" + OneLine(title) + "\t" + OneLine(text));
  EndProgram(ui::kExitUnanswered);
}

// The order is the priority: the active modal window, the main window, the visible top-level
// windows, then hidden ones, each listed once. FindControl takes the first match in this order, so
// a name inside an open dialog wins over the same name elsewhere.
std::vector<QWidget*> ScriptUi::SearchRoots() const {
  std::vector<QWidget*> roots;
  auto add = [&roots](QWidget* widget) {
    if (widget && std::find(roots.begin(), roots.end(), widget) == roots.end())
      roots.push_back(widget);
  };
  add(QApplication::activeModalWidget());
  add(MainWindow());
  const QWidgetList windows = QApplication::topLevelWidgets();
  for (QWidget* window : windows)
    if (window->isVisible()) add(window);
  for (QWidget* window : windows) add(window);
  return roots;
}

// "Window.Control" is looked up under a window of that name, and "Window." gives the window
// itself. A name without a dot, or with the dot first, is matched against every root and its
// descendants. Matching is by exact objectName, through findChild's recursive search.
QObject* ScriptUi::FindControl(const std::string& name) const {
  const QString wanted = Q(name);
  const qsizetype dot = wanted.indexOf(QLatin1Char('.'));
  if (dot > 0) {
    const QString windowName = wanted.left(dot);
    const QString controlName = wanted.mid(dot + 1);
    for (QWidget* root : SearchRoots()) {
      QWidget* window = root->objectName() == windowName
                            ? root
                            : root->findChild<QWidget*>(windowName);
      if (!window) continue;
      if (controlName.isEmpty() || window->objectName() == controlName) return window;
      if (QObject* control = window->findChild<QObject*>(controlName)) return control;
    }
    return nullptr;
  }
  for (QWidget* root : SearchRoots()) {
    if (root->objectName() == wanted) return root;
    if (QObject* control = root->findChild<QObject*>(wanted)) return control;
  }
  return nullptr;
}

// Falls back from the modal window to the visible main window, then Qt's active window, then the
// first visible top-level window not named "Form9".
QWidget* ScriptUi::ActiveWindow() const {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (MainWindow() && MainWindow()->isVisible()) return MainWindow();
  if (QWidget* active = QApplication::activeWindow()) return active;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible() && window->isWindow() && window->objectName() != "Form9")
      return window;
  return nullptr;
}

// Gives one tab-separated line per entry. A ListView line holds key, checked, bold, icon key, text
// and each sub-item. Combo and list entries that are current or selected start with '*'. Actions
// and menus give enabled, visible and checked as 1 or 0. The order of the tests matters: ListView
// and TreeView are item views too, and the last branch catches any other widget.
std::vector<std::string> ScriptUi::Describe(QObject* control) const {
  std::vector<std::string> lines;
  if (auto* list = qobject_cast<ListView*>(control)) {
    for (const QString& key : list->Keys()) {
      std::string line = S(key) + "\t" + Bit(list->Checked(key)) + "\t" + Bit(list->Bold(key)) +
                         "\t" + S(list->IconKey(key)) + "\t" + S(list->Text(key));
      for (int column = 1; column < list->ColumnCount(); ++column)
        line += "\t" + S(list->SubItem(key, column));
      lines.push_back(std::move(line));
    }
  } else if (auto* tree = qobject_cast<TreeView*>(control)) {
    for (const QString& key : tree->Keys())
      lines.push_back(S(key) + "\t" + S(tree->IconKey(key)) + "\t" + S(tree->Text(key)));
  } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
    for (int i = 0; i < combo->count(); ++i)
      lines.push_back((i == combo->currentIndex() ? "*" : "") + S(combo->itemText(i)));
  } else if (auto* box = qobject_cast<QListWidget*>(control)) {
    for (int i = 0; i < box->count(); ++i)
      lines.push_back((box->item(i)->isSelected() ? "*" : "") + S(box->item(i)->text()));
  } else if (auto* view = qobject_cast<QAbstractItemView*>(control); view && view->model()) {
    const QStringList entries = ModelEntries(view);
    for (int i = 0; i < entries.size(); ++i) {
      const QModelIndex index = view->model()->index(i, 0, view->rootIndex());
      const bool selected = view->selectionModel() && view->selectionModel()->isSelected(index);
      lines.push_back((selected ? "*" : "") + S(entries[i]));
    }
  } else if (qobject_cast<QTabWidget*>(control) || qobject_cast<QTabBar*>(control)) {
    auto* tabs = qobject_cast<QTabWidget*>(control);
    QTabBar* bar = tabs ? tabs->tabBar() : qobject_cast<QTabBar*>(control);
    for (int i = 0; i < bar->count(); ++i)
      lines.push_back((i == bar->currentIndex() ? "*" : "") + S(bar->tabText(i)));
  } else if (qobject_cast<QAction*>(control) || qobject_cast<QMenu*>(control)) {
    auto* menu = qobject_cast<QMenu*>(control);
    // A menu is described through its title action, as the enabled and checked states sit there.
    QAction* action = menu ? menu->menuAction() : qobject_cast<QAction*>(control);
    lines.push_back(std::string(Bit(action->isEnabled())) + "\t" + Bit(action->isVisible()) +
                    "\t" + Bit(action->isChecked()));
  } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    std::string line = S(button->text()) + "\t" + Bit(OwnEnabled(button));
    if (button->isCheckable()) line += std::string("\t") + Bit(button->isChecked());
    lines.push_back(std::move(line));
  } else if (auto* label = qobject_cast<QLabel*>(control)) {
    lines.push_back(S(label->text()) + "\t" + Bit(OwnEnabled(label)));
  } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    lines.push_back(S(edit->text()) + "\t" + Bit(OwnEnabled(edit)));
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
    lines.push_back(S(plain->toPlainText()) + "\t" + Bit(OwnEnabled(plain)));
  } else if (auto* rich = qobject_cast<QTextEdit*>(control)) {
    lines.push_back(S(rich->toPlainText()) + "\t" + Bit(OwnEnabled(rich)));
  } else if (auto* bar = qobject_cast<QProgressBar*>(control)) {
    lines.push_back(std::to_string(bar->value()) + "\t" + Bit(OwnEnabled(bar)));
  } else if (auto* widget = qobject_cast<QWidget*>(control)) {
    lines.push_back(S(widget->windowTitle()) + "\t" + Bit(OwnEnabled(widget)) + "\t" +
                    Bit(widget->isVisible()));
  }
  return lines;
}

namespace {

// A step the program's state makes a user's no-op: told on standard error.
void Note(const ScriptStep& step, const char* what) {
  // Unlike Fail, a note only goes to standard error; the script goes on with the next step.
  std::fprintf(stderr, "script line %d: %s %s: %s\n", step.Line, ToString(step.Kind),
               step.Name.c_str(), what);
}

}  // namespace

// Handles the steps that need no control and returns false for all others. answer, input and file
// only queue a value for the next prompt of their kind.
bool ScriptUi::ExecuteWindowStep(const ScriptStep& step) {
  switch (step.Kind) {
    case StepKind::Answer:
      answers_.push_back(step.AnswerValue);
      return true;
    case StepKind::Input:
      inputs_.push_back(step.Cancel ? std::nullopt : std::optional<std::string>(step.Text));
      return true;
    case StepKind::File:
      files_.push_back(step.Cancel ? std::nullopt : std::optional<std::string>(step.Text));
      return true;
    case StepKind::Close: {
      // A closed window runs its own close handling, so a main window may refuse or delay through
      // MayCloseNow.
      QWidget* window = step.Name.empty() ? ActiveWindow() : WindowOf(FindControl(step.Name));
      if (window)
        window->close();
      else
        Fail(step, step.Name.empty() ? "no window is open" : "no such window");
      return true;
    }
    case StepKind::Wait:
    case StepKind::Await:
      return true;
    case StepKind::Anytime:
      anytime_ = true;
      return true;
    default:
      return false;
  }
}

void ScriptUi::ExecuteClick(const ScriptStep& step, QObject* control) {
  // A menu name means its title action, and the same checks as for an item apply.
  if (auto* menu = qobject_cast<QMenu*>(control)) control = menu->menuAction();
  if (auto* action = qobject_cast<QAction*>(control)) {
    if (!action->isEnabled() || !action->isVisible())
      return Note(step, "disabled or hidden, ignored");
    // A user reaches an item only through its menus.
    for (auto* menu = qobject_cast<QMenu*>(action->parent()); menu != nullptr;
         menu = qobject_cast<QMenu*>(menu->parent()))
      if (!menu->isEnabled() || !menu->menuAction()->isEnabled())
        return Note(step, "in a disabled menu, ignored");
    // Reached only when the item, and every menu up the chain of its parents, is enabled;
    // otherwise a note is written and nothing is triggered.
    action->trigger();
  } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    if (!button->isEnabled()) return Note(step, "disabled, ignored");
    button->click();
  } else {
    Fail(step, "is neither a button nor a menu item");
  }
}

// Tries, in order: a combo box (choose only), a QListWidget, another item view with a model, and
// then a ListView (select and dblclick only). choose matches step.Text as a prefix, while select
// and dblclick match the key.
void ScriptUi::ExecuteChoose(const ScriptStep& step, QObject* control, bool usable) {
  const QString key = Q(step.Key);
  const QString text = Q(step.Text);
  if (auto* combo = qobject_cast<QComboBox*>(control); combo && step.Kind == StepKind::Choose) {
    if (!usable) return Note(step, "disabled, ignored");
    const int index = FindEntry(ComboEntries(combo), text);
    if (index < 0) return Fail(step, "no entry begins with \"" + step.Text + "\"");
    combo->setCurrentIndex(index);
    // activated and textActivated are emitted by hand, because setCurrentIndex raises only the
    // change signals, and handlers that wait for a user's pick listen to these.
    emit combo->activated(index);
    emit combo->textActivated(combo->itemText(index));
    return;
  }
  if (auto* box = qobject_cast<QListWidget*>(control)) {
    if (!usable) return Note(step, "disabled, ignored");
    const QString& prefix = step.Kind == StepKind::Choose ? text : key;
    const int index = FindEntry(ListEntries(box), prefix);
    if (index < 0) return Fail(step, "no entry begins with \"" + prefix.toStdString() + "\"");
    box->setCurrentRow(index);
    QListWidgetItem* item = box->item(index);
    emit box->itemClicked(item);
    if (step.Kind == StepKind::DblClick) emit box->itemDoubleClicked(item);
    return;
  }
  // ListView and TreeView are left out here, so that a ListView is handled below through its User
  // methods, which raise its own events.
  if (auto* view = qobject_cast<QAbstractItemView*>(control);
      view && view->model() && !qobject_cast<ListView*>(control) && !qobject_cast<TreeView*>(control)) {
    if (!usable) return Note(step, "disabled, ignored");
    const QString& prefix = step.Kind == StepKind::Choose ? text : key;
    const int index = FindEntry(ModelEntries(view), prefix);
    if (index < 0) return Fail(step, "no entry begins with \"" + prefix.toStdString() + "\"");
    const QModelIndex item = view->model()->index(index, 0, view->rootIndex());
    view->setCurrentIndex(item);
    emit view->clicked(item);
    if (step.Kind == StepKind::DblClick) emit view->doubleClicked(item);
    return;
  }
  if (auto* list = qobject_cast<ListView*>(control); list && step.Kind != StepKind::Choose) {
    if (!usable) return Note(step, "disabled, ignored");
    if (!list->Contains(key)) return Fail(step, "no item " + step.Key);
    if (step.Kind == StepKind::Select)
      list->UserClickItem(key);
    else
      list->UserDoubleClickItem(key);
    return;
  }
  return Fail(step, step.Kind == StepKind::Choose ? "is neither a combo box nor a list box"
                                                   : "is not a list");
}

void ScriptUi::ExecuteOnView(const ScriptStep& step, QObject* control, bool usable) {
  const QString key = Q(step.Key);
  const QString text = Q(step.Text);
  switch (step.Kind) {
    case StepKind::Tab: {
      auto* tabs = qobject_cast<QTabWidget*>(control);
      QTabBar* bar = tabs ? tabs->tabBar() : qobject_cast<QTabBar*>(control);
      if (!bar) return Fail(step, "is not a tab strip");
      // The tab number is checked before usable, so a missing tab fails even on a disabled strip.
      if (step.TabNumber > bar->count()) return Fail(step, "has no tab " + step.Key);
      if (!usable) return Note(step, "disabled, ignored");
      // Script tab numbers are 1-based; tab 1 is index 0. tabBarClicked is emitted before the
      // index changes.
      emit bar->tabBarClicked(step.TabNumber - 1);
      bar->setCurrentIndex(step.TabNumber - 1);
      return;
    }
    case StepKind::Node: {
      auto* tree = qobject_cast<TreeView*>(control);
      if (!tree) return Fail(step, "is not a tree");
      if (!tree->Contains(key)) return Fail(step, "no node " + step.Key);
      if (!usable) return Note(step, "disabled, ignored");
      tree->UserClickNode(key);
      return;
    }
    case StepKind::Check:
    case StepKind::Uncheck: {
      auto* list = qobject_cast<ListView*>(control);
      if (!list) return Fail(step, "is not a list");
      if (!list->Contains(key)) return Fail(step, "no item " + step.Key);
      if (!usable) return Note(step, "disabled, ignored");
      list->UserSetChecked(key, step.Kind == StepKind::Check);
      return;
    }
    case StepKind::Rename: {
      auto* list = qobject_cast<ListView*>(control);
      if (!list) return Fail(step, "is not a list");
      if (!list->Contains(key)) return Fail(step, "no item " + step.Key);
      // An edit already open on this key (compared ignoring case) is finished with the text, as
      // typing it and pressing Enter would.
      if (list->Editing() && list->EditingKey().compare(key, Qt::CaseInsensitive) == 0) {
        list->FinishLabelEdit(text);
        return;
      }
      if (!list->LabelEditAutomatic())
        return Fail(step, "no edit of " + step.Key + " is open and the list edits labels only "
                          "when the program starts it");
      if (!usable) return Note(step, "disabled, ignored");
      // A click on the item, a second slow click opens the editor.
      list->UserClickItem(key);
      // The click may run handlers that remove the item, so it is looked up again. BeforeLabelEdit
      // can still refuse the edit, and then nothing is renamed.
      if (list->Contains(key) && list->StartLabelEdit(key)) list->FinishLabelEdit(text);
      return;
    }
    default:
      return;
  }
}

void ScriptUi::Execute(const ScriptStep& step) {
  if (ExecuteWindowStep(step)) return;

  QObject* control = FindControl(step.Name);
  if (!control) return Fail(step, "no such control");
  auto* widget = qobject_cast<QWidget*>(control);
  // A control that is not a widget, such as an action, counts as usable here; ExecuteClick judges
  // an action by itself.
  const bool usable = !widget || widget->isEnabled();

  switch (step.Kind) {
    case StepKind::Print: {
      // The header line "== name" lets a reader split consecutive prints apart.
      Output("== " + step.Name);
      for (const std::string& line : Describe(control)) Output(line);
      return;
    }
    case StepKind::Click:
      return ExecuteClick(step, control);
    case StepKind::Choose:
    case StepKind::Select:
    case StepKind::DblClick:
      return ExecuteChoose(step, control, usable);
    default:
      return ExecuteOnView(step, control, usable);
  }
}

// ------------------------------------------------------------------ prompts

template <class Queue>
void ScriptUi::RunStepsUntilAnswer(Queue& answers, const std::string& kind,
                                   const std::string& title, const std::string& text) {
  // Runs the following steps right here while the prompt is open, until its queue holds a value.
  // Running out of steps, or reaching wait or await, means no answer will come, so the prompt is
  // reported unanswered. For example, "answer Yes" as the next step fills the queue, and the loop
  // ends.
  while (answers.empty()) {
    if (!StepsLeft() || steps_[next_].Kind == StepKind::Wait ||
        steps_[next_].Kind == StepKind::Await)
      Unanswered(kind, title, text);
    // No user reaches a control under a modal box: only the steps that
    // answer it, and print, run while it waits.
    switch (steps_[next_].Kind) {
      case StepKind::Answer:
      case StepKind::Input:
      case StepKind::File:
      case StepKind::Print:
        RunNextStep();
        break;
      default:
        // next_ moves past the failed step, so when onError_ lets the script go on, the loop tries
        // the step after it.
        Fail(steps_[next_++], "no user can do this while the " + kind + " \"" + OneLine(title) +
                                  "\" waits for its answer: " + OneLine(text));
        break;
    }
  }
}

ui::Answer ScriptUi::DoMsgBox(const std::string& text, ui::Buttons buttons, ui::Icon,
                              const std::string& title) {
  RunStepsUntilAnswer(answers_, "MSGBOX", title, text);
  const ui::Answer answer = answers_.front();
  answers_.pop_front();
  // An answer that is not a button of this box is reported on standard error and treated as
  // unanswered. The icon is not used.
  if (!IsButtonOf(answer, buttons)) {
    std::fprintf(stderr, "script: the answer %s is not a button of this %s box\n",
                 ui::ToString(answer), ui::ToString(buttons));
    Unanswered("MSGBOX", title, text);
  }
  // The line has the form MSGBOX, title, text and answer, separated by tabs.
  Output("MSGBOX\t" + OneLine(title) + "\t" + OneLine(text) + "\t" + ui::ToString(answer));
  return answer;
}

std::optional<std::string> ScriptUi::DoInputBox(const std::string& prompt,
                                                const std::string& title,
                                                const std::string&) {
  RunStepsUntilAnswer(inputs_, "INPUTBOX", title, prompt);
  std::optional<std::string> answer = inputs_.front();
  inputs_.pop_front();
  // A cancel is printed as an empty answer, but returned as nullopt.
  Output("INPUTBOX\t" + OneLine(title) + "\t" + OneLine(prompt) + "\t" +
         OneLine(answer.value_or(std::string())));
  return answer;
}

std::string ScriptUi::DoFileDialog(const ui::FileDialogRequest& request) {
  // Without a title, the kind of dialog decides: "Save As" or "Open", as in the printed line.
  const std::string title =
      !request.Title.empty() ? request.Title : (request.Save ? "Save As" : "Open");
  RunStepsUntilAnswer(files_, "FILEDIALOG", title, request.Filter);
  // A cancel step gives an empty path, the same result a cancelled real dialog gives.
  const std::string path = files_.front().value_or(std::string());
  files_.pop_front();
  Output("FILEDIALOG\t" + OneLine(title) + "\t" + OneLine(request.Filter) + "\t" + path);
  return path;
}

bool ScriptUi::DoOpenWithDesktop(const std::string& path, bool print) {
  // Nothing is opened or printed; only the line is written, and success is reported.
  Output(std::string(print ? "PRINT" : "OPEN") + "\t" + path);
  return true;
}

void ScriptUi::ProcessPending(QEventLoop::ProcessEventsFlags flags) {
  // Every processing counts as busy at its loop level. It allows user input unless it excludes
  // user input events, which is the case MayRunStepInJob and MayRunStepAnytime look for.
  BusyScope busy(*this, !(flags & QEventLoop::ExcludeUserInputEvents));
  QtUi::ProcessPending(flags);
}

}  // namespace shared_windows

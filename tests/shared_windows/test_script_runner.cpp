/*
 * Drives a ScriptUi against a live window in the same process. Each test parses a script, installs
 * the runner as the current UI, lets Qt's event loop run the steps, and compares the lines
 * printed, the errors reported and the events the window's controls raised. Steps find controls by
 * object name, with an optional window-name prefix, and act through the same signals a user's
 * action raises. Prompts raised through ui::Current() take their answers from the script instead
 * of showing a box. The tests fix which steps may act while a prompt, a modal dialog or a busy job
 * is open.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "shared_windows/list_view.h"
#include "shared_windows/script_runner.h"
#include "shared_windows/tree_view.h"
#include "tests/mainwindow/test_app.h"

using shared_windows::ListView;
using shared_windows::ScriptUi;
using shared_windows::TreeView;

namespace {

// A small main window with one control of every kind the steps address.
class TestWindow : public QMainWindow {
 public:
  // Gives each control the object name the scripts use and turns each user signal into a line in
  // Events, so a test can check which actions the steps raised and in what order.
  TestWindow() {
    setObjectName("TestWindow");
    setWindowTitle("Test window");
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    setCentralWidget(central);

    // A list row prints as key, checked, bold, the argument after the text, the text, then each
    // sub-item; i5 is checked and bold, so its row starts with i5, 1 and 1.
    LV1 = new ListView(central);
    LV1->setObjectName("LV1_0");
    LV1->AddColumn("File name", 200);
    LV1->AddColumn("Size", 80, Qt::AlignRight);
    LV1->AddColumn("Type", 60);
    LV1->AddItem("D..", "..", "Directory");
    LV1->AddItem("D3", "Films", "Directory");
    LV1->AddItem("i5", "news.rec", "Rec");
    LV1->SetSubItem("i5", 1, "1.50 GB");
    LV1->SetSubItem("i5", 2, "TV");
    LV1->SetChecked("i5", true);
    LV1->SetBold("i5", true);
    layout->addWidget(LV1);
    connect(LV1, &ListView::ItemClick, [this](const QString& key) { Events.append("ItemClick " + key); });
    connect(LV1, &ListView::ItemCheck, [this](const QString& key, bool on) {
      Events.append("ItemCheck " + key + (on ? " 1" : " 0"));
    });
    connect(LV1, &ListView::DblClick, [this] { Events.append("DblClick " + LV1->SelectedKey()); });
    connect(LV1, &ListView::AfterLabelEdit, [this](const QString& key, const QString& text, bool*) {
      Events.append("AfterLabelEdit " + key + " " + text);
    });

    TV1 = new TreeView(central);
    TV1->setObjectName("TV1_0");
    // A node prints as its key, then the fourth argument, then the third: the DataFiles node
    // prints ExplorerClosed before DataFiles.
    TV1->AddNode("", "\\", "Topfield", "Topfield");
    TV1->AddNode("\\", "\\DataFiles\\", "DataFiles", "ExplorerClosed", "ExplorerOpen");
    layout->addWidget(TV1);
    connect(TV1, &TreeView::NodeClick, [this](const QString& key) { Events.append("NodeClick " + key); });

    Combo1 = new QComboBox(central);
    Combo1->setObjectName("Combo1_0");
    Combo1->addItems({"Topfield: Disk 0", "PC /", "PC /home"});
    layout->addWidget(Combo1);
    // activated is the signal a user's choice raises, so a choose step shows as a Combo event only
    // if it raises that signal too.
    connect(Combo1, &QComboBox::activated, [this](int i) { Events.append("Combo " + QString::number(i)); });

    List2 = new QListWidget(central);
    List2->setObjectName("List2");
    List2->addItems({"one", "two"});
    layout->addWidget(List2);

    Tabs = new QTabBar(central);
    Tabs->setObjectName("TabStrip1_0");
    Tabs->addTab("Files");
    Tabs->addTab("Tree");
    layout->addWidget(Tabs);
    // currentChanged gives a 0-based index, so the script's tab 2 logs Tab 1.
    connect(Tabs, &QTabBar::currentChanged, [this](int i) { Events.append("Tab " + QString::number(i)); });

    Label = new QLabel("idle", central);
    Label->setObjectName("Label1_0");
    layout->addWidget(Label);

    auto button = [&](const char* name, const char* caption) {
      auto* b = new QPushButton(caption, central);
      b->setObjectName(name);
      layout->addWidget(b);
      return b;
    };
    // The message holds a CR LF, which the runner prints as a backslash and n so the MSGBOX line
    // stays on one line.
    connect(button("Command1_0", "Erase"), &QPushButton::clicked, [this] {
      const ui::Answer answer = ui::Current().MsgBox("Erase 1 file(s)?\r\nReally?",
                                                     ui::Buttons::YesNo, ui::Icon::Question, "Erase");
      Label->setText(answer == ui::Answer::Yes ? "erased" : "kept");
    });
    // A job with a window of its own (as the progress window): an after-job
    // choice and a Cancel button.
    JobWindow = new QWidget(this, Qt::Window);
    JobWindow->setObjectName("JobWindow");
    auto* after = new QComboBox(JobWindow);
    after->setObjectName("Combo1");
    after->addItems({"do nothing", "shut down"});
    auto* cancel = new QPushButton("Cancel", JobWindow);
    cancel->setObjectName("Command1");
    cancel->move(0, 40);
    // Cancelled is shared between this slot and the job loop below and is read on every turn.
    connect(cancel, &QPushButton::clicked, [this] { Cancelled = true; });
    // Runs up to 20 turns, letting events through with DoEvents(true) on each. A step aimed at
    // JobWindow can act during those turns, either picking shut down or pressing Cancel, which
    // ends the loop early at turn i. The index is reset first so a second run starts from do
    // nothing.
    connect(button("Command2_0", "Busy"), &QPushButton::clicked, [this, after] {
      Cancelled = false;
      after->setCurrentIndex(0);
      JobWindow->show();
      int i = 0;
      for (; i < 20 && !Cancelled; ++i) {
        Label->setText("working " + QString::number(i));
        ui::Current().DoEvents(true);
      }
      JobWindow->hide();
      Label->setText(Cancelled ? "cancelled at " + QString::number(i)
                               : after->currentIndex() == 0 ? QString("done")
                                                            : "done, " + after->currentText());
    });
    // RunModal marks Dialog1 as open for as long as exec runs. Its inner button shares the name
    // Command1_0 with the main window's Erase button. accept makes exec return 1, and closing the
    // dialog returns 0.
    connect(button("Command3_0", "Modal"), &QPushButton::clicked, [this] {
      QDialog dialog(this);
      dialog.setObjectName("Dialog1");
      auto* inner = new QPushButton("Inner OK", &dialog);
      inner->setObjectName("Command1_0");
      connect(inner, &QPushButton::clicked, &dialog, &QDialog::accept);
      const int result = ui::Current().RunModal("Dialog1", [&dialog] { return dialog.exec(); });
      Label->setText("modal " + QString::number(result));
    });
    // A disabled button; a click step on it must not reach this slot.
    QPushButton* off = button("Command4_0", "Off");
    off->setEnabled(false);
    connect(off, &QPushButton::clicked, [this] { Label->setText("clicked a disabled button"); });
    connect(button("Command5_0", "Ask"), &QPushButton::clicked, [this] {
      // A cancelled input gives no value and prints as no name; a cancelled save dialog gives an
      // empty path.
      const std::optional<std::string> name = ui::Current().InputBoxEx("Name:", "Ask", "x");
      const std::string path = ui::Current().SaveFileDialog("", "Text|*.txt");
      Label->setText(QString::fromStdString((name ? "name " + *name : "no name") + " / " + path));
    });
    // Opens the label edit that a rename step then completes.
    connect(button("Command6_0", "Rename"), &QPushButton::clicked, [this] { LV1->StartLabelEdit("i5"); });

    Check = new QCheckBox("Extras", central);
    Check->setObjectName("Check1");
    Check->setChecked(true);
    layout->addWidget(Check);

    // A checked, checkable action prints 1, 1, 1; the hidden action prints all zeros.
    QMenu* disk = menuBar()->addMenu("&Disk");
    disk->setObjectName("Menu_Disk");
    QAction* fsck = disk->addAction("&Check");
    fsck->setObjectName("Menu_Disk_FSCK");
    fsck->setCheckable(true);
    fsck->setChecked(true);
    connect(fsck, &QAction::triggered, [this] { Events.append("FSCK"); });
    QAction* hidden = disk->addAction("Hidden");
    hidden->setObjectName("Menu_Disk_Hidden");
    hidden->setVisible(false);
    connect(hidden, &QAction::triggered, [this] { Events.append("Hidden"); });
  }

  ListView* LV1;
  TreeView* TV1;
  QComboBox* Combo1;
  QListWidget* List2;
  QTabBar* Tabs;
  QLabel* Label;
  QCheckBox* Check;
  QWidget* JobWindow;
  bool Cancelled = false;
  QStringList Events;
};

class RunnerTest : public ::testing::Test {
 protected:
  // Parses the text, builds a new ScriptUi on the steps, sends its printed lines, errors and end
  // signal into the fixture, and makes it the current UI for as long as scope_ lives. Call it
  // before Run and before anything that may raise a prompt.
  void Script(const std::string& text) {
    std::vector<shared_windows::ScriptStep> steps;
    std::string error;
    ASSERT_TRUE(shared_windows::ParseScript(text, steps, error)) << error;
    ui_ = std::make_unique<ScriptUi>(std::move(steps));
    ui_->SetOutput([this](const std::string& line) { out.push_back(line); });
    ui_->SetOnError([this](const std::string& message) { errors.push_back(message); });
    // Quits Run's loop when the steps run out; loop_ is null outside Run, hence the check.
    ui_->SetOnFinished([this] {
      finished = true;
      if (loop_) loop_->quit();
    });
    ui_->SetMainWindow(&window);
    scope_ = std::make_unique<ui::CurrentUiScope>(*ui_);
  }
  // Runs the event loop until the script has run out.
  void Run() {
    QEventLoop loop;
    loop_ = &loop;
    // Ten-second guard, so a script that never finishes fails the test instead of hanging it.
    QTimer::singleShot(10000, &loop, [&loop] {
      ADD_FAILURE() << "the script did not finish";
      loop.quit();
    });
    loop.exec();
    loop_ = nullptr;
    EXPECT_TRUE(finished);
  }
  // The scope is dropped before the ScriptUi it refers to, so the current UI never points at a
  // destroyed runner.
  void TearDown() override {
    scope_.reset();
    ui_.reset();
  }

  // Declared before window because members are built in declaration order, and Qt widgets need the
  // application to exist first.
  QApplication& app_ = TestApp();
  TestWindow window;
  std::vector<std::string> out;
  std::vector<std::string> errors;
  bool finished = false;
  std::unique_ptr<ScriptUi> ui_;
  std::unique_ptr<ui::CurrentUiScope> scope_;
  QEventLoop* loop_ = nullptr;

 public:
  RunnerTest() { window.show(); }
};

using Lines = std::vector<std::string>;

}  // namespace

// Each print writes a == line with the name as written, then the control's rows. In lists, combos
// and tab bars a * marks the current entry. Empty sub-items still leave their tab fields, as in
// D..'s row. The disabled Off button prints 0 after its caption.
TEST_F(RunnerTest, PrintWritesEveryKindOfControl) {
  // Row 1 is made current so the list prints *two.
  window.List2->setCurrentRow(1);
  Script(
      "print LV1_0\n"
      "print TV1_0\n"
      "print Combo1_0\n"
      "print List2\n"
      "print TabStrip1_0\n"
      "print Label1_0\n"
      "print Command4_0\n"
      "print Check1\n"
      "print Menu_Disk_FSCK\n"
      "print Menu_Disk_Hidden\n"
      "print TestWindow.Label1_0\n");
  Run();
  EXPECT_EQ(out, (Lines{"== LV1_0",
                        "D..\t0\t0\tDirectory\t..\t\t",
                        "D3\t0\t0\tDirectory\tFilms\t\t",
                        "i5\t1\t1\tRec\tnews.rec\t1.50 GB\tTV",
                        "== TV1_0",
                        "\\\tTopfield\tTopfield",
                        "\\DataFiles\\\tExplorerClosed\tDataFiles",
                        "== Combo1_0",
                        "*Topfield: Disk 0",
                        "PC /",
                        "PC /home",
                        "== List2",
                        "one",
                        "*two",
                        "== TabStrip1_0",
                        "*Files",
                        "Tree",
                        "== Label1_0",
                        "idle\t1",
                        "== Command4_0",
                        "Off\t0",
                        "== Check1",
                        "Extras\t1\t1",
                        "== Menu_Disk_FSCK",
                        "1\t1\t1",
                        "== Menu_Disk_Hidden",
                        "0\t0\t0",   // Qt disables a hidden action
                        "== TestWindow.Label1_0",
                        "idle\t1"}));
  EXPECT_TRUE(errors.empty());
}

// An answer queued before the box opens is kept and used by it. The box then prints its title, its
// text and the chosen answer.
TEST_F(RunnerTest, AnswerQueuedBeforeThePrompt) {
  Script("answer No\nclick Command1_0\nprint Label1_0\n");
  Run();
  EXPECT_EQ(out, (Lines{"MSGBOX\tErase\tErase 1 file(s)?\\nReally?\tNo", "== Label1_0", "kept\t1"}));
}

// With no answer queued, the click's box waits while later steps run. The print sees the label
// still idle, and the answer step closes the box so the slot writes erased.
TEST_F(RunnerTest, StepsRunAtThePromptUntilOneAnswers) {
  Script("click Command1_0\nprint Label1_0\nanswer Yes\nprint Label1_0\n");
  Run();
  EXPECT_EQ(out, (Lines{"== Label1_0", "idle\t1", "MSGBOX\tErase\tErase 1 file(s)?\\nReally?\tYes",
                        "== Label1_0", "erased\t1"}));
}

// Only answer and print steps act while the box waits. The other steps are reported with their
// line and the box's text, and the script goes on.
TEST_F(RunnerTest, NoStepButAnAnswerOrPrintActsUnderAWaitingPrompt) {
  // The click and the close stand under the box: reported, not run.
  Script("click Command1_0\nclick Command3_0\nclose\nanswer Yes\nprint Label1_0\n");
  Run();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "line 2: click Command3_0: no user can do this while the MSGBOX \"Erase\" "
                       "waits for its answer: Erase 1 file(s)?\\nReally?");
  EXPECT_EQ(errors[1].rfind("line 3: close: no user can do this while the MSGBOX", 0), 0u);
  EXPECT_EQ(out, (Lines{"MSGBOX\tErase\tErase 1 file(s)?\\nReally?\tYes", "== Label1_0",
                        "erased\t1"}));
}

// A bare input and a bare file each queue a cancel, and each prompt line ends with the answer
// given, which is empty when cancelled. In the second click this leaves the path empty after name
// Films 2.
TEST_F(RunnerTest, InputAndFileAnswers) {
  Script("input\nfile /tmp/a b.txt\nclick Command5_0\nprint Label1_0\n"
         "click Command5_0\ninput Films 2\nfile\nprint Label1_0\n");
  Run();
  EXPECT_EQ(out, (Lines{"INPUTBOX\tAsk\tName:\t", "FILEDIALOG\tSave As\tText|*.txt\t/tmp/a b.txt",
                        "== Label1_0", "no name / /tmp/a b.txt\t1",
                        "INPUTBOX\tAsk\tName:\tFilms 2", "FILEDIALOG\tSave As\tText|*.txt\t",
                        "== Label1_0", "name Films 2 / \t1"}));
}

// Each step raises the control's own user signal. The second uncheck of i5 adds nothing because
// the state is already off. dblclick selects i5 first, so ItemClick i5 comes before DblClick.
// choose takes the entry that begins with the text, so PC /h picks index 2 and not PC /.
TEST_F(RunnerTest, ListTreeComboAndTabStepsActAsClicks) {
  Script("select LV1_0 D3\ncheck LV1_0 D..\nuncheck LV1_0 i5\nuncheck LV1_0 i5\n"
         "dblclick LV1_0 i5\nnode TV1_0 \\DataFiles\\\nchoose Combo1_0 PC /h\n"
         "tab TabStrip1_0 2\nchoose List2 tw\nclick Menu_Disk_FSCK\n");
  Run();
  EXPECT_EQ(window.Events,
            QStringList({"ItemClick D3", "ItemCheck D.. 1", "ItemCheck i5 0", "ItemClick i5",
                         "DblClick i5", "NodeClick \\DataFiles\\", "Combo 2", "Tab 1", "FSCK"}));
  EXPECT_EQ(window.LV1->SelectedKey(), "i5");
  EXPECT_EQ(window.TV1->SelectedKey(), "\\DataFiles\\");
  EXPECT_EQ(window.Combo1->currentIndex(), 2);
  EXPECT_EQ(window.List2->currentRow(), 1);
  EXPECT_TRUE(errors.empty());
}

// A disabled button and a hidden action take the click without running their slots.
TEST_F(RunnerTest, DisabledAndHiddenControlsIgnoreClicks) {
  Script("click Command4_0\nclick Menu_Disk_Hidden\nprint Label1_0\n");
  Run();
  EXPECT_EQ(out, (Lines{"== Label1_0", "idle\t1"}));
  EXPECT_FALSE(window.Events.contains("Hidden"));
}

// The job's DoEvents turns do not run the print, so it reads the label only after the job has
// written done.
TEST_F(RunnerTest, NoStepRunsInsideAJobsEventProcessing) {
  Script("click Command2_0\nprint Label1_0\n");
  Run();
  EXPECT_EQ(out, (Lines{"== Label1_0", "done\t1"}));
}

TEST_F(RunnerTest, DuringAJobOnlyStepsInItsOwnWindowRun) {
  // The print waits for the job's end; the choice and the Cancel button are
  // the job window's, and act while it runs.
  Script("click Command2_0\nchoose JobWindow.Combo1 shut\nprint Label1_0\n"
         "click Command2_0\nclick JobWindow.Command1\nprint Label1_0\n");
  Run();
  // Four lines in all, the headers and the two label rows. The Cancel lands during the second job,
  // so that job stops before its twentieth turn.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1], "done, shut down\t1");
  EXPECT_EQ(out[3].rfind("cancelled at ", 0), 0u) << out[3];
  EXPECT_NE(out[3], "cancelled at 20\t1");
}

// While Dialog1 is open, Command1_0 names its inner button. Once accept ends the dialog, the same
// name reaches the main window's Erase button, and the label shows RunModal's result of 1.
TEST_F(RunnerTest, ModalWindowIsSearchedFirstAndDrivenByTheSteps) {
  Script("click Command3_0\nprint Command1_0\nclick Command1_0\nprint Command1_0\nprint Label1_0\n");
  Run();
  EXPECT_EQ(out, (Lines{"== Command1_0", "Inner OK\t1", "== Command1_0", "Erase\t1",
                        "== Label1_0", "modal 1\t1"}));
}

// close with a modal dialog open closes that dialog, not the main window, and exec returns 0.
TEST_F(RunnerTest, CloseEndsTheModalWindowAsItsCloseBox) {
  Script("click Command3_0\nclose\nprint Label1_0\n");
  Run();
  EXPECT_EQ(out, (Lines{"== Label1_0", "modal 0\t1"}));
}

// rename completes the edit that Command6_0 opened, changing only the text column and raising
// AfterLabelEdit. out holds the header and three rows, and i5 is the fourth line.
TEST_F(RunnerTest, RenameFinishesTheEditTheProgramStarted) {
  Script("click Command6_0\nrename LV1_0 i5 old news.rec\nprint LV1_0\n");
  Run();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[3], "i5\t1\t1\tRec\told news.rec\t1.50 GB\tTV");
  EXPECT_TRUE(window.Events.contains("AfterLabelEdit i5 old news.rec"));
}

// Each faulty step gives one error naming its line, the step, the control and the cause, and the
// run goes on. The tab bar has only two tabs, Zzz begins no entry, no edit is open for the rename,
// and a label cannot be clicked.
TEST_F(RunnerTest, FaultyStepsAreReported) {
  Script("click Nope\nselect LV1_0 i99\nchoose Combo1_0 Zzz\nrename LV1_0 i5 x\n"
         "node TV1_0 \\Nope\\\ntab TabStrip1_0 3\nclick Label1_0\nprint Label1_0\n");
  Run();
  ASSERT_EQ(errors.size(), 7u);
  EXPECT_EQ(errors[0], "line 1: click Nope: no such control");
  EXPECT_EQ(errors[1], "line 2: select LV1_0: no item i99");
  EXPECT_NE(errors[2].find("no entry begins with \"Zzz\""), std::string::npos);
  EXPECT_NE(errors[3].find("no edit of i5 is open"), std::string::npos);
  EXPECT_EQ(errors[4], "line 5: node TV1_0: no node \\Nope\\");
  EXPECT_EQ(errors[5], "line 6: tab TabStrip1_0: has no tab 3");
  EXPECT_EQ(errors[6], "line 7: click Label1_0: is neither a button nor a menu item");
  EXPECT_EQ(out, (Lines{"== Label1_0", "idle\t1"}));
}

TEST_F(RunnerTest, PromptBeforeTheEventLoopTakesTheNextSteps) {
  // As during start-up: no event loop runs yet.
  Script("print Label1_0\nanswer Cancel\nprint Combo1_0\n");
  // The box is raised before Run, so the runner takes steps on the spot: the print, then the
  // answer. With no title given, the MSGBOX line shows a default title.
  const ui::Answer answer = ui::Current().MsgBox("Go on?", ui::Buttons::OKCancel);
  EXPECT_EQ(answer, ui::Answer::Cancel);
  EXPECT_EQ(ui_->NextStepIndex(), 2u);   // the step after the answer waits for the loop
  Run();
  EXPECT_EQ(out, (Lines{"== Label1_0", "idle\t1", "MSGBOX\tQuenbrix\tGo on?\tCancel",
                        "== Combo1_0", "*Topfield: Disk 0", "PC /", "PC /home"}));
}

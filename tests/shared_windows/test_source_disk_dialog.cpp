/*
 * Tests Form6, the dialog that lists disks and sets SelectedDisk. RunForm6 fills it with pairs of
 * text and drive number, runs it, and returns SelectedDisk: the drive of the chosen entry, or -1
 * when no entry is chosen. The fixture runs it under a ScriptUi so steps can choose, click and
 * close as a user would. Layout checks fix the size and the control names the steps rely on, and a
 * key test covers Enter with no script.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <memory>

#include "shared_windows/source_disk_dialog.h"
#include "widgets/window_fit.h"
#include "shared_windows/script_runner.h"
#include "tests/mainwindow/test_app.h"

using shared_windows::Form6;
using shared_windows::RunForm6;
using shared_windows::SelectedDisk;

namespace {

// The drive numbers skip 2, so a test can tell the drive from the row index: row 2 gives 3.
const std::vector<std::pair<std::string, int>> kDrives = {
    {"Disk 0: \t10.0 GB\t", 0},
    {"Disk 1: \t160.0 GB\t  (ST3160023A) (this seems to be a TF disk)", 1},
    {"Disk 3: \t80.0 GB\t", 3}};

class Form6Test : public ::testing::Test {
 protected:
  // Runs the dialog with the entries under the script; returns SelectedDisk.
  int Run(const std::string& script, const std::vector<std::pair<std::string, int>>& entries = kDrives) {
    std::vector<shared_windows::ScriptStep> steps;
    std::string error;
    EXPECT_TRUE(shared_windows::ParseScript(script, steps, error)) << error;
    ui_ = std::make_unique<shared_windows::ScriptUi>(std::move(steps));
    ui_->SetOutput([this](const std::string& line) { out.push_back(line); });
    // Any runner error fails the test, since every script here should run without faults.
    ui_->SetOnError([](const std::string& message) { ADD_FAILURE() << message; });
    // If the steps run out while the dialog is still open, closing the active modal window ends
    // RunForm6 instead of leaving the test waiting.
    ui_->SetOnFinished([this] {
      ranOut = true;
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    ui::CurrentUiScope use(*ui_);
    SelectedDisk = 12345;   // RunForm6 resets it
    return RunForm6(entries);
  }
  QApplication& app_ = TestApp();
  std::unique_ptr<shared_windows::ScriptUi> ui_;
  std::vector<std::string> out;
  bool ranOut = false;
};

}  // namespace

TEST(Form6Design, CaptionsNamesAndGeometry) {
  TestApp();
  Form6 form;
  EXPECT_EQ(form.objectName(), "Form6");
  EXPECT_EQ(form.windowTitle(), "Topfield Zyphonel - Select the source disk");
  // The designed 340 x 238 pixels, wider where the title needs it; the list
  // fills the width and the button stays centred below it.
  const int width = form.width();
  EXPECT_GE(width, 340);
  EXPECT_GE(width, widgets::TitleWidth(form.windowTitle()));
  EXPECT_EQ(form.height(), 238);
  EXPECT_EQ(form.List1->objectName(), "List1");
  EXPECT_EQ(form.List1->geometry(), QRect(0, 0, width - 3, 199));
  EXPECT_EQ(form.Command1->objectName(), "Command1");
  EXPECT_EQ(form.Command1->text(), "Select");
  // (width - 65) / 2 centres the 65-pixel button; at the designed 340 pixels it sits at x 137.
  EXPECT_EQ(form.Command1->geometry(), QRect((width - 65) / 2, 208, 65, 25));
  // Tabs in an entry's text do not reach the list row, but the row still starts with the text
  // before the first tab.
  form.AddEntry("Disk 2: \t1.0 GB\t", 2);
  ASSERT_EQ(form.List1->count(), 1);
  EXPECT_FALSE(form.List1->item(0)->text().contains('\t'));
  EXPECT_TRUE(form.List1->item(0)->text().startsWith("Disk 2:"));
}

// Only the last choice counts: Disk 3 is current when Select is clicked, so the result is its
// drive, 3.
TEST_F(Form6Test, LastClickedEntryIsChosen) {
  EXPECT_EQ(Run("choose List1 Disk 0\nchoose List1 Disk 3\nprint Form6.List1\nclick Command1\n"), 3);
  EXPECT_EQ(out, (std::vector<std::string>{"== Form6.List1", "Disk 0:    10.0 GB   ",
                                           "Disk 1:    160.0 GB     (ST3160023A) (this seems to be a TF disk)",
                                           "*Disk 3:    80.0 GB   "}));
  EXPECT_FALSE(ui_->StepsLeft());
  EXPECT_FALSE(ranOut);   // the dialog was gone when the steps ran out
}

// A double click chooses Disk 1 and closes the dialog without Select.
TEST_F(Form6Test, DoubleClickClosesAtOnce) {
  EXPECT_EQ(Run("dblclick List1 Disk 1\nprint List1\n"), 1);
  // The dialog was gone before the next step: it ran in no window of its own.
  EXPECT_EQ(ui_->NextStepIndex(), 1u);
}

// The close box cancels even after an entry was chosen.
TEST_F(Form6Test, CloseBoxAfterAClickCancels) {
  EXPECT_EQ(Run("choose List1 Disk 1\nclose\n"), -1);
}

// Select with no entry chosen cancels.
TEST_F(Form6Test, SelectWithoutAClickCancels) {
  EXPECT_EQ(Run("click Command1\n"), -1);
}

// With no entries the print writes only its header.
TEST_F(Form6Test, EmptyListSelectCancels) {
  EXPECT_EQ(Run("print List1\nclick Command1\n", {}), -1);
  EXPECT_EQ(out, (std::vector<std::string>{"== List1"}));
}

// Enter on the list or on the focused Select button chooses the selected entry.
TEST(Form6Keys, EnterChoosesFromListAndButton) {
  TestApp();
  // Sends Enter first to the list, then to the Select button. Row 2 is Disk 3, so SelectedDisk
  // must become 3 in both cases.
  for (const bool onButton : {false, true}) {
    Form6 form;
    for (const auto& [text, drive] : kDrives) form.AddEntry(text, drive);
    form.show();
    // Set to a value no entry has, so a stale value cannot pass the check.
    SelectedDisk = 12345;
    form.List1->setCurrentRow(2);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(onButton ? static_cast<QWidget*>(form.Command1) : form.List1, &enter);
    EXPECT_EQ(form.result(), QDialog::Accepted) << onButton;
    EXPECT_EQ(SelectedDisk, 3);
  }
}

// Start-up of the main window on builder images: the three modes, the
// end of the program when there is nothing to work on, the disclaimer, the
// settings and the window placement, the single-instance guard, and the
// window taking no input while the wait window is up.
#include <gtest/gtest.h>
#include <csignal>
#include <grp.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QRegularExpression>
#include <QScreen>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "core/disk_io.h"
#include "core/disk_model.h"
#include "core/error_handler.h"
#include "core/number_format.h"
#include "core/settings.h"
#include "mainwindow/form1.h"
#include "shared_windows/source_disk_dialog.h"
#include "tests/mainwindow/test_app.h"
#include "tests/support/image_builder.h"
#include "tests/support/test_env.h"
#include "ui/scripted_ui.h"

namespace {

namespace ib = imagebuilder;
using mainwindow::Form1;

ib::DiskImage SmallImage() {
  ib::ImageSpec spec;
  spec.SectorsPerCluster = 2068;
  spec.LastCluster = 60;
  ib::DiskImage img(spec);
  img.AddFolder("\\DataFiles\\Sub");
  ib::FileSpec good;
  good.Path = "\\DataFiles\\good.rec";
  good.Header = ib::RecHeader{};
  good.Size = 8192;
  good.CryptFlags = 4;
  good.CryptValue = 2;
  img.AddFile(good);
  ib::FileSpec bare;
  bare.Path = "\\DataFiles\\bare.rec";
  bare.Size = 4096;
  img.AddFile(bare);
  return img;
}

void WriteBlank(const std::string& path, uint64_t bytes) {
  std::ofstream(path).close();
  if (truncate(path.c_str(), static_cast<off_t>(bytes)) != 0) FAIL() << "truncate " << path;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Builds the shared application first, because the form, the scripted prompts and the settings
    // all need it before anything else is created.
    TestApp();
    tmp_ = std::make_unique<ib::TempDir>("qform1");
    devices_ = *tmp_ / "devices";
    app_ = *tmp_ / "app";
    home_ = *tmp_ / "home";
    mkdir(devices_.c_str(), 0755);
    mkdir(app_.c_str(), 0755);
    mkdir(home_.c_str(), 0755);
    mkdir((home_ + "/Videos").c_str(), 0755);
    // Points the program's settings folder and its device scan at the temporary folders, so each
    // test sees only the drive files it writes itself.
    testenv::UseFolders(app_, devices_);
    char cwd[PATH_MAX];
    // Keeps the working folder, because a start-up may change it and TearDown must restore it for
    // the next test.
    if (getcwd(cwd, sizeof cwd)) savedCwd_ = cwd;
    core::ProgramIdentity id;
    id.Title = "Quenbrix";
    id.Major = 2;
    id.Minor = 5;
    id.Revision = 17;
    // Sets the title and version that prompts and Label2 show: "Quenbrix" is the message box
    // title, and V2.5.17 is built from Major, Minor and Revision.
    core::SetProgramIdentity(id);
    mainwindow::ResetWindowState();
    core::ShowGB = false;
    use_ = std::make_unique<ui::CurrentUiScope>(script);
    // Gives the guard a name that includes the process id, so parallel test processes never meet
    // each other's guard.
    Form1::SetInstanceName(QString::fromStdString("qform1-test-" + std::to_string(getpid())));
    // Stores a destination under the temporary home, so the right side has a known PC folder to
    // open on.
    core::SetSetting("Copy", "Destination", home_ + "/Videos/");
  }

  void TearDown() override {
    // Destroys the form before the disks are closed and the state is reset, so the form does not
    // outlive the disk handles it used.
    form.reset();
    testenv::CloseDisksAndReset();
    mainwindow::ResetWindowState();
    use_.reset();
    Form1::SetInstanceName(QString());
    // Restores the saved working folder; a failure is reported but does not stop the rest of the
    // clean-up.
    if (!savedCwd_.empty() && chdir(savedCwd_.c_str()) != 0) ADD_FAILURE() << "cwd";
    unsetenv("QUENBRIX_DEVICES");
    core::SetAppDir("");
  }

  std::string Drive(int n) const { return devices_ + "/PhysicalDrive" + std::to_string(n); }

  // Runs the start-up; the exit status when it ended the program.
  std::optional<int> Load(const std::string& commandLine = "") {
    form = std::make_unique<Form1>();
    form->SetCommandLine(commandLine);
    try {
      form->Form_Load();
    } catch (const ui::ProgramEnded& end) {
      return end.Status;
    }
    return std::nullopt;
  }

  // Returns the texts of the drive combo box on `side`, in the order they are shown.
  QStringList Entries(int side) const {
    QStringList list;
    for (int i = 0; i < form->Combo1[side]->count(); ++i) list << form->Combo1[side]->itemText(i);
    return list;
  }
  // Returns the texts of the file list on `side`, taken in the order of the list's keys.
  QStringList Texts(int side) const {
    QStringList texts;
    for (const QString& key : form->LV1[side]->Keys()) texts << form->LV1[side]->Text(key);
    return texts;
  }

  // Answers the prompts the form raises and records them. It becomes the current UI through `use_`
  // in SetUp.
  ui::ScriptedUi script;
  std::unique_ptr<Form1> form;
  std::string devices_, app_, home_;

 private:
  std::unique_ptr<ib::TempDir> tmp_;
  std::unique_ptr<ui::CurrentUiScope> use_;
  std::string savedCwd_;
};

// ------------------------------------------------------------ normal mode

TEST_F(StartupTest, NormalModeOpensTheFirstRecorderDiskOnItsDataFolder) {
  // Writes the image as the only drive file, PhysicalDrive1, so the device scan finds exactly one
  // recorder disk.
  SmallImage().Write(Drive(1));
  ASSERT_EQ(Load(), std::nullopt);
  // The low four bits of Flags hold the start mode; the other bits, such as write mode, are masked
  // off here.
  EXPECT_EQ(core::Flags & 0x0F, core::FlagNormal);

  // Left: the recorder disk, chosen, on \DataFiles\ with the list in front.
  ASSERT_EQ(form->Combo1[0]->count(), 1);
  EXPECT_EQ(form->Combo1[0]->currentIndex(), 0);
  EXPECT_TRUE(form->Combo1[0]->itemText(0).startsWith("Topfield Disk, Drive 1"));
  EXPECT_TRUE(form->Combo1[0]->itemText(0).endsWith("  [---unchecked---]"));
  // The left side is not a PC drive, so it has no PC drive id of 1 or more like the right side.
  EXPECT_EQ(core::DiskId[0], -1);
  EXPECT_EQ(form->TV1[0]->Text("\\"), "Topfield");
  EXPECT_EQ(form->TV1[0]->IconKey("\\"), "Topfield");
  EXPECT_TRUE(form->TV1[0]->Contains("\\DataFiles\\Sub\\"));
  EXPECT_EQ(form->TV1[0]->IconKey("\\DataFiles\\"), "ExplorerClosed");
  EXPECT_EQ(form->TV1[0]->SelectedIconKey("\\DataFiles\\"), "ExplorerOpen");
  EXPECT_EQ(form->PathLabel(0), "\\DataFiles\\");
  EXPECT_EQ(Texts(0), (QStringList{"..", "Sub", "bare.rec", "good.rec"}));
  EXPECT_EQ(form->LV1[0]->IconKey(form->LV1[0]->KeyAt(3)), "Rec");
  EXPECT_EQ(form->LV1[0]->IconKey(form->LV1[0]->KeyAt(4)), "KeyG");
  EXPECT_TRUE(form->ListInFront(0));
  EXPECT_TRUE(form->Label1[0]->text().startsWith("0 file(s) = 0  B selected / "));
  // Built from the identity set in SetUp: 2, 5 and 17.
  EXPECT_EQ(form->Label2->text(), "V2.5.17");

  // Right: the PC drive that holds the stored destination, on that folder.
  EXPECT_GE(core::DiskId[1], 1);
  EXPECT_EQ(form->PathLabel(1), QString::fromStdString(home_ + "/Videos/"));
  EXPECT_EQ(core::CurrentFolder[1], home_ + "/Videos/");
  const QString root = Form1::PcDriveRoot(core::DiskId[1]);
  EXPECT_EQ(form->TV1[1]->Text(root), "PC " + root);
  EXPECT_EQ(form->TV1[1]->IconKey(root), "PC");
  EXPECT_TRUE(form->TV1[1]->Contains(QString::fromStdString(home_ + "/Videos/")));
  // The recorder disk is not offered as a target on the right while write mode is off.
  for (const QString& entry : Entries(1)) EXPECT_FALSE(entry.startsWith("Topfield"));

  // Menus for normal mode without write mode; ETA absolute by default.
  EXPECT_TRUE(form->Menu_View_AbsoluteETA->isChecked());
  EXPECT_FALSE(form->Menu_View_RelativeETA->isChecked());
  EXPECT_FALSE(form->Menu_View_ShowGB->isChecked());
  EXPECT_FALSE(form->Command1[1]->isHidden());
  EXPECT_TRUE(form->Command1[0]->isHidden());
  // A normal start with one recorder disk raises no prompt at all.
  EXPECT_TRUE(script.Prompts().empty());
}

TEST_F(StartupTest, NoRecorderDiskShowsTheMessageAndEnds) {
  script.ExpectMsgBox(
      "i didn't find a Topfield PVR5000 hard drive.\r\n\r\n"
      "Is the HD visible in the device manager?\r\n"
      "Did you start Veldranoth/Write as administrator?",
      ui::Answer::OK, ui::ScriptedUi::Match::Exact);
  // With no drive files written, the scan finds nothing, and the program ends with a non-zero
  // status after the message.
  const std::optional<int> ended = Load();
  ASSERT_TRUE(ended.has_value());
  EXPECT_NE(*ended, 0);
  EXPECT_TRUE(script.AllAnswered());
  EXPECT_EQ(script.Prompts().at(0).Title, "Quenbrix");
  // Nothing was saved on the way out.
  EXPECT_EQ(core::GetSetting("View", "WindowWidth"), "");
}

// As root, lets file permissions refuse this thread too (on false) or not.
bool PassFilePermissions(bool on) {
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  const uint32_t bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  // Works on the thread's capability sets. A non-root user is always held to file permissions, so
  // the call reports true at once for them. For root, a failed capget gives false.
  if (geteuid() != 0 || syscall(SYS_capget, &head, data) != 0) return geteuid() != 0;
  // Only data[0] is changed, because both capabilities have numbers below 32. Switching on takes
  // back only the bits still in the permitted set.
  data[0].effective = on ? data[0].effective | (data[0].permitted & bits) : data[0].effective & ~bits;
  return syscall(SYS_capset, &head, data) == 0;
}

// A drive that is no recorder disk; then also one that may not be opened and
// a loop of links: each is named, with its reason.
TEST_F(StartupTest, DrivesThatAreNoRecorderDisksOrCannotBeOpenedAreNamed) {
  const std::string foreign = " drives found (PhysicalDrive0) do not look like Topfield PVR5000 hard drives.\r\n"
                              "Is the HD connected? If it is damaged, start the program with /disaster: it offers every drive.";
  // The text for row 0 names only the blank drive. The text for row 1 first lists the two drives
  // that could not be opened, each with its errno text, and then says "The other".
  const std::string told[] = {"The" + foreign,
      "The disk PhysicalDrive1 (" + Drive(1) + ") could not be opened: Permission denied.\r\nThe disk PhysicalDrive2 could not "
      "be opened: Too many levels of symbolic links.\r\n\r\nStart the program as root, or add yourself to the disk group, and "
      "try again.\r\n\r\nThe other" + foreign};
  // A sparse 50 MiB file: a drive large enough to probe, but with no recorder layout.
  WriteBlank(Drive(0), 50ull << 20);   // a drive, but no recorder disk
  for (int row = 0; row < 2; ++row) {
    // The comma operator writes the image first. chmod 0 makes Drive(1) unreadable, and the link
    // from Drive(2) to itself gives a loop. If any step fails, or root cannot drop its access,
    // only row 1 is skipped.
    if (row == 1 && (SmallImage().Write(Drive(1)), chmod(Drive(1).c_str(), 0) ||
                     symlink(Drive(2).c_str(), Drive(2).c_str()) || !PassFilePermissions(false)))
      GTEST_SKIP() << "cannot take root's file access";
    script.ExpectMsgBox("i didn't find a Topfield PVR5000 hard drive.\r\n\r\n" + told[row], ui::Answer::OK,
                        ui::ScriptedUi::Match::Exact);
    EXPECT_TRUE(Load().has_value());
    // Gives the capabilities back right after the load, before any later assertion can end the
    // test with them still dropped.
    PassFilePermissions(true);
    EXPECT_TRUE(script.AllAnswered()) << row;
    // Row 1 needs a fresh form and a fresh disk state, so the scan starts over.
    form.reset();
    testenv::CloseDisksAndReset();
  }
}

TEST_F(StartupTest, DeclinedDisclaimerLeavesWriteModeOff) {
  SmallImage().Write(Drive(1));
  core::SetSetting("View", "WriteMode", "1");
  script.ExpectMsgBox("Remember that YOU are responsible for your data.", ui::Answer::No);
  ASSERT_EQ(Load(), std::nullopt);
  EXPECT_TRUE(script.AllAnswered());
  EXPECT_EQ(core::Flags & core::FlagWriteMode, 0);
  EXPECT_EQ(core::GetSetting("View", "WriteModeDisclaimer"), "");
  // Without write mode the recorder disk is offered on the left only.
  for (const QString& entry : Entries(1)) EXPECT_FALSE(entry.startsWith("Topfield"));
  EXPECT_EQ(core::Flags & core::FlagSide0Writable, 0);
}

TEST_F(StartupTest, CommandLineSwitchesAreWholeWordsInAnyCase) {
  bool save = false, debug = false;
  int32_t flags = Form1::ApplyCommandLine("  /DISASTER   /FileMode /iodebugx /SaveSystemClusters ",
                                          1, save, debug);
  // Leading blanks give an empty first word, which matches nothing; the
  // rest is found whatever the spacing; "/iodebugx" is no switch.
  EXPECT_EQ(flags, 1 | 2 | 4);
  EXPECT_TRUE(save);
  EXPECT_FALSE(debug);
  // Cleared again so that the second call has to set it on its own; debug stays false from the
  // first call.
  save = false;
  flags = Form1::ApplyCommandLine("/DISASTER   /FileMode /iodebugx /SaveSystemClusters ", 1,
                                  save, debug);
  EXPECT_EQ(flags, 1 | 2 | 4);
  EXPECT_TRUE(save);
  EXPECT_FALSE(debug);
  // The exact switch sets debug, where "/iodebugx" above did not.
  flags = Form1::ApplyCommandLine("/iodebug", 1, save, debug);
  EXPECT_TRUE(debug);
}

// ----------------------------------------------------------- disaster mode

// Chooses drive `n` in the source-disk dialog once it is up; records the
// dialog's entries.
void ChooseInForm6(int n, QStringList* entries) {
  // A zero-delay timer fires only once an event loop runs, which here is the modal dialog's own
  // loop. So it finds the dialog as the active modal widget.
  QTimer::singleShot(0, [n, entries] {
    auto* dialog = qobject_cast<shared_windows::Form6*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    for (int i = 0; i < dialog->List1->count(); ++i) {
      // Runs of whitespace collapse to one blank, so the prefix checks do not depend on the column
      // padding.
      entries->append(dialog->List1->item(i)->text().replace(QRegularExpression("\\s+"), " "));
      // The drive number is kept in Qt::UserRole, so the row is found by number and not by its
      // position in the list.
      if (dialog->List1->item(i)->data(Qt::UserRole).toInt() == n) dialog->List1->setCurrentRow(i);
    }
    // A negative n closes the dialog without a choice, which ends the disaster-mode start.
    if (n < 0) {
      dialog->reject();
      return;
    }
    dialog->List1_DblClick();
  });
}

TEST_F(StartupTest, DisasterModeOffersEveryDriveAndLoadsOnlyTheChosenOne) {
  SmallImage().Write(Drive(1));
  WriteBlank(Drive(0), 80ull << 20);
  WriteBlank(Drive(3), 3ull << 30);   // probed last, larger: its geometry must not be used
  core::SetSetting("View", "WriteMode", "1");   // disaster mode switches it off, no disclaimer
  script.SetRunUnexpectedModals(true);
  QStringList entries;
  ChooseInForm6(1, &entries);
  ASSERT_EQ(Load("/disaster"), std::nullopt);

  ASSERT_EQ(entries.size(), 3);
  // The blank 80 MiB drive is listed without the recorder remark.
  EXPECT_TRUE(entries[0].startsWith("Disk 0: 78.4 MB")) << entries[0].toStdString();
  EXPECT_FALSE(entries[0].contains("TF disk"));
  EXPECT_TRUE(entries[1].startsWith("Disk 1: ")) << entries[1].toStdString();
  EXPECT_TRUE(entries[1].endsWith(" (this seems to be a TF disk)"));
  EXPECT_TRUE(entries[2].startsWith("Disk 3: ")) << entries[2].toStdString();

  EXPECT_EQ(core::Flags & 0x0F, core::FlagDisasterMode);
  // In disaster mode the left side gets a single entry, and its tree has only the root, with no
  // files listed.
  EXPECT_EQ(Entries(0), QStringList{"Topfield: Disaster Mode"});
  EXPECT_EQ(form->Combo1[0]->currentIndex(), 0);
  EXPECT_EQ(core::DiskId[0], -1);
  EXPECT_EQ(form->TV1[0]->Keys(), QStringList{"\\"});
  EXPECT_EQ(form->TV1[0]->Text("\\"), "Topfield (Disaster Mode)");
  EXPECT_EQ(form->TV1[0]->IconKey("\\"), "Disaster");
  EXPECT_EQ(form->LV1[0]->ItemCount(), 0);
  // LastCluster from drive 1's own geometry.
  const ib::DiskImage img = SmallImage();
  // Sectors are whole cylinders of 16065 sectors each. LastCluster is that count divided by 2068
  // sectors per cluster and rounded. It comes from drive 1, not from the larger Drive(3).
  const double sectors = double(ib::CylindersOf(img.SizeBytes())) * 16065.0;
  EXPECT_EQ(core::Disk[0].SectorsPerCluster, 2068);
  EXPECT_EQ(core::Disk[0].LastCluster, static_cast<int32_t>(std::nearbyint(sectors / 2068)));
  EXPECT_EQ(core::Disk[0].CrcId.size(), 8u);
  // No message box at all, so the stored WriteMode did not bring up the disclaimer.
  for (const auto& prompt : script.Prompts())
    EXPECT_NE(prompt.Kind, ui::PromptKind::MsgBox) << prompt.Text;
}

TEST_F(StartupTest, DisasterModeEndsWhenTheDialogIsClosedOrTheDriveCannotBeOpened) {
  SmallImage().Write(Drive(1));
  script.SetRunUnexpectedModals(true);
  QStringList entries;
  ChooseInForm6(-1, &entries);
  // Closing the dialog without a choice ends the program with status 0, not as an error.
  EXPECT_EQ(Load("/disaster"), std::optional<int>(0));
  // Only Drive(1) exists, so the dialog lists one drive.
  EXPECT_EQ(entries.size(), 1);

  // A drive that went away between the list and the choice.
  form.reset();
  core::ResetState();
  entries.clear();
  // Chooses the first row, then deletes its drive file before confirming, so opening the chosen
  // disk must fail.
  QTimer::singleShot(0, [this] {
    auto* dialog = qobject_cast<shared_windows::Form6*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    dialog->List1->setCurrentRow(0);
    dialog->List1_Click();
    unlink(Drive(1).c_str());
    dialog->Command1_Click();
  });
  script.ExpectMsgBox("Unable to initialze the selected disk! Bailing out!", ui::Answer::OK,
                      ui::ScriptedUi::Match::Exact);
  const std::optional<int> ended = Load("/disaster");
  ASSERT_TRUE(ended.has_value());
  EXPECT_NE(*ended, 0);
  EXPECT_TRUE(script.AllAnswered());
}

// --------------------------------------------------------------- file mode

TEST_F(StartupTest, FileModeWinsOverDisasterAndShowsTheDump) {
  const std::string base = app_ + "/dump";
  SmallImage().WriteDump(base);
  // If the scan ran, this drive would show among the entries; file mode must ignore it.
  SmallImage().Write(Drive(1));   // not probed in file mode
  // Answers the file dialog with the .scc half of the dump; Disk[0].Name then holds the base name
  // without the extension.
  script.ExpectFile(base + ".scc");
  ASSERT_EQ(Load("/disaster /FILEMODE"), std::nullopt);
  EXPECT_TRUE(script.AllAnswered());
  EXPECT_EQ(script.Prompts().at(0).Text, "Topfield System Cluster (*.scc)|*.scc|All files|*.*");
  EXPECT_EQ(core::Flags & 0x0F, core::FlagFileMode);
  EXPECT_EQ(Entries(0), QStringList{QString::fromStdString("FileMode: " + base + ".scc")});
  EXPECT_EQ(core::Disk[0].Name, base);
  EXPECT_EQ(form->TV1[0]->Text("\\"), "FileMode");
  EXPECT_EQ(form->TV1[0]->IconKey("\\"), "Files");
  EXPECT_EQ(form->PathLabel(0), "\\DataFiles\\");
  EXPECT_EQ(Texts(0), (QStringList{"..", "Sub", "bare.rec", "good.rec"}));
  // No "Rec" icon in file mode.
  EXPECT_EQ(form->LV1[0]->IconKey(form->LV1[0]->KeyAt(3)), "");
}

TEST_F(StartupTest, FileModeEndsWhenTheDialogIsCancelled) {
  // An empty answer cancels the file dialog, and the program ends with status 0.
  script.ExpectFile("");
  EXPECT_EQ(Load("/filemode"), std::optional<int>(0));
}

// ---------------------------------------------------- settings and placement

TEST_F(StartupTest, SettingsAndPlacementRoundTripThroughTheSettingsFile) {
  SmallImage().Write(Drive(1));
  ASSERT_EQ(Load(), std::nullopt);
  form->move(20, 10);
  form->resize(700, 500);
  form->LV1[0]->setColumnWidth(0, 300);
  form->LV1[1]->setColumnWidth(4, 90);
  const int sizeColumn = form->LV1[0]->columnWidth(1);   // at least 1100 twips
  form->close();
  // Closing the form closes the disk handles as well.
  EXPECT_EQ(core::Disk[0].Handle, 0);   // both handles closed
  EXPECT_EQ(core::GetSetting("View", "WindowState"), "0");
  // Settings are stored in twips at 15 per pixel: 20 px is 300 and 10 px is 150. The width 10620
  // is (700 + 8) × 15 and the height 7965 is (500 + 31) × 15, so the stored size includes the
  // frame.
  EXPECT_EQ(core::GetSetting("View", "WindowLeft"), "300");
  EXPECT_EQ(core::GetSetting("View", "WindowTop"), "150");
  EXPECT_EQ(core::GetSetting("View", "WindowWidth"), "10620");
  EXPECT_EQ(core::GetSetting("View", "WindowHeight"), "7965");
  // The key name ends with a blank, and the key is looked up exactly as written, blank included.
  EXPECT_EQ(core::GetSetting("View", "LCol01Width "), "4500");
  EXPECT_EQ(core::GetSetting("View", "LCol02Width "), std::to_string(sizeColumn * 15));
  EXPECT_GE(sizeColumn * 15, 1095);   // 1100 twips = 73 px
  EXPECT_EQ(core::GetSetting("View", "RCol05Width "), "1350");
  {
    std::ifstream ini(app_ + "/Quenbrix.ini");
    const std::string all((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    // Reads the raw file to show that the trailing blank is written before the "=".
    EXPECT_NE(all.find("LCol01Width =4500"), std::string::npos);   // the key ends with a blank
  }

  form.reset();
  core::ResetState();
  ASSERT_EQ(Load(), std::nullopt);
  // The stored twips are turned back into pixels, which gives the same position, size and column
  // widths.
  EXPECT_EQ(form->pos(), QPoint(20, 10));
  EXPECT_EQ(form->size(), QSize(700, 500));
  EXPECT_EQ(form->LV1[0]->columnWidth(0), 300);
  EXPECT_EQ(form->LV1[1]->columnWidth(4), 90);

  // Maximised: the next start maximises and ignores the stored placement.
  core::SetSetting("View", "WindowState", "2");
  form.reset();
  core::ResetState();
  ASSERT_EQ(Load(), std::nullopt);
  EXPECT_TRUE(form->windowState() & Qt::WindowMaximized);
}

// Shown and closed again and again, the window keeps the place and size it
// was saved with, and each run takes its single-instance socket with it.
TEST_F(StartupTest, WindowComesBackAtItsSavedPlaceAndSizeEveryStart) {
  SmallImage().Write(Drive(1));
  const std::pair<const char*, const char*> saved[] = {
      {"WindowState", "0"}, {"WindowLeft", "300"}, {"WindowTop", "150"},
      {"WindowWidth", "10620"}, {"WindowHeight", "7965"}};
  for (const auto& [key, value] : saved) core::SetSetting("View", key, value);
  // The guard's name is a path to a socket file; its existence shows the guard is listening.
  const std::string socket = Form1::InstanceName().toStdString();
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(Load(), std::nullopt);
    form->show();
    EXPECT_EQ(form->pos(), QPoint(20, 10));
    EXPECT_EQ(form->size(), QSize(700, 500));
    EXPECT_EQ(access(socket.c_str(), F_OK), 0);
    form->close();
    for (const auto& [key, value] : saved) EXPECT_EQ(core::GetSetting("View", key), value) << key;
    // Closing the window removes the socket, so the next run can take the same name again.
    EXPECT_NE(access(socket.c_str(), F_OK), 0);
    form.reset();
    // Resets the state so each run starts as a fresh program; only the settings file carries over
    // between runs.
    core::ResetState();
  }
}

// Whatever the rows hold (left, top, width, height; state, ETA, sort; column widths)
// the window comes up whole on a screen at a usable size, saves that, and lists keep defaults.
TEST_F(StartupTest, PlacementAndListSettingsOutOfRangeGiveAWindowOnAScreen) {
  SmallImage().Write(Drive(1));
  const char* const rows[][6] = {
      {"-300000", "-300000", "10620", "7965", "1e12", "1e12"},   // far off
      {"900000", "900000", "10620", "7965", "1e11", "1e11"},     // a monitor since removed
      {"1e11", "1e12", "1e12", "1e11", "-1e11", "-1e300"},
      {"-1e300", "1e300", "-5000", "99999999", "&HFFFFFFFFFFFFFFFFFFFF", "99999999"},
      {"abc", "&HFFFFFFFFFFFFFFFFFFFF", "135", "12abc", "x", "&HFFFFFFFFFFFFFFFFFFFF"},  // 9 px
  };
  const char* const keys[] = {"WindowLeft", "WindowTop", "WindowWidth", "WindowHeight", "WindowState",
                              "RelativeETA", "SortColumn0", "SortOrder1", "LCol01Width ", "RCol05Width "};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row[0]) + " " + row[2] + " " + row[3] + " " + row[4]);
    // row[min(k, 4 + k / 8)] gives keys 0–4 their own column. Keys 5–7 take row[4], because min(5,
    // 4) is 4, and both column widths take row[5], because min(8, 5) is 5.
    for (int k = 0; k < 10; ++k) core::SetSetting("View", keys[k], row[std::min(k, 4 + k / 8)]);
    ASSERT_EQ(Load(), std::nullopt);
    form->show();
    // pos() and size() leave out the frame, so the frame is added to test what really shows on the
    // screen.
    const QRect frame(form->pos(), form->size() + QSize(Form1::kFrameWidth, Form1::kFrameHeight));
    const QRect area = form->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(frame) && !form->isMaximized());
    // kMinUsableWidth is in twips, so dividing by 15 gives pixels. The height must be at least
    // half of kDesignHeight, counted in pixels. A screen smaller than either limit caps it.
    EXPECT_GE(frame.width(), std::min(Form1::kMinUsableWidth / 15, area.width()));
    EXPECT_GE(frame.height(), std::min(Form1::kDesignHeight / 30, area.height()));
    EXPECT_LE(form->LV1[1]->columnWidth(4), area.width());
    // Every bad ETA or sort value falls back to the defaults: absolute ETA, sort column 0 and
    // ascending order.
    EXPECT_TRUE(form->Menu_View_AbsoluteETA->isChecked() &&
                mainwindow::SortColumn[0] + mainwindow::SortOrder[1] == 0);
    form->close();
    // The height that is saved is the height actually shown, not the bad value that was read.
    EXPECT_EQ(core::GetSetting("View", "WindowHeight"), std::to_string(frame.height() * 15));
    form.reset();
    core::ResetState();
  }
}

TEST_F(StartupTest, OldSettingsFileIsMigratedOnceAndBooleansNeedExactlyOne) {
  SmallImage().Write(Drive(1));
  // Deletes the file that SetUp wrote, so the old file's values, including its destination, are
  // the only ones there.
  unlink((app_ + "/Quenbrix.ini").c_str());
  {
    std::ofstream old(app_ + "/Veldranoth.ini");
    old << "[View]\r\nShowGB=1\r\nIgnoreRec=01\r\nExtras=1\r\nRelativeETA=1\r\n"
           "SortColumn0=5\r\nSortOrder0=7\r\nSortOrder1=1\r\n"
           "[Copy]\r\nDestination=" << home_ << "/\r\n";
  }
  ASSERT_EQ(Load(), std::nullopt);
  EXPECT_EQ(access((app_ + "/Quenbrix.ini").c_str(), F_OK), 0);
  EXPECT_EQ(access((app_ + "/Veldranoth.ini").c_str(), F_OK), 0);
  EXPECT_TRUE(core::ShowGB);
  EXPECT_TRUE(form->Menu_View_ShowGB->isChecked());
  // "01" is not exactly "1", so IgnoreRec stays off.
  EXPECT_FALSE(mainwindow::IgnoreRec);
  EXPECT_TRUE(mainwindow::Extras);
  // Extras adds a sixth column, which makes the stored sort column 5 valid.
  EXPECT_EQ(form->LV1[0]->ColumnCount(), 6);
  EXPECT_EQ(form->LV1[0]->ColumnCaption(5), "First Cluster");
  EXPECT_TRUE(form->Menu_View_RelativeETA->isChecked());
  EXPECT_FALSE(form->Menu_View_AbsoluteETA->isChecked());
  // Sort column 5 exists with Extras; a sort order of 7 reads as descending.
  EXPECT_EQ(mainwindow::SortColumn[0], 5);
  EXPECT_EQ(mainwindow::SortOrder[0], 1);
  EXPECT_EQ(form->LV1[0]->ColumnIconKey(5), "SortDesc");
  EXPECT_EQ(form->LV1[1]->ColumnIconKey(0), "SortDesc");
  // The destination comes from the old file, because the new file was deleted before the start.
  EXPECT_EQ(form->PathLabel(1), QString::fromStdString(home_ + "/"));

  // The new file exists now: a changed old file is not copied again.
  form.reset();
  core::ResetState();
  {
    std::ofstream old(app_ + "/Veldranoth.ini");
    // If the old file were copied again, ShowGB would turn off.
    old << "[View]\r\nShowGB=0\r\n";
  }
  ASSERT_EQ(Load(), std::nullopt);
  EXPECT_TRUE(core::ShowGB);
}

// -------------------------------------------------------- single instance

TEST_F(StartupTest, SecondInstanceActivatesTheFirstAndEnds) {
  // Uses a name of its own, so the test's server, and not a guard of the test process, holds it.
  Form1::SetInstanceName(QString::fromStdString("qform1-first-" + std::to_string(getpid())));
  const QString name = Form1::InstanceName();
  QLocalServer first;
  // Removes any socket file left under the name, so listen() can succeed.
  QLocalServer::removeServer(name);
  ASSERT_TRUE(first.listen(name));
  // Finding the name taken, the form ends with status 0 instead of opening a second window.
  EXPECT_EQ(Load(), std::optional<int>(0));
  EXPECT_EQ(form->windowTitle(), "%&irgendwas");
  // The ending instance connected to the server that was already listening.
  EXPECT_TRUE(first.waitForNewConnection(2000));
}

// The user nobody listening on `path` until killed (async-signal-safe calls).
pid_t NobodyListens(const std::string& path) {
  // The address is zero-filled and at most sun_path − 1 bytes are copied, so the path always ends
  // with a zero byte; a longer path is cut short.
  sockaddr_un address{AF_UNIX, {}};
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  const pid_t pid = fork();
  if (pid == 0) {
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    // The child drops its groups, group and user, in that order, before binding. So the socket
    // belongs to uid 65534, and the child waits in pause() until it is killed.
    if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 &&
        bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(s, 4) == 0)
      pause();
    // Any failed step ends the child at once, with no C++ clean-up after fork.
    _exit(2);
  }
  // Polls for up to 5000 × 1 ms for the socket to appear. The pid is returned even if it never
  // does.
  for (int n = 0; n < 5000 && access(path.c_str(), F_OK) != 0; ++n) usleep(1000);
  return pid;
}

// Another user holding the guard's name (shared folder, planted folder, link or
// runtime folder) never ends the run; the guard lives only in a folder of its own.
TEST_F(StartupTest, TheGuardNameHeldByAnotherUserNeverEndsTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  SmallImage().Write(Drive(1));
  const std::string leaf = "/held-" + std::to_string(getpid()), own = "/quenbrix-0";
  Form1::SetInstanceName(QString::fromStdString(leaf.substr(1)));
  // The planted folder, a link to it, XDG_RUNTIME_DIR, the folder's owner and mode.
  struct { std::string Folder, Link, Runtime; uid_t Owner; mode_t Mode; bool Guarded; } const rows[] = {
      {"", "", "", 0, 0, true}, {own, "", "", 65534, 0700, false},   // first: the shared folder
      {"/mine", own, "", 65534, 0700, false},
      {own, "", "", 0, 0777, false}, {"/run", "", "/run", 65534, 0700, true}};
  ib::TempDir shared("qheld");
  chmod(shared.Path().c_str(), 0755);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const std::string tmp = shared / std::to_string(i), folder = tmp + rows[i].Folder;
    // Each folder is made with mode 0 and then given its mode by chmod, so the umask cannot change
    // the mode under test.
    if (mkdir(tmp.c_str(), 0) || chmod(tmp.c_str(), 01777) ||   // as /tmp is
        (folder != tmp && (mkdir(folder.c_str(), 0) || chmod(folder.c_str(), rows[i].Mode) ||
                           chown(folder.c_str(), rows[i].Owner, 0))) ||
        (!rows[i].Link.empty() && symlink(folder.c_str(), (tmp + rows[i].Link).c_str())))
      FAIL() << folder;
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (tmp + rows[i].Runtime).c_str(), 1);
    // The other user listens at the planted folder plus the leaf. In the first row, that is the
    // shared folder itself.
    const pid_t other = NobodyListens(folder + leaf);
    EXPECT_EQ(Load(), std::nullopt);
    const std::string name = Form1::InstanceName().toStdString();
    // A guard is expected only where the form can make its own folder, tmp + "/quenbrix-0". There
    // InstanceName is that full path; otherwise it is empty.
    EXPECT_EQ(name, rows[i].Guarded ? tmp + own + leaf : "");
    EXPECT_EQ(access(name.c_str(), F_OK), rows[i].Guarded ? 0 : -1);   // the guard listens there
    // WNOHANG returns 0 while the child is still running.
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0);   // the other user listened all along
    // The child waits in pause(), so it must be killed and reaped before the next row.
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    form.reset();
    core::ResetState();
  }
  unsetenv("TMPDIR");
  unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(StartupTest, FirstInstanceIsBroughtForwardBySecond) {
  SmallImage().Write(Drive(1));
  ASSERT_EQ(Load(), std::nullopt);
  form->showMinimized();
  QLocalSocket second;
  second.connectToServer(Form1::InstanceName());
  ASSERT_TRUE(second.waitForConnected(2000));
  second.write("activate\n");
  second.flush();
  // Runs the event loop up to 50 times, so the form can read "activate" and restore its window.
  for (int i = 0; i < 50 && form->isMinimized(); ++i) QApplication::processEvents();
  EXPECT_FALSE(form->isMinimized());
}

// ----------------------------------------------------------- wait window

TEST_F(StartupTest, NoUserInputReachesTheWindowWhileTheWaitWindowIsUp) {
  SmallImage().Write(Drive(1));
  ASSERT_EQ(Load(), std::nullopt);
  QWidget* viewport = form->LV1[0]->viewport();
  const QPointF at(5, 5);
  auto rightPress = [&] {
    QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
  };
  // Cleared first, so only the presses below can set it.
  mainwindow::PopupPending = false;
  ui::Current().ShowWait("Loading Topfield Disk 1. Please stand by.");
  EXPECT_TRUE(mainwindow::WaitWindowUp());
  rightPress();
  // While the wait window is up, the right press opens no popup.
  EXPECT_FALSE(mainwindow::PopupPending);
  ui::Current().HideWait();
  rightPress();
  EXPECT_TRUE(mainwindow::PopupPending);
}

}  // namespace

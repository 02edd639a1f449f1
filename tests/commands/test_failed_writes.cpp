// A failed write is told, never shown as done: each command, with the disk's
// writes failing through the fault layer (or its PC file gone), names what it
// could not write, and its list then shows what a reload finds on the disk.
// Every command of both programs that meets a read or write failing (an I/O
// error, a device failing with a reason of its own, a disk that takes no
// write) names what failed and that reason, and changes nothing else on the
// disk.
#include <unistd.h>

#include <functional>
#include <set>

#include "checker/disk_layer.h"
#include "checker/dump_tools.h"
#include "commands/cluster_cmd.h"
#include "commands/disk_maint.h"
#include "commands/fat_text.h"
#include "commands/file_date.h"
#include "core/cluster_io.h"
#include "core/disk_load.h"
#include "core/dumps.h"
#include "core/erase.h"
#include "mainwindow/jobs.h"
#include "tools/defrag_engine.h"
#include "tools/recovery_window.h"
#include "transfer/entry_edits.h"
#include "transfer/file_create.h"
#include "tests/mainwindow/form1_pane_fixture.h"
#include "tests/support/sector_faults.h"

namespace {

using mainwindow::Form1;
// What fails: every write, the item's first cluster, the second write of the
// system cluster, or the item's PC file is gone.
enum class Fault { Writes, ItemData, SecondSystemWrite, PcFileGone };
// One command case: a label, the side (0 is the disk, 1 is the PC list), the item's file name, the
// action to run and the fault to inject.
struct Row {
  const char* Name;
  int Side;
  const char* Item;
  void (*Run)(Form1&, int side, int index);
  Fault What;
};
// Lets googletest print a row by its label in test names and failure output.
void PrintTo(const Row& row, std::ostream* os) { *os << row.Name; }

void Crypted(Form1& f, int, int) { f.Menu_LVContext_SetCrypted_Click(); }
void AutoDate(Form1& f, int, int) { f.Menu_LVContext_AutoSetFileDate_Click(); }
// Opens a date window for the item, then clicks its first command button in a second window.
void EditDate(Form1& f, int side, int index) {
  commands::DateWindow(&f).SetFileDate(side, index);
  commands::DateWindow(&f).Command1_Click(0);
}
// Grows the disk file: its first FAT entry now points to index 40, and entry 40 takes {-1, start}.
// Size and cluster count rise by one cluster and the file is marked Recovered before
// WriteRecovered writes it.
void WriteGrown(Form1&, int, int index) {   // a found chain continued the root file
  core::DiskRec& d = core::Disk[0];
  core::FileRec& f = d.Files[size_t(index)];
  d.FAT[size_t(f.StartCluster)].Next = 40, d.FAT[40] = {-1, f.StartCluster};
  f.Size += double(form1test::kClusterBytes), f.ClusterCount += 1, f.Recovered = true;
  commands::WriteRecovered();
}

class FailedWriteTest : public form1test::PaneTest, public ::testing::WithParamInterface<Row> {};

TEST_P(FailedWriteTest, IsToldAndTheListShowsTheDisk) {
  const Row& row = GetParam();
  // Only for WriteGrown, StandardImage gets false and the image gains a 5000-byte \x.rec in the
  // root.
  imagebuilder::DiskImage image = form1test::StandardImage(row.Run != WriteGrown);
  if (row.Run == WriteGrown) image.AddFile({"\\x.rec", 0, {}, 5000, {}, 1, {}, {}, 0, /*slot*/ 1});
  StandardPanes(image);
  Flags() |= core::FlagWriteMode | core::FlagSide0Writable | core::FlagSide1Writable;
  if (row.Side == 0) form->SelectDirectory(0, row.Run == WriteGrown ? "\\" : "\\DataFiles\\");
  const QString key = KeyOf(row.Side, row.Item);
  const int index = Form1::IndexFromKey(key);
  form->LV1[row.Side]->SetSelectedKey(key);
  mainwindow::ActiveSide = row.Side;
  // FAT index n lives in disk cluster n + 1, and a cluster has 2068 sectors. So this is the first
  // sector of the item's data. A start cluster of 40 gives sector 41 × 2068 = 84788.
  const uint32_t data = uint32_t(core::Disk[row.Side].Files[size_t(index)].StartCluster + 1) * 2068;
  faults::SectorFaults f;
  if (row.What == Fault::Writes) f.FailWritesAfter(0);
  if (row.What == Fault::ItemData) f.FailWritesWhere([data](uint32_t s, int32_t) { return s == data; });
  // n counts writes that start at sector 0. The first system-cluster write succeeds and every
  // later one fails.
  if (row.What == Fault::SecondSystemWrite)
    f.FailWritesWhere([n = 0](uint32_t s, int32_t) mutable { return s == 0 && n++ >= 1; });
  if (row.What == Fault::PcFileGone) unlink((pc_ + "/" + row.Item).c_str());
  // Each case must show exactly one message box containing "could not", answered with OK.
  script.ExpectMsgBox("could not", ui::Answer::OK);
  row.Run(*form, row.Side, index);
  EXPECT_TRUE(script.AllAnswered());

  // Refreshes the list and collects the item's icon key and every column text, so the list can be
  // compared before and after a reload.
  auto shown = [&] {
    form->ShowFileList(row.Side);
    QStringList r{form->LV1[row.Side]->IconKey(key)};
    for (int c = 0; c < form->LV1[row.Side]->ColumnCount(); ++c) r << form->LV1[row.Side]->SubItem(key, c);
    return r;
  };
  const QStringList before = shown();
  core::LoadTopf(row.Side, true);
  // Reloading the disk must not change what side 0 shows, so the list already matched the disk.
  // The PC side is not compared.
  EXPECT_TRUE(row.Side == 1 || shown() == before);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, FailedWriteTest,
                         ::testing::Values(Row{"Set Crypted", 0, "bare.rec", Crypted, Fault::Writes},
                                           Row{"its header", 0, "good.rec", Crypted, Fault::ItemData},
                                           Row{"Automatic File Date", 0, "good.rec", AutoDate, Fault::Writes},
                                           Row{"on the PC", 1, "film.ts", AutoDate, Fault::PcFileGone},
                                           Row{"Edit File Date on the PC", 1, "film.ts", EditDate, Fault::PcFileGone},
                                           Row{"Write Recovered", 0, "x.rec", WriteGrown, Fault::SecondSystemWrite}));

namespace ib = imagebuilder;
class FailedTransferTest;
using T = FailedTransferTest;
using F = faults::SectorFaults;
// One failure case. Fail installs the fault before Run. Told is the text the message box or status
// line must contain. MayChange names the folders whose clusters may differ afterwards.
struct Transfer {
  const char* Name;
  bool Checker;   // the check program's command, on a copy of the disk of its own
  std::function<void(FailedTransferTest&, faults::SectorFaults&)> Fail;
  std::function<void(FailedTransferTest&)> Run;
  std::function<std::string(FailedTransferTest&)> Told;
  // The folders ("0": the system cluster) the command itself writes.
  std::vector<std::string> MayChange = {};
  bool OnStatusLine = false;   // told on the defragmenter's status line, not in a message box
};
void PrintTo(const Transfer& row, std::ostream* os) { *os << row.Name; }

class FailedTransferTest : public form1test::PaneTest, public ::testing::WithParamInterface<Transfer> {
 public:
  using PaneTest::form, PaneTest::pc_, PaneTest::script, PaneTest::KeyOf;
  // The first cluster (FAT index) of a file, or a folder's own.
  int32_t Start(const std::string& path) {
    const core::DiskRec& d = core::Disk[0];
    for (int32_t i = 0; i < d.FileCount; ++i)
      if (d.Files[size_t(i)].Name == path) return d.Files[size_t(i)].StartCluster;
    ADD_FAILURE() << path;
    return 0;
  }
  int Index(const std::string& path) {
    for (int32_t i = 0; i < core::Disk[0].FileCount; ++i)
      if (core::Disk[0].Files[size_t(i)].Name == path) return i;
    return -1;
  }
  // Maps a folder to its disk cluster: "0" is the system cluster 0, the root is cluster 1, and any
  // other path is its FAT start + 1.
  uint32_t Disk(const std::string& folder) {
    return folder == "0" ? 0 : folder == "\\" ? 1 : uint32_t(Start(folder)) + 1;
  }
  static void On(faults::SectorFaults& f, bool reads, uint32_t diskCluster) {
    // Matches every sector of that disk cluster, since each cluster spans 2068 sectors. Cluster 42
    // covers sectors 86856 to 88923.
    auto p = [diskCluster](uint32_t s, int32_t) { return s / 2068 == diskCluster; };
    reads ? f.FailReadsWhere(p) : f.FailWritesWhere(p);
  }
  std::string OneClusterFile() {
    // Writes exactly one cluster of 'q' bytes, so the cluster write has a full cluster of data to
    // take.
    ib::WriteWholeFile(pc_ + "/c.bin", std::string(size_t(form1test::kClusterBytes), 'q'));
    return pc_ + "/c.bin";
  }
  // Appends a pending file record whose chain is only FAT index 40. The record has no folder
  // cluster yet (DirCluster -1), so WriteRecovered must write both the folder entry and the FAT.
  void AddRecovered() {   // a found chain at FAT index 40, pending as \DataFiles\found.rec
    core::DiskRec& d = core::Disk[0];
    core::CheckArraySize(0);
    core::FileRec& f = d.Files[size_t(d.FileCount++)];
    f = core::FileRec{};
    f.Name = "\\DataFiles\\found.rec", f.StartCluster = 40, f.Size = 5000, f.ClusterCount = 1;
    f.DirCluster = -1, f.Recovered = true, f.EntryType = core::AttrRecording;
    d.FAT[40] = {-1, 0};
  }
  // Created during Fail so the window's load runs before the faults start. It is kept until Run
  // clicks Scan.
  std::unique_ptr<tools::Form5> scan;
  std::string said;   // the defragmenter's status line 1

  // The disk shown could not be read in full in this run: it takes no write.
  static void TakesNoWrite(T&, F&) { core::ReadIncomplete[size_t(core::DriveSlot(core::DiskId[0]))] = true; }
  // Every write fails as the device fails it, with `error`.
  static std::function<void(T&, F&)> DeviceFails(int error) {
    // The fault layer reports `error` as its reason, and every write after that fails.
    return [error](T&, F& f) { f.FailWith(error), f.FailWritesAfter(0); };
  }
  // The PC's film.ts copied into \DataFiles\ through the transfer buffer.
  void CopyFromThePc() {
    form->SelectDirectory(0, "\\DataFiles\\");
    form->LV1[1]->SetChecked(KeyOf(1, "film.ts"), true);
    mainwindow::DoCopy(1, false);
  }
};

const std::string kEio = "Input/output error";
// Most write failures wrap the I/O error in this phrase.
const std::string kWriteEio = "(writing the cluster failed (" + kEio + "))";
const std::string kNoWrite = "the disk could not be read in full in this run and takes no write";

TEST_P(FailedTransferTest, NamesWhatFailedAndWhyAndChangesNothingElse) {
  const Transfer& row = GetParam();
  ib::DiskImage image = form1test::StandardImage();
  ib::FileSpec split;   // a recording the defragmenter moves
  // Chain {57, 55} runs backwards, so the defragmenter has a cluster to move, which is what the
  // defragmenter cases exercise.
  split.Path = "\\DataFiles\\split.rec", split.Size = 2 * form1test::kClusterBytes - 100, split.Chain = {57, 55};
  image.AddFile(split);
  StandardPanes(image);
  Flags() |= core::FlagWriteMode | core::FlagSide0Writable;
  const std::string disk = row.Checker ? pc_ + "/checked.img" : DrivePath(1);
  // Cases of the check program work on their own image file under the PC folder. SessionPrefix and
  // InitTopf set that image up for the checker.
  if (row.Checker) {
    form1test::StandardImage().Write(disk);
    checker::SessionPrefix = "run - ";
    checker::InitTopf(disk);
  }
  std::set<uint32_t> mayChange;
  for (const std::string& folder : row.MayChange) mayChange.insert(Disk(folder));
  // The whole disk is kept so that every cluster outside MayChange can be compared afterwards.
  const std::string before = ib::ReadWholeFile(disk);
  core::InvalidateSideCache(0);
  tools::DefragHooks status;
  status.SetStatus = [this](int line, const std::string& text) { said += line == 1 ? text : ""; };
  const tools::DefragHooks hooks = tools::SetDefragHooks(status);
  {
    faults::SectorFaults f;
    row.Fail(*this, f);
    if (!row.OnStatusLine) script.ExpectMsgBox(row.Told(*this), ui::Answer::OK);
    row.Run(*this);
  }
  tools::SetDefragHooks(hooks);
  EXPECT_TRUE(script.AllAnswered());
  EXPECT_TRUE(!row.OnStatusLine || said.find(row.Told(*this)) != std::string::npos) << said;
  // The checker state is reset before the image file is read back.
  if (row.Checker) checker::ResetDiskState();
  const std::string after = ib::ReadWholeFile(disk);
  ASSERT_EQ(after.size(), before.size());
  // Compares cluster by cluster. Any cluster not in MayChange must match its bytes from before the
  // run.
  for (size_t at = 0; at < after.size(); at += form1test::kClusterBytes)
    EXPECT_TRUE(mayChange.count(uint32_t(at / form1test::kClusterBytes)) ||
                after.compare(at, form1test::kClusterBytes, before, at, form1test::kClusterBytes) == 0)
        << "disk cluster " << at / form1test::kClusterBytes;
  // A read that failed must not leave a cluster file on the PC.
  EXPECT_NE(access((pc_ + "/Cluster_000041.bin").c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(
    BothPrograms, FailedTransferTest,
    ::testing::Values(
        Transfer{"Read Cluster", false, [](T& t, F& f) { T::On(f, true, t.Disk("\\DataFiles\\good.rec")); },
                 [](T& t) { commands::ReadClusterToFile(t.Start("\\DataFiles\\good.rec"), t.pc_ + "/Cluster_000041.bin"); },
                 [](T& t) {
                   return "Cluster " + std::to_string(t.Start("\\DataFiles\\good.rec")) + " could not be read (" +
                          kEio + "). No file has been written.";
                 }},
        Transfer{"Write Cluster", false, [](T& t, F& f) { T::On(f, false, t.Disk("\\DataFiles\\good.rec")); },
                 [](T& t) { commands::WriteClusterFromFile(t.Start("\\DataFiles\\good.rec"), t.OneClusterFile()); },
                 [](T& t) { return "Writing cluster " + std::to_string(t.Start("\\DataFiles\\good.rec")) + " failed (" + kEio + ")."; }},
        Transfer{"Import FAT", false, [](T& t, F& f) { commands::ExportClusterChain(t.pc_ + "/fat.txt"), T::On(f, false, 0); },
                 [](T& t) { commands::ImportClusterChain(t.pc_ + "/fat.txt"); },
                 [](T&) { return "The FAT could not be written to the disk " + kWriteEio + ". Nothing has been changed."; }},
        Transfer{"Write Recovered", false, [](T& t, F& f) { t.AddRecovered(), T::On(f, false, 0); },
                 [](T&) { commands::WriteRecovered(); },
                 [](T&) { return "The FAT could not be written to the disk " + kWriteEio + "."; }},
        Transfer{"Write Recovered, the FAT freed again", false,
                 [](T& t, F& f) {
                   t.AddRecovered();
                   // Fails writes to the \DataFiles folder cluster and every system-cluster write
                   // after the first. WriteRecovered shows two messages: the first is expected
                   // here and the second through Told. The first system write succeeds, so
                   // MayChange lists "0".
                   f.FailWritesWhere([n = 0, folder = t.Disk("\\DataFiles")](uint32_t s, int32_t) mutable {
                     return s / 2068 == folder || (s == 0 && n++ >= 1);
                   });
                   t.script.ExpectMsgBox("could not be written " + kWriteEio, ui::Answer::OK);
                 },
                 [](T&) { commands::WriteRecovered(); },
                 [](T&) { return "The FAT could not be written to the disk " + kWriteEio + "."; }, {"0"}},
        Transfer{"Edit File Date", false, [](T& t, F& f) { T::On(f, false, t.Disk("\\DataFiles")); },
                 [](T& t) {
                   commands::DateWindow(t.form.get()).SetFileDate(0, t.Index("\\DataFiles\\good.rec"));
                   commands::DateWindow(t.form.get()).Command1_Click(0);
                 },
                 [](T&) { return "The date of \\DataFiles\\good.rec could not be written " + kWriteEio + "."; }},
        Transfer{"Erase, the folder unreadable", false, [](T& t, F& f) { T::On(f, true, t.Disk("\\DataFiles")); },
                 [](T& t) { core::FSEraseFile(0, t.Index("\\DataFiles\\good.rec"), true); },
                 [](T&) {
                   return "The folder holding \"\\DataFiles\\good.rec\" could not be read (reading the cluster failed (" +
                          kEio + ")); nothing was erased.";
                 }},
        Transfer{"Erase, the folder size not written", false, [](T& t, F& f) { T::On(f, false, t.Disk("\\DataFiles")); },
                 [](T& t) {
                   // Clears the folder sizes, erases the file inside \DataFiles\Sub, then
                   // recalculates. The folder's size write meets the fault while Sub, the root and
                   // the system cluster may still change.
                   core::FSRecalculateDirSizes(0, core::kDirSizesClear, 0);
                   core::FSEraseFile(0, t.Index("\\DataFiles\\Sub\\inner.ts"), true);
                   core::FSRecalculateDirSizes(0, core::kDirSizesRun, 0);
                 },
                 [](T&) { return "The size of the folder \"\\DataFiles\\Sub\" could not be written to the disk " + kWriteEio + "."; },
                 {"\\DataFiles\\Sub", "\\", "0"}},   // the erase, and the sizes above the folder
        Transfer{"Scan", false,   // opening the window stores the FAT's CRC as its backup
                 [](T& t, F& f) { t.scan = std::make_unique<tools::Form5>(), t.scan->Form_Load(), T::On(f, true, 51); },
                 [](T& t) { t.scan->Command1_Click(); },
                 [](T&) { return "Cluster 50 could not be read (" + kEio + "). The scan stopped there"; }, {"0"}},
        Transfer{"Add REC Header", false, [](T& t, F& f) { T::On(f, true, t.Disk("\\DataFiles\\bare.rec")); },
                 [](T& t) {
                   t.form->SelectDirectory(0, "\\DataFiles\\");
                   t.form->LV1[0]->SetChecked(t.KeyOf(0, "bare.rec"), true);
                   t.form->Menu_Disk_AddREC_Click();
                 },
                 [](T&) { return "read or written:\r\n\\DataFiles\\bare.rec (reading the cluster failed (" + kEio + "))"; }},
        Transfer{"Save System Clusters", false,   // sector 5 of the system cluster
                 [](T&, F& f) { f.FailReadsWhere([](uint32_t s, int32_t n) { return s <= 5 && 5 < s + uint32_t(n); }); },
                 [](T& t) { core::SaveTopfSystemClusters(0, t.pc_ + "/dump.scc"); },
                 [](T&) { return "the system cluster could not be read (" + kEio + ")."; }},
        Transfer{"Rename", false, [](T& t, F& f) { T::On(f, false, t.Disk("\\DataFiles")); },
                 [](T& t) { transfer::FSRenameFile(0, t.Index("\\DataFiles\\good.rec"), "new.rec"); },
                 [](T&) { return "\"\\DataFiles\\good.rec\" could not be written " + kWriteEio + "; it was not renamed."; }},
        Transfer{"New Folder", false, [](T& t, F& f) { T::On(f, true, t.Disk("\\DataFiles")); },
                 [](T&) { transfer::FSCreateDir(0, "\\DataFiles\\New"); },
                 [](T&) { return "\"\\DataFiles\" could not be read (reading the cluster failed (" + kEio + "))."; }},
        Transfer{"Read Cluster of the check program", true, [](T&, F& f) { T::On(f, true, 42); },
                 [](T&) { checker::ReadClusterToFile(41); },
                 [](T&) { return "Cluster 41 could not be read (" + kEio + "). No file has been written."; }},
        Transfer{"Write Cluster of the check program", true, [](T&, F& f) { T::On(f, false, 42); },
                 [](T& t) { EXPECT_FALSE(checker::WriteClusterFromFile(41, t.OneClusterFile())); },
                 [](T&) { return "Writing cluster 41 failed (" + kEio + ")."; }},
        // Every way a cluster is written, on a disk that takes no write and
        // on a device that fails with a reason of its own.
        Transfer{"Rename on a disk that takes no write", false, T::TakesNoWrite,
                 [](T& t) { transfer::FSRenameFile(0, t.Index("\\DataFiles\\good.rec"), "new.rec"); },
                 [](T&) { return "\"\\DataFiles\\good.rec\" could not be written (" + kNoWrite + "); it was not renamed."; }},
        Transfer{"Rename on a read-only device", false, T::DeviceFails(EROFS),
                 [](T& t) { transfer::FSRenameFile(0, t.Index("\\DataFiles\\good.rec"), "new.rec"); },
                 [](T&) { return "could not be written (writing the cluster failed (Read-only file system)); it was not"; }},
        Transfer{"Copy from the PC onto a disk that takes no write", false, T::TakesNoWrite,
                 [](T& t) { t.CopyFromThePc(); },
                 [](T&) { return "film.ts: writing the copy failed (" + kNoWrite + "); not copied"; }},
        Transfer{"Copy from the PC onto a full device", false, T::DeviceFails(ENOSPC),
                 [](T& t) { t.CopyFromThePc(); },
                 [](T&) { return "film.ts: writing the copy failed (No space left on device); not copied"; }},
        Transfer{"Defragmenter's move on a disk that takes no write", false, T::TakesNoWrite,
                 [](T&) { EXPECT_EQ(tools::DefragmentDisk(0), tools::DefragOutcome::Emergency); },
                 [](T&) { return "--- Couldn't copy cluster 57! Exiting defrag! \\DataFiles\\split.rec: " + kNoWrite; }, {}, true},
        Transfer{"Defragmenter's move on a device whose file grew too large", false, T::DeviceFails(EFBIG),
                 [](T&) { EXPECT_EQ(tools::DefragmentDisk(0), tools::DefragOutcome::Emergency); },
                 [](T&) { return "\\DataFiles\\split.rec: writing the cluster failed (File too large)"; }, {}, true},
        Transfer{"Clearing free space on a disk that takes no write", false, T::TakesNoWrite,
                 [](T&) { tools::ClearFree(0); },
                 [](T&) { return " could not be cleared, the first is cluster 10! " + kNoWrite; }, {}, true},
        Transfer{"Clearing free space through a closed descriptor", false, T::DeviceFails(EBADF),
                 [](T&) { tools::ClearFree(0); },
                 [](T&) { return " could not be cleared, the first is cluster 10! writing the cluster failed (Bad file descriptor)"; }, {}, true}));

}  // namespace

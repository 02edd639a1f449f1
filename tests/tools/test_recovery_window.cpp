// The recovery window: its start states, the scan with its state file, stop
// and resume, refusal of damaged state files, the Match button, and a click
// while a close waits.
#include "tests/tools/recovery_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <sys/stat.h>

#include <algorithm>

#include "core/cluster_io.h"
#include "core/disk_io.h"
#include "platform/platform.h"
#include "tests/support/sector_faults.h"
#include "tools/found_clusters.h"
#include "tools/recovery_window.h"
#include "transfer/countdown_window.h"

namespace recoverytest {
namespace {

// The fixture builds the scene, calls Lose on LostA.rec and LostB.rec and loads disk 0 before
// every test, so each test starts with those two recordings' clusters waiting to be found by a
// scan.
class RecoveryWindowTest : public RecoveryTest {
 protected:
  void SetUp() override {
    RecoveryTest::SetUp();
    BuildScene();
    Lose("\\DataFiles\\LostA.rec");
    Lose("\\DataFiles\\LostB.rec");
    ASSERT_TRUE(OpenAndLoad());
  }
  // Reads a key from the Recovery section of the state file; in these tests State "0", "1" and "2"
  // show a scan not started, stopped and finished, and NextCluster the first cluster still to
  // read.
  std::string Ini(const std::string& key) {
    return core::INIGetString(tools::SearchStateFile(), "Recovery", key);
  }
  // Writes straight into the state file so a test can plant damaged or past-the-end values before
  // Form_Load reads them.
  void SetIni(const std::string& key, const std::string& value) {
    core::INISetString(tools::SearchStateFile(), "Recovery", key, value);
  }
  // True when stat succeeds, that is when the path exists; used to see which state files a load
  // deletes.
  static bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }
  // Counts clusters in the half-open range [from, to) whose FAT Next is 0; the tests expect one
  // sector read call per such cluster, so this predicts SectorReadCalls, e.g. FreeClustersFrom(0,
  // Last() + 1) for a whole scan.
  int32_t FreeClustersFrom(int32_t from, int32_t to) const {
    int32_t n = 0;
    for (int32_t c = from; c < to; ++c)
      if (core::Disk[0].FAT[size_t(c)].Next == 0) ++n;
    return n;
  }
  // Last() + 1 is the NextCluster value a finished scan leaves behind.
  int32_t Last() const { return core::Disk[0].LastCluster; }
};

// A first load writes State 0 and NextCluster 0 and offers only Scan; Match (Command2) stays
// disabled until a scan has finished.
TEST_F(RecoveryWindowTest, FirstOpenOffersAScan) {
  tools::Form5 w;
  w.Form_Load();
  EXPECT_EQ(w.windowTitle().toStdString(), "Topfield Zyphonel - File Recovery");
  EXPECT_EQ(Ini("NextCluster"), "0");
  EXPECT_EQ(Ini("State"), "0");
  EXPECT_TRUE(w.Command1->isEnabled());
  EXPECT_EQ(w.Command1->text().toStdString(), "Scan");
  EXPECT_FALSE(w.Command2->isEnabled());
  EXPECT_EQ(w.Combo1->currentText().toStdString(), "Normal");
  EXPECT_EQ(w.Combo2->currentText().toStdString(), "do nothing");
  EXPECT_EQ(w.Combo2->count(), 3);
  EXPECT_TRUE(w.Check1->isEnabled());
  EXPECT_NE(w.findChild<QPushButton*>("Command1"), nullptr);
}

TEST_F(RecoveryWindowTest, AFullScanFindsTheLostClustersAndFinishes) {
  const int64_t writesBefore = int64_t(core::SectorWriteCalls);
  {
    tools::Form5 w;
    w.Form_Load();
    // Counted after Form_Load so that only the scan's disk writes are measured.
    const int64_t writesAfterLoad = int64_t(core::SectorWriteCalls);
    w.Command1_Click();
    EXPECT_EQ(int64_t(core::SectorWriteCalls), writesAfterLoad);   // the scan only reads
    EXPECT_EQ(Ini("State"), "2");
    // One past the highest cluster: every cluster was visited.
    EXPECT_EQ(Ini("NextCluster"), std::to_string(Last() + 1));
    EXPECT_EQ(w.Command1->text().toStdString(), "Search");
    EXPECT_FALSE(w.Command1->isEnabled());
    EXPECT_TRUE(w.Command2->isEnabled());
    EXPECT_EQ(w.Label1[2]->text().toStdString(), "Ready: 8 stream clusters found");
  }
  (void)writesBefore;
  // Each found cluster appears as a six-digit zero-padded number between spaces, e.g. 20 becomes "
  // 000020 ", and the list holds one newline-ended line per find, eight in all.
  const std::string list = ib::ReadWholeFile(tools::SearchListFile());
  for (int c : {20, 35, 22, 41, 23, 30, 31, 32})
    EXPECT_NE(list.find(" " + std::string(6 - std::to_string(c).size(), '0') + std::to_string(c) +
                        " "),
              std::string::npos)
        << c;
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 8);
  EXPECT_NE(list.find(" 000020 T ------"), std::string::npos);

  // Opened again: only matching is offered.
  tools::Form5 again;
  // A second window reads State 2 and enables only Match.
  again.Form_Load();
  EXPECT_FALSE(again.Command1->isEnabled());
  EXPECT_TRUE(again.Command2->isEnabled());
}

TEST_F(RecoveryWindowTest, AStoppedScanContinuesWhereItStopped) {
  SteppingClock(4);   // every cluster passes the 3-second display point
  int32_t firstReads = 0;
  {
    tools::Form5 w;
    w.Form_Load();
    const uint64_t base = core::SectorReadCalls;
    bool clicked = false;
    // The hook runs on every DoEvents call inside the scan; after 25 sector reads since the load
    // it clicks Command1, which reads "Cancel" while scanning, so the stop arrives from inside the
    // scan loop; clicked keeps it from clicking twice.
    script.SetDoEventsHook([&](bool) {
      if (!clicked && core::SectorReadCalls - base >= 25) {
        clicked = true;
        w.Command1->click();   // "Cancel"
      }
    });
    w.Command1_Click();
    // Cleared before the lambda's captured w and clicked go out of scope.
    script.SetDoEventsHook(nullptr);
    firstReads = int32_t(core::SectorReadCalls - base);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(Ini("State"), "1");
    EXPECT_FALSE(w.Command1->isEnabled());
    EXPECT_FALSE(w.Command2->isEnabled());
  }
  // The stop takes effect before any further read, so exactly 25 clusters were read.
  EXPECT_EQ(firstReads, 25);
  // NextCluster points at a free cluster not yet read, so a resume starts exactly there, skipping
  // none and reading none twice.
  const int32_t next = std::stoi(Ini("NextCluster"));
  // Every free cluster before NextCluster was read, none after it.
  EXPECT_EQ(FreeClustersFrom(0, next), firstReads);
  EXPECT_EQ(core::Disk[0].FAT[size_t(next)].Next, 0);

  tools::Form5 w2;
  w2.Form_Load();
  EXPECT_EQ(w2.Command1->text().toStdString(), "Continue Scan");
  EXPECT_TRUE(w2.Command1->isEnabled());
  const uint64_t base2 = core::SectorReadCalls;
  w2.Command1_Click();
  // The resume reads only the free clusters from next up to the last one.
  EXPECT_EQ(int32_t(core::SectorReadCalls - base2), FreeClustersFrom(next, Last() + 1));
  EXPECT_EQ(Ini("State"), "2");
  const std::string list = ib::ReadWholeFile(tools::SearchListFile());
  // Still eight lines after both runs: the first run's finds are kept and not repeated.
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 8);
}

TEST_F(RecoveryWindowTest, ClosingDuringAScanStopsItFirst) {
  SteppingClock(4);
  // WA_DeleteOnClose makes close() schedule deletion; the QPointer turns null once the window is
  // deleted.
  auto* w = new tools::Form5;
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->Form_Load();
  w->show();
  QPointer<tools::Form5> alive(w);
  int calls = 0;
  script.SetDoEventsHook([&](bool) {
    // On the fifth DoEvents call the window is closed in the middle of the scan.
    if (++calls == 5 && alive) alive->close();
  });
  w->Command1_Click();
  script.SetDoEventsHook(nullptr);
  EXPECT_EQ(Ini("State"), "1");
  ASSERT_TRUE(alive);   // still there until the event loop runs
  // Deletion happens only when posted events are delivered; the second call flushes the
  // DeferredDelete, after which alive is null.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(alive);
}

TEST_F(RecoveryWindowTest, DamagedNextClusterIsRefused) {
  // Each value has trailing text, a sign, a decimal point or an exponent, or is a number the scan
  // refuses; the refusal message quotes it, no sector is read, and the state file and ScanRunning
  // stay as they were.
  for (const std::string bad : {"12x", "-5", "99999", "7.5", "1e3"}) {
    SCOPED_TRACE(bad);
    // An empty search list, so only NextCluster can cause the refusal.
    ib::WriteWholeFile(tools::SearchListFile(), "");
    SetIni("State", "1");
    SetIni("NextCluster", bad);
    tools::Form5 w;
    w.Form_Load();
    const uint64_t base = core::SectorReadCalls;
    script.ExpectMsgBox("is damaged or does not belong to this disk (NextCluster = \"" + bad,
                        ui::Answer::OK);
    w.Command1_Click();
    EXPECT_TRUE(script.AllAnswered());
    EXPECT_EQ(core::SectorReadCalls, base);
    EXPECT_EQ(Ini("NextCluster"), bad);
    EXPECT_EQ(Ini("State"), "1");
    EXPECT_FALSE(w.ScanRunning);
  }
}

TEST_F(RecoveryWindowTest, DamagedSearchListIsRefusedAndKept) {
  // A search list line the scan refuses; the test checks that it is kept byte for byte and that no
  // sector is read.
  const std::string damaged = "0100 000000000064-000000000000 0000zz   ------\r\n";
  ib::WriteWholeFile(tools::SearchListFile(), damaged);
  SetIni("State", "1");
  SetIni("NextCluster", "5");
  tools::Form5 w;
  w.Form_Load();
  const uint64_t base = core::SectorReadCalls;
  script.ExpectMsgBox("The search list", ui::Answer::OK);
  w.Command1_Click();
  EXPECT_TRUE(script.AllAnswered());
  EXPECT_EQ(core::SectorReadCalls, base);
  EXPECT_EQ(ib::ReadWholeFile(tools::SearchListFile()), damaged);
  EXPECT_EQ(Ini("NextCluster"), "5");
  EXPECT_FALSE(w.ScanRunning);
}

// A cluster that cannot be read stops the scan with its number, a disk that
// is gone ends the program; either way the state stays resumable, and
// Continue (the disk back) finds every lost cluster the scan can read.
TEST_F(RecoveryWindowTest, AReadFailureStopsResumably) {
  // The first sector of cluster 22, taking cluster c to start at sector (c + 1) * 2068.
  const uint32_t bad = (22 + 1) * 2068;   // LostA's third cluster
  for (const bool gone : {false, true}) {   // gone: the bad cluster on and sector 0 fail
    SCOPED_TRACE(gone);
    ::unlink(tools::SearchListFile().c_str()), ::unlink(tools::SearchStateFile().c_str());
    {
      tools::Form5 w;
      w.Form_Load();
      faults::SectorFaults f;
      // Reads fail at that sector; when gone, also at every later sector and at sector 0, which
      // the program reports as a lost drive.
      f.FailReadsWhere([&](uint32_t s, int32_t) { return s == bad || (gone && (s > bad || s == 0)); });
      script.ExpectMsgBox(gone ? "has lost the link to the hard drive!" : "Cluster 22 could not be read (Input/output error).", ui::Answer::OK);
      // When gone, the message ends the program by throwing ui::ProgramEnded, so ScanRunning is
      // reset by hand before the window is destroyed.
      try {
        w.Command1_Click();
        // Without gone the scan stops offering "Continue Scan" with Match disabled, hence the
        // appended '0'.
        EXPECT_EQ(w.Command1->text().toStdString() + char('0' + w.Command2->isEnabled()), "Continue Scan0");
      } catch (const ui::ProgramEnded&) {
        w.ScanRunning = false;
      }
      EXPECT_EQ(script.EndedWith().has_value(), gone);
      EXPECT_TRUE(script.AllAnswered());
      // A bad cluster is stepped over, so NextCluster is 23; a lost drive leaves 22 so that
      // cluster is tried again.
      EXPECT_EQ(Ini("State") + " " + Ini("NextCluster"), gone ? "1 22" : "1 23");
    }
    tools::Form5 w;
    w.Form_Load();
    w.Command1_Click();   // "Continue Scan"
    const std::string list = ib::ReadWholeFile(tools::SearchListFile());
    // Resumed without faults: the gone pass reads cluster 22 again and finds all eight, the other
    // pass skipped it and finds seven.
    EXPECT_EQ(Ini("State") + " " + std::to_string(std::count(list.begin(), list.end(), '\n')), gone ? "2 8" : "2 7");
  }
}

TEST_F(RecoveryWindowTest, StartPastTheLastClusterReadsNothing) {
  ib::WriteWholeFile(tools::SearchListFile(), "");
  SetIni("State", "1");
  // NextCluster is already past the last cluster, so the resume reads nothing yet still marks the
  // scan finished.
  SetIni("NextCluster", std::to_string(Last() + 1));
  tools::Form5 w;
  w.Form_Load();
  const uint64_t base = core::SectorReadCalls;
  w.Command1_Click();
  EXPECT_EQ(core::SectorReadCalls, base);
  EXPECT_EQ(Ini("State"), "2");
  EXPECT_EQ(Ini("NextCluster"), std::to_string(Last() + 1));
}

// A Recovered entry in disk 0's list makes the load disable both buttons.
TEST_F(RecoveryWindowTest, PendingRecoveredEntriesBlockBothButtons) {
  core::DiskRec& d = core::Disk[0];
  core::CheckArraySize(0);
  d.Files[size_t(d.FileCount)].Name = "\\DataFiles\\Recovered_0001.rec";
  d.Files[size_t(d.FileCount)].Recovered = true;
  d.FileCount += 1;
  tools::Form5 w;
  w.Form_Load();
  EXPECT_FALSE(w.Command1->isEnabled());
  EXPECT_FALSE(w.Command2->isEnabled());
}

// State files carry the CRC id in their names; when BackupCrcId differs from CrcId the load asks
// about reuse: Yes adopts DEADBEEF as CrcId and resumes its State 1, No deletes every DEADBEEF_
// file and sets BackupCrcId to CrcId.
TEST_F(RecoveryWindowTest, ChangedDiskOffersTheOldResults) {
  const std::string app = Folder() + "/";
  core::Disk[0].BackupCrcId = "DEADBEEF";
  ib::WriteWholeFile(app + "DEADBEEF_Search.ini", "[Recovery]\nNextCluster=7\nState=1\n");
  ib::WriteWholeFile(app + "DEADBEEF_Search.txt", "");
  {
    script.ExpectMsgBox("The disk has been modified! Reuse the old search results?",
                        ui::Answer::Yes, ui::ScriptedUi::Match::Exact);
    tools::Form5 w;
    w.Form_Load();
    EXPECT_EQ(core::Disk[0].CrcId, "DEADBEEF");
    EXPECT_EQ(w.Command1->text().toStdString(), "Continue Scan");
  }
  // Answered No: the old files go, the others stay.
  ASSERT_TRUE(OpenAndLoad());
  core::Disk[0].BackupCrcId = "DEADBEEF";
  ib::WriteWholeFile(app + "DEADBEEF_Match.txt", "x");
  ib::WriteWholeFile(app + "OTHERCRC_Search.ini", "x");
  script.ExpectMsgBox("The disk has been modified!", ui::Answer::No);
  tools::Form5 w;
  w.Form_Load();
  EXPECT_FALSE(Exists(app + "DEADBEEF_Search.ini"));
  EXPECT_FALSE(Exists(app + "DEADBEEF_Search.txt"));
  EXPECT_FALSE(Exists(app + "DEADBEEF_Match.txt"));
  EXPECT_TRUE(Exists(app + "OTHERCRC_Search.ini"));
  EXPECT_EQ(core::Disk[0].BackupCrcId, core::Disk[0].CrcId);
  EXPECT_TRUE(script.AllAnswered());
}

// A full scan first; then Match in a second window rebuilds the recordings, writes the match list
// file and hides the window.
TEST_F(RecoveryWindowTest, MatchButtonRebuildsAndCloses) {
  {
    tools::Form5 w;
    w.Form_Load();
    w.Command1_Click();
  }
  tools::Form5 w;
  w.Form_Load();
  w.show();
  script.ExpectMsgBox("recordings rebuilt", ui::Answer::OK);
  w.Command2_Click();
  EXPECT_TRUE(script.AllAnswered());
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(Exists(tools::MatchListFile()));
  int pending = 0;
  for (int i = 0; i < core::Disk[0].FileCount; ++i)
    if (core::Disk[0].Files[size_t(i)].Recovered) ++pending;
  // Two pending Recovered entries; the second one's chain is clusters 30, 31 and 32.
  EXPECT_EQ(pending, 2);
  EXPECT_EQ(ChainOf(Find("\\DataFiles\\Recovered_0002.rec")->StartCluster),
            (std::vector<int32_t>{30, 31, 32}));
}

// A close during the after-scan countdown waits for the scan, then comes
// from the event loop: a Match click that lands before it starts nothing.
TEST_F(RecoveryWindowTest, MatchBeforeAPendingCloseStartsNothing) {
  // Hibernate calls this stub, which returns true, instead of the platform; the old handler is
  // kept in power and put back afterwards.
  const auto power = platform::SetPowerHandler([](platform::PowerAction) { return true; });
  // Interval 0 lets the countdown run without waiting; 10 is set again afterwards.
  transfer::SetCountdownTickInterval(0);
  auto* w = new tools::Form5;
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->Form_Load();
  w->show();
  const QPointer<tools::Form5> alive(w);
  w->Combo2->setCurrentIndex(1);   // hibernate
  // The window is closed as soon as a countdown window exists, during the after-scan countdown.
  script.SetDoEventsHook([&](bool) {
    if (transfer::CountdownWindow() && alive) alive->close();
  });
  w->Command1_Click();
  script.SetDoEventsHook(nullptr);
  transfer::SetCountdownTickInterval(10);
  platform::SetPowerHandler(power);
  // The close waited for the scan, so the window still lives and the scan has finished.
  ASSERT_TRUE(alive);
  ASSERT_TRUE(w->Command2->isEnabled());   // the scan finished
  // Match clicked while the close is pending starts nothing, so no match list file appears.
  w->Command2->click();
  EXPECT_FALSE(Exists(tools::MatchListFile()));
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(alive);
}

}  // namespace
}  // namespace recoverytest

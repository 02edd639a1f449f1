// Check step 5: FAT repair passes and the lost-chain recovery; damaged
// images never crash or hang the seven steps.
#include <random>

#include "tests/checker/step_fixture.h"

namespace steptest {
namespace {

// Fixture: a.rec fills clusters 10, 11 and 12 exactly, in both FATs.
class FatStep : public StepTest {
 protected:
  void SetUp() override {
    StepTest::SetUp();
    model_ = std::make_unique<ib::DiskImage>(SmallSpec());
    ib::FileSpec a;
    a.Path = "\\DataFiles\\a.rec";
    a.Size = 3 * kClusterBytes;
    a.Chain = {10, 11, 12};
    model_->AddFile(a);
  }
  void OpenModel() { Open(*model_); }
  // Steps 4 and 5 as the driver runs them.
  void Scan() {
    checker::fsck_04_ScanDirectories();
    ClearLines();
  }
  std::vector<std::string> StepLines() {
    auto lines = Lines();
    return lines;
  }
  // Reads entry i from FAT1 (table 1) or FAT2 (table 2).
  uint32_t Fat(uint32_t i, int table = 1) { return Image().FatEntry(i, table); }
  std::unique_ptr<ib::DiskImage> model_;
};

TEST_F(FatStep, SoundTablesGiveOkAndNoWrite) {
  OpenModel();
  Scan();
  checker::fsck_05_FAT();
  EXPECT_EQ(Lines(), (std::vector<std::string>{L("OK:", "FAT")}));
  EXPECT_FALSE(Written(-1));
}

TEST_F(FatStep, InvalidPointersAreRemovedPerTable) {
  OpenModel();
  // The last two arguments choose the tables to write: entries 30 and 31 are damaged in FAT1 only
  // and 32 in FAT2 only, giving the counts 2 and 1.
  Image().SetFatEntry(30, 3, true, false);
  Image().SetFatEntry(31, uint32_t(model_->LastCluster()) + 5, true, false);
  Image().SetFatEntry(32, 4, false, true);
  Scan();
  checker::fsck_05_FAT();
  EXPECT_EQ(Lines(), (std::vector<std::string>{L("Fixed:", "FAT: removed 2 invalid pointers from FAT1"),
                                               L("Fixed:", "FAT: removed 1 invalid pointer from FAT2")}));
  for (uint32_t i : {30u, 31u, 32u}) {
    // After the step 0xFFFFFF marks a free cluster and 0xFFFFFE the end of a chain, as a.rec's
    // last cluster 12 shows.
    EXPECT_EQ(Fat(i, 1), 0xFFFFFFu) << i;
    EXPECT_EQ(Fat(i, 2), 0xFFFFFFu) << i;
  }
  EXPECT_EQ(Fat(12, 1), 0xFFFFFEu);
  std::string findings;
  EXPECT_TRUE(MainFsck(&findings)) << findings;
}

TEST_F(FatStep, ChainEndingInAFreeClusterKeepsItAsItsLast) {
  OpenModel();
  // Cluster 12 becomes free in FAT1 while 11 still links to it. The step marks 12 as the end again
  // rather than cutting the chain at 11.
  Image().SetFatEntry(12, 0xFFFFFF, true, false);
  Scan();
  checker::fsck_05_FAT();
  EXPECT_EQ(Lines(), (std::vector<std::string>{L("Fixed:", "FAT: terminated 1 broken chain in FAT1")}));
  EXPECT_EQ(Fat(12, 1), 0xFFFFFEu);
  EXPECT_EQ(Fat(11, 1), 12u);
}

TEST_F(FatStep, LongerChainIsCopiedIntoTheOtherTable) {
  OpenModel();
  // FAT1 keeps 10-11-12 but FAT2 stops at 11, so the longer FAT1 chain is copied and FAT2's entry
  // 11 becomes 12.
  Image().SetFatEntry(11, 0xFFFFFE, false, true);   // FAT2 ends early
  Scan();
  checker::fsck_05_FAT();
  EXPECT_EQ(Lines(), (std::vector<std::string>{L("Fixed:", "FAT: synchronized 1 entry")}));
  EXPECT_EQ(Fat(11, 2), 12u);
  EXPECT_EQ(Fat(12, 2), 0xFFFFFEu);
  EXPECT_TRUE(Written(-1));
  std::string findings;
  EXPECT_TRUE(MainFsck(&findings)) << findings;
}

TEST_F(FatStep, EqualLengthsCopyFromFat2AndTheLeftoverIsRecovered) {
  OpenModel();
  // Both chains are three long, FAT1 10-11-12 and FAT2 10-11-13, so FAT2's wins. This leaves
  // FAT1's cluster 12 unclaimed, and it is recovered as a one-cluster file.
  Image().SetFatEntry(11, 13, false, true);   // FAT2: 10 11 13
  Image().SetFatEntry(13, 0xFFFFFE, false, true);
  Image().SetFatEntry(12, 0xFFFFFF, false, true);
  Scan();
  checker::fsck_05_FAT();
  EXPECT_EQ(Lines(), (std::vector<std::string>{L("Fixed:", "FAT: synchronized 1 entry"),
                                               L("Info:", "Files - Created File LostCluster0001.rec (1.0 MB)")}));
  EXPECT_EQ(Fat(11, 1), 13u);
  EXPECT_EQ(Fat(13, 1), 0xFFFFFEu);
  // Cluster 12 of FAT1 became a one-cluster file, marked in both tables.
  EXPECT_EQ(Fat(12, 1), 0xFFFFFEu);
  EXPECT_EQ(Fat(12, 2), 0xFFFFFEu);
  const int slot = model_->Entry("\\DataFiles\\a.rec").Slot + 1;
  const auto e = ib::DecodeEntry(Image().ReadSlot(2, slot).data());
  EXPECT_EQ(e.Attribute, 0xD1);
  EXPECT_EQ(e.StartCluster, 12u);
  EXPECT_EQ(e.ClusterCount, 1u);
  EXPECT_EQ(e.Name, "LostCluster0001.rec");
  EXPECT_EQ(e.Mjd, ib::MjdOf(2010, 6, 15));
  EXPECT_EQ(e.Hour, 12);
}

TEST_F(FatStep, UnclaimedChainRunningIntoAClaimedOneIsCutAndRecovered) {
  OpenModel();
  // Chain 20-21 belongs to no entry and runs into a.rec at 11. It is cut at 21 in both tables and
  // recovered as a two-cluster file, leaving a.rec's link 11->12 alone.
  Image().SetFatEntry(20, 21);
  Image().SetFatEntry(21, 11);   // crosslinked into a.rec
  Scan();
  checker::fsck_05_FAT();
  EXPECT_EQ(Lines(), (std::vector<std::string>{L("Fixed:", "FAT - terminated 1 crosslinked chain in FAT1"),
                                               L("Fixed:", "FAT - terminated 1 crosslinked chain in FAT2"),
                                               L("Info:", "Files - Created File LostCluster0001.rec (2.0 MB)")}));
  EXPECT_EQ(Fat(21, 1), 0xFFFFFEu);
  EXPECT_EQ(Fat(21, 2), 0xFFFFFEu);
  EXPECT_EQ(Fat(11, 1), 12u);
  ASSERT_EQ(checker::FoundEntryCount, 5);
  // The recovered file is appended after the four records the scan found.
  const auto& r = checker::FoundEntries[4];
  EXPECT_EQ(r.Name, "\\DataFiles\\LostCluster0001.rec");
  EXPECT_EQ(r.StartCluster, 20);
  EXPECT_EQ(r.ClusterCount, 2);
  EXPECT_EQ(r.DirCluster, 2);
  // The repaired disk passes the main program's check once step 6 and 7 ran.
  checker::fsck_06_FATSubDirsXCheck();
  checker::fsck_07_SuperBlockDependencies();
  std::string findings;
  EXPECT_TRUE(MainFsck(&findings)) << findings;
}

TEST_F(FatStep, LostChainsComeBackLongestFirstLowerIndexOnTies) {
  // Chains added as 40-41, 30-31 and 35-37 come back as 35 (three clusters), then 30 and 40; the
  // two-cluster chains go in order of lower start cluster. Recovery lines are Info, so OK still
  // follows.
  model_->AddLostChain({40, 41});
  model_->AddLostChain({30, 31});
  model_->AddLostChain({35, 36, 37});
  OpenModel();
  Scan();
  checker::fsck_05_FAT();
  EXPECT_EQ(Lines(), (std::vector<std::string>{L("Info:", "Files - Created File LostCluster0001.rec (3.0 MB)"),
                                               L("Info:", "Files - Created File LostCluster0002.rec (2.0 MB)"),
                                               L("Info:", "Files - Created File LostCluster0003.rec (2.0 MB)"),
                                               L("OK:", "FAT")}));
  EXPECT_EQ(checker::FoundEntries[4].StartCluster, 35);
  EXPECT_EQ(checker::FoundEntries[5].StartCluster, 30);
  EXPECT_EQ(checker::FoundEntries[6].StartCluster, 40);
  // A second check of the same run goes on with the numbers.
  model_->AddLostChain({50});
  Image().SetFatEntry(50, 0xFFFFFE);
  ClearLines();
  Scan();
  checker::fsck_05_FAT();
  EXPECT_EQ(Lines(), (std::vector<std::string>{L("Info:", "Files - Created File LostCluster0004.rec (1.0 MB)"),
                                               L("OK:", "FAT")}));
}

TEST_F(FatStep, AStraddlingEntryOfAZeroedSectorIsNoFileOfFreeClusters) {
  // FAT1's first sector zeroed: entry 170, whose last byte lies in the next
  // sector, reads as a link to 255, which FAT2 (like 170) has free.
  ib::DiskImage model(SmallSpec(300));
  Open(model);
  // With three-byte entries, entry 170 starts at byte 510. Two of its bytes are zeroed and the
  // third is 0xFF from the untouched next sector, so it reads as 255.
  Image().WriteView(ib::kFat1Offset, std::vector<uint8_t>(512, 0));
  ASSERT_EQ(Fat(170, 1), 255u);
  Scan();
  checker::fsck_05_FAT();
  EXPECT_TRUE(HasLine(L("Fixed:", "FAT: removed 1 chain from FAT1 that FAT2 has free, where FAT1 is damaged"))) << AllLines();
  EXPECT_EQ(AllLines().find("Created File"), std::string::npos) << AllLines();
  // The bogus link is cleared in FAT1 rather than recovered as a lost file, leaving both clusters
  // free.
  for (uint32_t i : {170u, 255u}) EXPECT_EQ(Fat(i, 1), 0xFFFFFFu) << i;
}

TEST_F(FatStep, CircularChainIsCutWhereItClosesAndNothingIsFreed) {
  OpenModel();
  // The loop is cut at 12, the link that closes it, and 12 is made the end in both tables. 10 and
  // 11 keep their links, so a.rec stays whole.
  Image().SetFatEntry(12, 10);   // 10 -> 11 -> 12 -> 10
  Scan();
  checker::fsck_05_FAT();
  EXPECT_EQ(Lines(), (std::vector<std::string>{L("Fixed:", "FAT: terminated 1 circular chain in FAT1"),
                                               L("Fixed:", "FAT: terminated 1 circular chain in FAT2")}));
  EXPECT_EQ(Fat(10, 1), 11u);
  EXPECT_EQ(Fat(11, 1), 12u);
  EXPECT_EQ(Fat(12, 1), 0xFFFFFEu);
  EXPECT_EQ(Fat(12, 2), 0xFFFFFEu);
  std::string findings;
  EXPECT_TRUE(MainFsck(&findings)) << findings;
}

TEST_F(FatStep, LostDirectoryIsRecoveredBeforeItsContentsAndRestartsTheSteps) {
  // \DataFiles\Old at 15 holds b.rec on clusters 16-19. Its entry is then blanked, so step 5 finds
  // the folder as a lost chain.
  model_->AddFolder("\\DataFiles\\Old", 15);
  ib::FileSpec inside;
  inside.Path = "\\DataFiles\\Old\\b.rec";
  inside.Size = 4 * kClusterBytes;
  inside.Chain = {16, 17, 18, 19};
  model_->AddFile(inside);
  OpenModel();
  const int slot = model_->Entry("\\DataFiles\\Old").Slot;
  Image().WriteSlot(2, slot, std::vector<uint8_t>(128, 0xFF));   // the folder's entry is gone
  RunAllSteps();
  EXPECT_TRUE(HasLine(L("Info:", "Files - the lost cluster check has recovered a subdirectory. This requires to restart "
                                 "all tests.")))
      << AllLines();
  // A line of 80 dashes separates the restarted run of the steps.
  EXPECT_TRUE(HasLine(L("", std::string(80, '-'))));
  // Its file is found again inside it, not recovered a second time.
  EXPECT_FALSE(HasLine(L("Info:", "Files - Created File LostCluster0002.rec (4.0 MB)"))) << AllLines();
  bool found = false;
  for (int32_t k = 0; k < checker::FoundEntryCount; ++k)
    found = found || checker::FoundEntries[size_t(k)].Name == "\\DataFiles\\LostDirectory0001\\b.rec";
  EXPECT_TRUE(found) << AllLines();
  std::string findings;
  EXPECT_TRUE(MainFsck(&findings)) << findings << AllLines();
}

TEST_F(FatStep, UnreadableSystemClusterStopsTheStep) {
  OpenModel();
  Scan();
  // The drive file is cut to 4096 bytes after the scan, so step 5's read of the system cluster
  // fails; it prints only the error and writes nothing.
  ASSERT_EQ(::truncate(DrivePath().c_str(), 4096), 0);
  checker::fsck_05_FAT();
  EXPECT_EQ(Lines(), (std::vector<std::string>{L("Error:", "FAT - Couldn't read the system cluster (Input/output error)")}));
  EXPECT_FALSE(Written(-1));
}

TEST_F(FatStep, DamagedImagesNeverCrashOrHang) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    // The checker keeps its state in globals, so each seed resets them and reallocates the
    // found-entries table first.
    checker::ResetCheckerState();
    checker::ResetFatTables();
    checker::AllocateFoundEntries();
    ib::DiskImage model(SmallSpec());
    model.AddFolder(ib::FolderSpec{"\\DataFiles\\Films", {}, 14});
    for (int f = 0; f < 4; ++f) {
      ib::FileSpec file;
      file.Path = "\\DataFiles\\Films\\f" + std::to_string(f) + ".rec";
      file.Size = uint64_t(f + 1) * kClusterBytes;
      model.AddFile(file);
    }
    model.AddLostChain({50, 52, 51});
    Open(model);
    std::mt19937 rng(seed);
    for (int k = 0; k < 60; ++k) {
      // Sixty random edits to entries 0-63: an in-range link, an end marker, any 24-bit value or
      // free. Each edit goes into a random choice of the two tables.
      const uint32_t i = rng() % 64;
      const uint32_t pick = rng() % 4;
      const uint32_t v = pick == 0 ? rng() % 64 : pick == 1 ? 0xFFFFFE : pick == 2 ? rng() : 0xFFFFFF;
      Image().SetFatEntry(i, v & 0xFFFFFF, rng() % 2, rng() % 2);
    }
    for (uint32_t folder : {0u, 2u, 14u}) {
      auto view = Image().ReadClusterView(folder + 1);
      for (int k = 0; k < 40; ++k) view[rng() % 2048] = uint8_t(rng());
      Image().WriteClusterView(folder + 1, view);
    }
    // The only demand is that all steps finish and print something.
    RunAllSteps();
    EXPECT_FALSE(Lines().empty());
    checker::ResetDiskState();
  }
}

}  // namespace
}  // namespace steptest

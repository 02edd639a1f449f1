// Check step 4: the directory walk, its repairs and the found-entries table.
#include "tests/checker/step_fixture.h"
#include "tests/support/sector_faults.h"

namespace steptest {
namespace {

// Builds a 128-byte slot. The attribute goes at byte 0, a big-endian MJD date at bytes 1-2, hour
// 10 at byte 3, the big-endian start cluster at byte 8 and the cluster count at byte 12. The name
// bytes go in from byte 20 and every other byte stays zero.
std::vector<uint8_t> MakeEntry(uint8_t attribute, uint32_t start, uint32_t count, const std::string& name) {
  std::vector<uint8_t> e(128, 0);
  e[0] = attribute;
  ib::PutBE16(&e[1], ib::MjdOf(2008, 3, 4));
  e[3] = 10;
  ib::PutBE32(&e[8], start);
  ib::PutBE32(&e[12], count);
  std::memcpy(&e[20], name.data(), name.size());
  return e;
}

// Fixture tree: \Zeta at cluster 10 holds z.rec (cluster 25), and \DataFiles\Films sits at cluster
// 12. \DataFiles\a.rec spans clusters 20-22, and its size stops 1000 bytes short of three full
// clusters, yet it is still expected to count as 3 clusters.
class DirScan : public StepTest {
 protected:
  void SetUp() override {
    StepTest::SetUp();
    model_ = std::make_unique<ib::DiskImage>(SmallSpec());
    model_->AddFolder("\\Zeta", 10);
    model_->AddFolder("\\DataFiles\\Films", 12);
    ib::FileSpec a;
    a.Path = "\\DataFiles\\a.rec";
    a.Size = 3 * kClusterBytes - 1000;
    a.Chain = {20, 21, 22};
    model_->AddFile(a);
    ib::FileSpec z;
    z.Path = "\\Zeta\\z.rec";
    z.Size = 700;
    z.Chain = {25};
    model_->AddFile(z);
  }
  // Writes the model onto the test drive; tests edit the image only after this call, so their
  // damage is not overwritten.
  void OpenModel() { Open(*model_); }
  // Linear search of the checker's global found-entries table up to FoundEntryCount; the pointer
  // aims into that table, so it is only meaningful until the table is refilled.
  const checker::FoundEntry* Record(const std::string& name) const {
    for (int32_t k = 0; k < checker::FoundEntryCount; ++k)
      if (checker::FoundEntries[size_t(k)].Name == name) return &checker::FoundEntries[size_t(k)];
    return nullptr;
  }
  // Index into the same table, or -1 when the name is absent.
  int Position(const std::string& name) const {
    for (int32_t k = 0; k < checker::FoundEntryCount; ++k)
      if (checker::FoundEntries[size_t(k)].Name == name) return k;
    return -1;
  }
  std::unique_ptr<ib::DiskImage> model_;
};

TEST_F(DirScan, SoundTreeIsRecordedInWalkOrder) {
  OpenModel();
  checker::fsck_04_ScanDirectories();
  EXPECT_EQ(Lines(), (std::vector<std::string>{L("OK:", "Subdirectory Scan")}));
  EXPECT_FALSE(checker::DirScanIncomplete);
  ASSERT_EQ(checker::FoundEntryCount, 7);
  // Pending folders are taken in text order: "10 \Zeta\" before "2 \DataFiles\".
  EXPECT_LT(Position("\\Zeta\\z.rec"), Position("\\DataFiles\\a.rec"));
  EXPECT_LT(Position("\\Zeta\\"), Position("\\Zeta\\z.rec"));
  const auto* a = Record("\\DataFiles\\a.rec");
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(a->IsDir);
  EXPECT_EQ(a->StartCluster, 20);
  EXPECT_EQ(a->ClusterCount, 3);
  EXPECT_EQ(a->Size, double(3 * kClusterBytes - 1000));
  EXPECT_EQ(a->DirCluster, 2);
  EXPECT_EQ(a->Slot, model_->Entry("\\DataFiles\\a.rec").Slot);
  EXPECT_EQ(a->ParentCluster, 0);
  const auto* films = Record("\\DataFiles\\Films\\");
  ASSERT_NE(films, nullptr);
  EXPECT_TRUE(films->IsDir);
  EXPECT_EQ(films->StartCluster, 12);
  EXPECT_EQ(films->ClusterCount, 1);
  EXPECT_EQ(films->Size, 0);
  EXPECT_EQ(films->ParentCluster, 0);
  const auto* recycle = Record("\\__RECYCLE__\\");
  ASSERT_NE(recycle, nullptr);
  EXPECT_EQ(recycle->StartCluster, 1);
  EXPECT_FALSE(Written(2));
}

TEST_F(DirScan, MissingDotAndDotDotSlotsAreRecreated) {
  OpenModel();
  // The "." slot's FreeBytes is read before the damage, so the rebuilt "." can be checked to carry
  // the same value.
  const uint32_t end = ib::DecodeEntry(Image().ReadSlot(12, 0).data()).FreeBytes;
  EditSlot(12, 0, [](std::vector<uint8_t>& s) { s[0] = 0x00; });
  EditSlot(10, 1, [](std::vector<uint8_t>& s) { s[0] = 0x55; });
  checker::fsck_04_ScanDirectories();
  EXPECT_TRUE(HasLine(L("Fixed:", "Files - Attribute of slot 0 of directory '\\DataFiles\\Films\\': recreated '.' directory")))
      << AllLines();
  EXPECT_TRUE(HasLine(L("Fixed:", "Files - Attribute of slot 1 of directory '\\Zeta\\': recreated '..' directory")));
  // Any repair line replaces the OK line for the step.
  EXPECT_FALSE(HasLine(L("OK:", "Subdirectory Scan")));
  auto dot = ib::DecodeEntry(Image().ReadSlot(12, 0).data());
  EXPECT_EQ(dot.Attribute, 0xF1);
  EXPECT_EQ(dot.StartCluster, 12u);
  EXPECT_EQ(dot.ClusterCount, 1u);
  EXPECT_EQ(dot.FreeBytes, end);   // the folder keeps its end
  EXPECT_EQ(dot.Name, ".");
  auto dotdot = ib::DecodeEntry(Image().ReadSlot(10, 1).data());
  EXPECT_EQ(dotdot.Attribute, 0xF0);
  EXPECT_EQ(dotdot.StartCluster, 0u);   // \Zeta's entry lies in the root
  EXPECT_EQ(dotdot.Name, "..");
  EXPECT_TRUE(Written(12));
  EXPECT_TRUE(Written(10));
}

TEST_F(DirScan, DotDotPointsAtTheFolderHoldingTheDirectorysEntry) {
  OpenModel();
  EditSlot(12, 1, [](std::vector<uint8_t>& s) { s[0] = 0x00; });
  checker::fsck_04_ScanDirectories();
  EXPECT_EQ(ib::DecodeEntry(Image().ReadSlot(12, 1).data()).StartCluster, 2u);
}

// The slot right after a.rec gets attribute 0x00. It must come back as all 0xFF bytes, the pattern
// these tests treat as an unused slot, with one Fixed line and no OK line.
TEST_F(DirScan, InvalidSlotsBecomeUnused) {
  OpenModel();
  const int slot = model_->Entry("\\DataFiles\\a.rec").Slot + 1;
  Image().WriteSlot(2, slot, MakeEntry(0x00, 0, 0, "zero"));
  checker::fsck_04_ScanDirectories();
  EXPECT_EQ(Lines(), (std::vector<std::string>{L("Fixed:", "Files - Attribute of slot " + std::to_string(slot) +
                                                              " of directory '\\DataFiles\\' is invalid: set slot to unused")}));
  EXPECT_EQ(Image().ReadSlot(2, slot), std::vector<uint8_t>(128, 0xFF));
}

// The fixed current time is 2010-06-15 hour 12. Dates before 2003-01-01 hour 0 are replaced, and
// so is 2010-06-17 hour 13, while hour 11 that day is kept. The future cutoff thus lies between 47
// and 49 hours after now. All-zero and all-0xFF date bytes are left as they are.
TEST_F(DirScan, ImpossibleDatesAreReplacedByNow) {
  OpenModel();
  struct Case { const char* name; int slot; std::vector<uint8_t> date; bool replaced; };
  std::vector<Case> cases;
  // Five date bytes: big-endian MJD, the hour, then two zero bytes.
  auto date = [](int y, int m, int d, int hh) {
    std::vector<uint8_t> b(5, 0);
    ib::PutBE16(&b[0], ib::MjdOf(y, m, d));
    b[2] = uint8_t(hh);
    return b;
  };
  cases.push_back({"old.rec", 10, date(2002, 12, 31, 23), true});
  cases.push_back({"new.rec", 11, date(2003, 1, 1, 0), false});
  cases.push_back({"zero.rec", 12, std::vector<uint8_t>(5, 0x00), false});
  cases.push_back({"ones.rec", 13, std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x07}, false});
  cases.push_back({"future.rec", 14, date(2010, 6, 17, 13), true});
  cases.push_back({"soon.rec", 15, date(2010, 6, 17, 11), false});
  for (const auto& c : cases) {
    auto e = MakeEntry(0xD1, 25, 1, c.name);
    // Overwrites bytes 1-5, the 2008-03-04 hour-10 date that MakeEntry put there.
    std::copy(c.date.begin(), c.date.end(), e.begin() + 1);
    PlantEntry(10, c.slot, e);
  }
  checker::fsck_04_ScanDirectories();
  // Replaced slots must hold exactly these bytes, including the two zero bytes after the hour.
  const auto now = date(2010, 6, 15, 12);
  for (const auto& c : cases) {
    const std::string line = L("Fixed:", std::string("Files - Date/Time of \\Zeta\\") + c.name + ": set to actual date/time");
    EXPECT_EQ(HasLine(line), c.replaced) << c.name;
    const auto slot = Image().ReadSlot(10, c.slot);
    const std::vector<uint8_t> stored(slot.begin() + 1, slot.begin() + 6);
    EXPECT_EQ(stored, c.replaced ? now : c.date) << c.name;
  }
}

// Cluster 0x20000 cannot be walked. The entry is still recorded with that start cluster, and since
// a Skipped line is no repair, the OK line still follows.
TEST_F(DirScan, DirectoryEntryWithAnInvalidPointerIsRecordedButNotWalked) {
  OpenModel();
  PlantEntry(2, 10, MakeEntry(0xF2, 0x20000, 1, "Bad"));
  checker::fsck_04_ScanDirectories();
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         L("Skipped:", "Scan structure for subdirectories: \\DataFiles\\Bad contains an invalid pointer (this "
                                       "will be fixed later)"),
                         L("OK:", "Subdirectory Scan")}));
  const auto* bad = Record("\\DataFiles\\Bad\\");
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->StartCluster, 0x20000);
  EXPECT_FALSE(checker::DirScanIncomplete);
}

// Step 4 only reports the pointer past the last cluster. The later steps then run (the scan is
// complete), and step 6 clears the whole slot to 0xFF.
TEST_F(DirScan, PointerPastTheLastClusterIsInvalidAndTheLaterStepsRun) {
  OpenModel();
  const uint32_t beyond = uint32_t(model_->LastCluster()) + 3;
  PlantEntry(2, 10, MakeEntry(0xF2, beyond, 1, "Gone"));
  checker::fsck_04_ScanDirectories();
  EXPECT_TRUE(HasLine(L("Skipped:", "Scan structure for subdirectories: \\DataFiles\\Gone contains an invalid pointer "
                                    "(this will be fixed later)")))
      << AllLines();
  EXPECT_FALSE(checker::DirScanIncomplete);
  checker::fsck_05_FAT();
  checker::fsck_06_FATSubDirsXCheck();
  EXPECT_TRUE(HasLine(L("Fixed:", "Files - Invalid cluster pointer in directory entry \\DataFiles\\Gone\\': Removed")))
      << AllLines();
  EXPECT_EQ(Image().ReadSlot(2, 10), std::vector<uint8_t>(128, 0xFF));
}

// Cluster n is read from sector (n+1)*kSpc, the same offset of one seen in ReadClusterView(folder
// + 1). Failing reads at 13*kSpc therefore makes cluster 12, \DataFiles\Films, unreadable, and the
// Info line names cluster 12.
TEST_F(DirScan, UnreadableDirectoryMakesTheLaterStepsSkip) {
  OpenModel();
  faults::SectorFaults f;
  f.FailReadsWhere([](uint32_t first, int32_t) { return first == 13 * kSpc; });   // \DataFiles\Films
  checker::fsck_04_ScanDirectories();
  EXPECT_TRUE(HasLine(L("Info:", "Scan structure for subdirectories: couldn't find cluster 12 (Input/output error)"))) << AllLines();
  EXPECT_TRUE(checker::DirScanIncomplete);
  // Once DirScanIncomplete is set, steps 5, 6 and 7 each print one Skipped line, and nothing is
  // written.
  ClearLines();
  checker::fsck_05_FAT();
  checker::fsck_06_FATSubDirsXCheck();
  checker::fsck_07_SuperBlockDependencies();
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         L("Skipped:", "Fixing the FAT structures doesn't make sense without the full directory data."),
                         L("Skipped:", "Fixing the subdirectory structures doesn't make sense without the full directory data."),
                         L("Skipped:", "Fixing the superblock dependencies doesn't make sense without the full directory data.")}));
  EXPECT_FALSE(Written(-1));
}

// Back points at cluster 2, an ancestor of its folder, and Self points at 10, its own folder. Both
// would make the walk loop, so the slots are emptied to 0xFF and Back is never recorded.
TEST_F(DirScan, EntryLeadingBackIntoItsOwnPathIsRemoved) {
  OpenModel();
  PlantEntry(12, 5, MakeEntry(0xF2, 2, 1, "Back"));   // \DataFiles\Films\Back -> \DataFiles
  PlantEntry(10, 5, MakeEntry(0xF2, 10, 1, "Self"));  // \Zeta\Self -> \Zeta
  checker::fsck_04_ScanDirectories();
  EXPECT_TRUE(HasLine(L("Fixed:", "Files - Directory entry '\\DataFiles\\Films\\Back\\' leads back to '\\DataFiles\\': removed")))
      << AllLines();
  EXPECT_TRUE(HasLine(L("Fixed:", "Files - Directory entry '\\Zeta\\Self\\' leads back to '\\Zeta\\': removed")));
  EXPECT_EQ(Record("\\DataFiles\\Films\\Back\\"), nullptr);
  EXPECT_EQ(Image().ReadSlot(12, 5), std::vector<uint8_t>(128, 0xFF));
  EXPECT_EQ(Image().ReadSlot(10, 5), std::vector<uint8_t>(128, 0xFF));
  EXPECT_FALSE(checker::DirScanIncomplete);
}

TEST_F(DirScan, RecordingBehindADirectoryEntryIsLeftUntouched) {
  OpenModel();
  // View 21 is the data of cluster 20, a.rec's first cluster, which Fake points at.
  const auto before = Image().ReadClusterView(21);
  PlantEntry(2, 10, MakeEntry(0xF2, 20, 1, "Fake"));   // a.rec's first cluster
  checker::fsck_04_ScanDirectories();
  EXPECT_TRUE(HasLine(L("Skipped:", "Scan structure for subdirectories: \\DataFiles\\Fake contains an invalid pointer "
                                    "(this will be fixed later)")))
      << AllLines();
  EXPECT_FALSE(checker::DirScanIncomplete);
  const auto* fake = Record("\\DataFiles\\Fake\\");
  ASSERT_NE(fake, nullptr);
  // The cluster is judged to be no directory, so the entry is flagged for a later step and the
  // recording is neither rebuilt nor written.
  EXPECT_TRUE(fake->InvalidPointer);
  EXPECT_EQ(Image().ReadClusterView(21), before);
  EXPECT_FALSE(Written(20));
}

TEST_F(DirScan, OverwrittenStandardFolderIsRebuiltOnlyWhereNoChainRunsIntoIt) {
  // Only a chain running into its cluster keeps it (in this order: an undo copy tells a write).
  for (const char* link : {"into", "onward", "none"}) {
    SCOPED_TRACE(link);
    const bool kept = link[0] == 'i';
    // Each pass opens the model again before damaging the image.
    OpenModel();
    auto data = Image().ReadClusterView(3);
    std::memcpy(data.data(), "TFrc\x50\0", 6);
    Image().WriteClusterView(3, data);
    if (kept) Image().SetFatEntry(40, 2);
    if (link[0] == 'o') Image().SetFatEntry(2, 40);
    checker::fsck_04_ScanDirectories();
    EXPECT_EQ(Written(2), !kept) << AllLines();
    EXPECT_EQ(Image().ReadClusterView(3) == data, kept);
    EXPECT_EQ(Record("\\DataFiles\\")->InvalidPointer, kept);
    // Slot 2 is the first slot after "." and "..".
    if (!kept) EXPECT_EQ(Image().ReadSlot(2, 2)[0], 0xFF);   // an empty folder: what it held comes back as lost chains
  }
}

// Calls IsDirectoryCluster directly on the checker's global ClusterBuffer, with no drive opened.
TEST_F(DirScan, DirectoryIsKnownByItsSlotsNotByItsDotEntries) {
  // A folder cluster changed four ways: a recording header or transport-
  // stream packets never make a directory, even with ".." in place; zeros
  // are none; a folder whose "." and ".." are both damaged still is one.
  const auto folder = model_->FolderClusterView("\\Zeta");
  struct Case { const char* what; std::function<void(std::vector<uint8_t>&)> change; bool directory; };
  const std::vector<Case> cases = {
      {"header", [](std::vector<uint8_t>& v) { std::memcpy(v.data(), "TFrc\x50\0", 6); }, false},
      {"packets", [](std::vector<uint8_t>& v) { for (size_t k = 0; k < 10; ++k) v[100 + 188 * k] = 0x47; }, false},
      {"zeros", [](std::vector<uint8_t>& v) { std::fill(v.begin(), v.end(), 0); }, false},
      {"dots", [](std::vector<uint8_t>& v) { v[0] = v[128] = 0x00; }, true}};
  // IsDirectoryCluster reads SectorsPerCluster, so it must be set before the loop.
  checker::SectorsPerCluster = kSpc;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts again from an unchanged copy, so the changes don't add up.
    checker::ClusterBuffer = folder;
    c.change(checker::ClusterBuffer);
    EXPECT_EQ(checker::IsDirectoryCluster(), c.directory);
  }
}

// Two folders at clusters 30 and 31 get every slot from 2 up to kSpc*4-1 filled with a file entry.
// The table fills at kMaxFoundEntries, the rest are dropped, and the scan is marked incomplete.
TEST_F(DirScan, MoreEntriesThanTheTableHoldsMakeTheScanIncomplete) {
  ib::DiskImage model(SmallSpec());
  model.AddFolder(ib::FolderSpec{"\\DataFiles\\A", {}, 30});
  model.AddFolder(ib::FolderSpec{"\\DataFiles\\B", {}, 31});
  Open(model);
  for (uint32_t folder : {30u, 31u}) {
    auto view = Image().ReadClusterView(folder + 1);
    for (int s = 2; s < int(kSpc * 4); ++s) {
      auto e = MakeEntry(0xD0, 40, 1, "f" + std::to_string(s));
      // Slot s starts at byte s*128, since a cluster of kSpc sectors holds kSpc*4 slots.
      std::copy(e.begin(), e.end(), view.begin() + s * 128);
    }
    ib::PutBE32(&view[16], 0);   // every slot in sight
    Image().WriteClusterView(folder + 1, view);
  }
  checker::fsck_04_ScanDirectories();
  EXPECT_EQ(checker::FoundEntryCount, checker::kMaxFoundEntries);
  EXPECT_TRUE(checker::DirScanIncomplete);
  EXPECT_TRUE(HasLine(L("Error:", "Scan structure for subdirectories: more than 10001 entries; the rest could not be "
                                  "recorded")))
      << Lines().size();
}

}  // namespace
}  // namespace steptest

// Check steps 2 and 3: the root directory copy in the system cluster and the
// root directory cluster.
#include <unistd.h>

#include "tests/checker/step_fixture.h"

namespace steptest {
namespace {

class RootSteps : public StepTest {
 protected:
  void SetUp() override {
    StepTest::SetUp();
    ib::DiskImage model(SmallSpec());
    ib::FileSpec f;
    f.Path = "\\DataFiles\\a.rec";
    f.Size = 2 * kClusterBytes;
    model.AddFile(f);
    Open(model);
  }
  // RootCopy is the 512 bytes at offset 1024 of the system cluster, which is the root directory
  // copy that step 2 checks. RootHead is the first 512 bytes of the root cluster, which starts at
  // byte kClusterBytes. Each view holds four 128-byte slots, and slot k begins at byte k × 128.
  std::vector<uint8_t> RootCopy() { return Image().ReadView(1024, 512); }
  std::vector<uint8_t> RootHead() { return Image().ReadView(kClusterBytes, 512); }
  // Step 2 must run before step 3. Step 3 compares the root cluster with the copy as step 2 left
  // it. So a copy that step 2 has just restored counts as sound, and a sound copy can be used to
  // restore the root.
  void RunBoth() {
    checker::fsck_02_RootDir();
    checker::fsck_03_Cluster0Root();
  }
};

// Written(-1) is true only after step 2 rewrites the copy, and Written(0) only after step 3
// rewrites the root cluster, as the next tests show. A sound disk must leave both false.
TEST_F(RootSteps, BothCopiesSoundGiveTwoOkLinesAndNoWrite) {
  RunBoth();
  EXPECT_EQ(Lines(), (std::vector<std::string>{L("OK:", "Superblock - Root Directory"),
                                               L("OK:", "Cluster 0 - Root Directory")}));
  EXPECT_FALSE(Written(-1));
  EXPECT_FALSE(Written(0));
}

TEST_F(RootSteps, BrokenCopyIsTakenFromTheRootCluster) {
  auto copy = RootCopy();
  // Byte 256 is the first byte of slot 2, the attribute byte that DecodeEntry reads at offset 0 of
  // a slot. Zeroing it makes the copy differ from a valid root.
  copy[256] = 0x00;   // DataFiles slot of the copy
  Image().WriteView(1024, copy);
  RunBoth();
  EXPECT_EQ(Lines(), (std::vector<std::string>{L("Fixed:", "Superblock - Root Directory copied from cluster 0"),
                                               L("OK:", "Cluster 0 - Root Directory")}));
  // Step 2 takes the whole 512-byte head of the root cluster, so afterwards the copy matches it
  // byte for byte. Only the system cluster is written.
  EXPECT_EQ(RootCopy(), RootHead());
  EXPECT_TRUE(Written(-1));
  EXPECT_FALSE(Written(0));
  std::string findings;
  // After the repair, a full check run finds nothing more.
  EXPECT_TRUE(MainFsck(&findings)) << findings;
}

TEST_F(RootSteps, BrokenRootClusterIsTakenFromTheCopy) {
  const auto copy = RootCopy();
  auto head = RootHead();
  // Byte 128 is slot 1's attribute. The copy still holds the right value, so step 2 reports OK and
  // step 3 restores the root from it.
  head[128] = 0xF2;   // __RECYCLE__ is 0xF3
  Image().WriteView(kClusterBytes, head);
  RunBoth();
  EXPECT_EQ(Lines(), (std::vector<std::string>{L("OK:", "Superblock - Root Directory"),
                                               L("Fixed:", "Root Directory - entries copied from superblock")}));
  EXPECT_EQ(RootHead(), copy);
  EXPECT_TRUE(Written(0));
}

// Both places are broken: the copy's slot 0 attribute is zeroed and the root's slot 3 attribute
// (byte 384 = 3 × 128) gets 0xD1. Neither can serve as a source, so step 2 rebuilds the standard
// slots and step 3 then copies them into the root.
TEST_F(RootSteps, BothBrokenRebuildsTheStandardSlotsInBothPlaces) {
  auto copy = RootCopy();
  copy[0] = 0;
  Image().WriteView(1024, copy);
  auto head = RootHead();
  head[384] = 0xD1;
  Image().WriteView(kClusterBytes, head);
  RunBoth();
  EXPECT_EQ(Lines(), (std::vector<std::string>{L("Fixed:", "Superblock - Root Directory reconstructed"),
                                               L("Fixed:", "Root Directory - entries copied from superblock")}));
  const auto rebuilt = RootCopy();
  // The rebuilt root equals the rebuilt copy except bytes 16 to 19 of slot 0, which keep what the
  // root cluster held before. Step 7 treats those bytes as slot 0's FreeBytes field.
  auto kept = rebuilt;   // the root keeps its own end
  std::copy(head.begin() + 16, head.begin() + 20, kept.begin() + 16);
  EXPECT_EQ(RootHead(), kept);
  // Expected contents of each rebuilt slot: attribute, start cluster, cluster count and name, plus
  // the raw bytes at offsets 124 and 1 of the slot.
  struct Want { uint8_t attr; uint32_t start, count; const char* name; uint8_t b124; uint8_t pad; };
  const Want want[4] = {{0xF1, 0, 1, "__ROOT__", 0x31, 0xFF},
                        {0xF3, 1, 1, "__RECYCLE__", 0xBA, 0xFF},
                        {0xF2, 2, 1, "DataFiles", 0x44, 0x00},
                        {0xF2, 3, 2, "ProgramFiles", 0x1C, 0x00}};
  for (int k = 0; k < 4; ++k) {
    const auto e = ib::DecodeEntry(&rebuilt[size_t(k) * 128]);
    EXPECT_EQ(e.Attribute, want[k].attr) << k;
    EXPECT_EQ(e.StartCluster, want[k].start) << k;
    EXPECT_EQ(e.ClusterCount, want[k].count) << k;
    // Every rebuilt slot gets the same FreeBytes, kClusterBytes − 256, whatever its cluster count.
    EXPECT_EQ(e.FreeBytes, uint32_t(kClusterBytes - 256)) << k;
    EXPECT_EQ(e.Name, want[k].name) << k;
    EXPECT_EQ(rebuilt[size_t(k) * 128 + 124], want[k].b124) << k;
    // Byte 1 is written by no rebuild step. It keeps 0xFF in slots 0 and 1 and 0x00 in slots 2 and
    // 3.
    EXPECT_EQ(rebuilt[size_t(k) * 128 + 1], want[k].pad) << k;   // untouched bytes: the padding
  }
}

TEST_F(RootSteps, LaterRootSlotsWithInvalidAttributesAreErased) {
  std::vector<uint8_t> zero(128, 0);
  // An all-zero slot after the standard ones counts as valid and must survive untouched.
  Image().WriteSlot(0, 5, zero);   // 0x00 is allowed here
  std::vector<uint8_t> recycle(128, 0x11);
  // Slot 6 carries attribute 0xF3 with 0x11 filler. Step 3 rejects it there and erases it, which
  // it reports as one Fixed line naming the slot.
  recycle[0] = 0xF3;
  Image().WriteSlot(0, 6, recycle);
  RunBoth();
  EXPECT_EQ(Lines(), (std::vector<std::string>{L("OK:", "Superblock - Root Directory"),
                                               L("Fixed:", "Root Directory - Slot 6: erased invalid entry")}));
  EXPECT_EQ(Image().ReadSlot(0, 5), zero);
  // An erased slot is all 0xFF bytes, not zeros.
  EXPECT_EQ(Image().ReadSlot(0, 6), std::vector<uint8_t>(128, 0xFF));
  // The recording's entry in slot 4 is untouched.
  EXPECT_EQ(ib::DecodeEntry(Image().ReadSlot(0, 2).data()).Name, "DataFiles");
}

TEST_F(RootSteps, UnreadableRootClusterIsReportedAndNotWritten) {
  // Cutting the drive file to one cluster plus 4096 bytes keeps the system cluster readable but
  // makes the root cluster's read fail with EIO.
  ASSERT_EQ(::truncate(DrivePath().c_str(), int64_t(kClusterBytes) + 4096), 0);
  auto copy = RootCopy();
  // The copy is broken too, so step 2 still rebuilds it in the system cluster even though the root
  // cannot be read.
  copy[0] = 0;
  Image().WriteView(1024, copy);
  RunBoth();
  // Step 2 rebuilds the copy in the system cluster; step 3 cannot read the root.
  EXPECT_EQ(Lines(), (std::vector<std::string>{L("Fixed:", "Superblock - Root Directory reconstructed"),
                                               L("Error:", "Root Directory - Couldn't read cluster 0 (Input/output error)")}));
  // When its read fails, step 3 reports an Error line and never writes cluster 0.
  EXPECT_FALSE(Written(0));
}

}  // namespace
}  // namespace steptest

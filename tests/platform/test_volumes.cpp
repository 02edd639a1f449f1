// PC volumes from the mount table.
#include "platform/platform.h"
#include "tests/support/image_builder.h"

#include <gtest/gtest.h>
#include <set>

using namespace platform;

TEST(Volumes, RealFileSystemsOnlyEachMountPointOnce) {
  std::vector<Volume> volumes = ListVolumes();
  ASSERT_FALSE(volumes.empty());
  std::set<std::string> seen;
  bool root = false;
  for (const Volume& v : volumes) {
    // set::insert reports a repeat through .second being false, so a mount point listed twice
    // fails here and is named in the message.
    EXPECT_TRUE(seen.insert(v.MountPoint).second) << v.MountPoint;
    EXPECT_FALSE(v.MountPoint.empty());
    EXPECT_EQ(v.MountPoint[0], '/');
    // Only the root "/" may end with a slash; any longer mount point must not, so "/mnt/usb/"
    // would fail.
    if (v.MountPoint.size() > 1) {
      EXPECT_NE(v.MountPoint.back(), '/');
    }
    for (const char* pseudo : {"proc", "sysfs", "devpts", "devtmpfs", "cgroup", "cgroup2", "mqueue"})
      EXPECT_NE(v.FsName, pseudo) << v.MountPoint;
    // tmpfs is allowed in the list only as the root mount.
    if (v.FsName == "tmpfs") {
      EXPECT_EQ(v.MountPoint, "/");
    }
    EXPECT_NE(v.Type, DriveType::Unknown);
    // The root flag is set once any entry is "/", and the check after the loop requires that at
    // least one entry was.
    root = root || v.MountPoint == "/";
  }
  EXPECT_TRUE(root);
}

// VolumeOf must pick the deepest mount point that contains a fresh temporary directory.
TEST(Volumes, VolumeOfAPathIsTheLongestMountPointAboveIt) {
  imagebuilder::TempDir dir;
  Volume v;
  ASSERT_TRUE(VolumeOf(dir.Path(), v));
  EXPECT_EQ(dir.Path().compare(0, v.MountPoint.size(), v.MountPoint), 0);
  for (const Volume& other : ListVolumes()) {
    const std::string& m = other.MountPoint;
    // Comparing against m plus "/" stops a mount such as /home from counting as above /homework;
    // root is above every path.
    bool above = m == "/" || dir.Path() == m || dir.Path().compare(0, m.size() + 1, m + "/") == 0;
    if (above) {
      EXPECT_LE(m.size(), v.MountPoint.size()) << m;
    }
  }
  Volume root;
  ASSERT_TRUE(VolumeOf("/", root));
  EXPECT_EQ(root.MountPoint, "/");
  EXPECT_GT(root.TotalBytes, 0u);
}

// FUSE types are judged by the subtype after the dot, and a bare "fuseblk" or a non-FAT subtype is
// not limited.
TEST(Volumes, FatFamilyIsFourGigabyteLimited) {
  EXPECT_TRUE(IsFat4GBLimited("vfat"));
  EXPECT_TRUE(IsFat4GBLimited("msdos"));
  EXPECT_FALSE(IsFat4GBLimited("exfat"));
  EXPECT_FALSE(IsFat4GBLimited("ext4"));
  EXPECT_FALSE(IsFat4GBLimited("ntfs3"));
  for (const char* fuse : {"fuse.fusefat", "fuseblk.vfat", "fuse.vfat"}) EXPECT_TRUE(IsFat4GBLimited(fuse));
  for (const char* fuse : {"fuseblk.exfat", "fuse.ntfs", "fuseblk", "fuse.sshfs"}) EXPECT_FALSE(IsFat4GBLimited(fuse));
  // What a FUSE mount without a subtype holds is read off its boot sector.
  imagebuilder::TempDir dir;
  // Each row writes 8 characters at an offset of a zeroed 512-byte sector, may add the 55AA
  // signature in its last two bytes, and names the expected result; the unsigned FAT32 row gives
  // "", while the unsigned exFAT row still gives "exfat".
  const struct { size_t at; const char* text; bool signed55AA; const char* fs; } rows[] = {
      {82, "FAT32   ", true, "vfat"}, {54, "FAT16   ", true, "vfat"}, {82, "FAT32   ", false, ""},
      {3, "EXFAT   ", false, "exfat"}, {3, "NTFS    ", true, "ntfs"}, {3, "EXT4    ", true, ""}};
  for (const auto& row : rows) {
    std::string sector(512, '\0');
    // Every text is exactly 8 characters, so replace overwrites 8 bytes in place and the sector
    // stays 512 bytes long.
    sector.replace(row.at, 8, row.text);
    if (row.signed55AA) sector[510] = '\x55', sector[511] = '\xAA';
    imagebuilder::WriteWholeFile(dir / "boot.img", sector);
    EXPECT_EQ(BootSectorFileSystem(dir / "boot.img"), row.fs) << row.text;
  }
  // A bare type name passed where a path is expected gives an empty result.
  EXPECT_EQ(BootSectorFileSystem("fusefat"), "");
}

/*
 * Probes the physical drives and the PC volumes and fills the probe results that the two side
 * choosers are built from. FSShowDisks first empties every result list. In disk mode it then opens
 * PhysicalDrive0 up to kMaxDrives, reads sector 0 of each and files the drive under the left
 * chooser, the in-use list, the foreign list or the unopened list. In write mode the right chooser
 * starts as a copy of the left one, and PC volumes of drive type 3 or 4 are appended to it. The
 * helpers build a PC volume's entry text and tell recorder sectors apart from other content.
 */
#include "core/disk_probe.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "core/disk_format.h"
#include "core/disk_io.h"
#include "core/disk_model.h"
#include "core/error_handler.h"
#include "core/iodebug.h"
#include "core/pc_helpers.h"
#include "core/smart.h"
#include "platform/platform.h"

namespace core {

namespace {
std::string ProbeHead() { return IODebugHead("FSShowDisks", kIODebugWideName); }
}  // namespace

std::string PCDriveEntryText(const PcDrive& drive) {
  std::string root = drive.Root;
  // Drops one trailing "/" unless the root is just "/": "/home/" becomes "/home", while "/" stays
  // "/".
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  // A network volume (type 4) always gets brackets, even when its label is empty.
  if (drive.DriveType == 4) return root + "  [Network: " + drive.Label + "]";
  // A file system without a label shows no empty brackets.
  if (drive.Label.empty()) return root;
  return root + "  [" + drive.Label + "]";
}

bool CarriesRecorderId(const uint8_t* superblockView) {
  return ReadIdString(superblockView) == kTopfieldId;
}

bool ShowsRecorderSuperblock(const uint8_t* systemView1024) {
  // Either the main or the backup superblock inside the 1024-byte view is enough, and within it
  // either the magic number or the recorder id string.
  for (int32_t base : {kSuperblock, kBackupSuperblock}) {
    const uint8_t* sb = systemView1024 + base;
    if (GetBE32(sb + kSbMagicNumber) == kMagicNumber || CarriesRecorderId(sb)) return true;
  }
  return false;
}

std::string ForeignContentName(const uint8_t* raw, size_t length) {
  auto at = [&](size_t offset, std::string_view text) {
    return offset + text.size() <= length && std::string_view(reinterpret_cast<const char*>(raw) + offset, text.size()) == text;
  };
  // The tests run in this order and the first match wins, so a GPT or ext signature is named
  // before the generic boot-sector test further down; `at` is false when the text would run past
  // `length`.
  if (std::all_of(raw, raw + length, [](uint8_t b) { return b == 0; })) return "only zeros";
  if (length >= 1082 && raw[1080] == 0x53 && raw[1081] == 0xEF) return "an ext2/3/4 file system";
  if (at(0, "XFSB")) return "an XFS file system";
  if (at(0, "LUKS\xBA\xBE")) return "a LUKS encrypted volume";
  if (at(512, "LABELONE")) return "an LVM physical volume";
  if (at(4086, "SWAPSPACE2") || at(4086, "SWAP-SPACE")) return "swap space";
  if (at(512, "EFI PART")) return "a GPT partition table";
  // NTFS, exFAT and FAT are only recognised behind the 0x55 0xAA signature at bytes 510..511; any
  // other sector with that signature is called a partition table.
  if (length >= 512 && raw[510] == 0x55 && raw[511] == 0xAA) {
    if (at(3, "NTFS    ")) return "an NTFS file system";
    if (at(3, "EXFAT   ")) return "an exFAT file system";
    if (at(54, "FAT") || at(82, "FAT32")) return "a FAT file system";
    return "a partition table";
  }
  return "unknown data";
}

void FSShowDisks() {
  ProcScope scope("FSShowDisks");
  ChooserEntries[0].clear();
  ChooserEntries[1].clear();
  InUseRecorderDrives.clear();
  UnopenedDrives.clear();
  ForeignDrives.clear();

  // In file mode no physical drive is probed, so the left chooser stays empty.
  if (!InFileMode()) {
    for (int n = 0; n < platform::kMaxDrives; ++n) {
      const std::string name = "PhysicalDrive" + std::to_string(n);
      const int32_t handle = OpenDisk(name, false);
      if (handle < 1) {
        const int error = platform::LastError();
        AddIODebugLog(ProbeHead() + "failed to opened disk " + name +
                      ", ErrorCode=" + std::to_string(error));
        // No drive of that number (or a reader without a medium) is no
        // disk; any other failure keeps its reason for the user.
        if (error != ENOENT && error != ENXIO && error != ENODEV && error != ENOMEDIUM)
          UnopenedDrives.push_back({n, platform::ResolveDrive(n), error, ""});
        continue;
      }
      AddIODebugLog(ProbeHead() + "successfully opened disk " + name);
      // With one sector per cluster, cluster 0 is the single 512-byte sector 0, which this buffer
      // holds.
      uint8_t sector[512] = {};
      DiskDoor door;
      door.Handle = handle;
      door.SectorsPerCluster = 1;
      // A failed read is kept with error code 0 and the read's own Text as its ReadFailure.
      if (const DoorResult read = ReadCluster(door, 0, sector, WordOrder::View)) {
        AddIODebugLog(ProbeHead() + "successfully read sector 0");
        if (CarriesRecorderId(sector)) {
          AddIODebugLog(ProbeHead() + "recognized that drive as a Topfield 5000 drive");
          if (platform::DriveInUse(name)) {
            AddIODebugLog(ProbeHead() + "left out " + name + ": in use");
            InUseRecorderDrives.push_back(n);
          } else {
            // The DiskId is -n, so drive 0 gives 0 and drive 3 gives -3, as the DiskId <= 0
            // recorder convention needs.
            ChooserEntries[0].push_back(
                {"Topfield Disk, Drive " + std::to_string(n) + SmartLabelSuffix(handle), -n});
          }
        } else {
          ForeignDrives.push_back(n);
        }
      } else {
        AddIODebugLog(ProbeHead() + "failed to read sector 0, ErrorCode=" +
                      std::to_string(platform::LastError()));
        UnopenedDrives.push_back({n, platform::ResolveDrive(n), 0, read.Text});
      }
      // Reached after either outcome of the read, so every opened handle is closed.
      CloseDisk(handle);
      AddIODebugLog(ProbeHead() + "closed");
    }
  }

  // The copy is taken before PC volumes are added, so the right chooser lists recorder disks first
  // and the left chooser never gets PC volumes.
  if (Flags & FlagWriteMode) ChooserEntries[1] = ChooserEntries[0];

  for (const PcDrive& drive : DriveList()) {
    if (drive.DriveType != 3 && drive.DriveType != 4) continue;
    ChooserEntries[1].push_back({PCDriveEntryText(drive), drive.DiskId});
  }
}

}  // namespace core

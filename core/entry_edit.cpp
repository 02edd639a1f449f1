#include "core/entry_edit.h"

#include <algorithm>
#include <cerrno>

#include "core/cluster_io.h"
#include "core/disk_format.h"
#include "core/disk_model.h"
#include "core/error_handler.h"
#include "core/pc_helpers.h"
#include "platform/platform.h"

namespace core {

namespace {

constexpr const char* kNoPlaceText = "the entry has no valid place on the disk";
constexpr const char* kNoStartText = "the entry's start cluster lies outside the FAT";

FileRec& Record(int side, int index) {
  CheckSideIndex(side);
  DiskRec& d = Disk[side];
  if (index < 0 || index >= d.FileCount || size_t(index) >= d.Files.size())
    Raise(9, "Subscript out of range");
  return d.Files[size_t(index)];
}

// Reads the directory cluster that holds the record's entry; the slot must
// lie inside it. Returns the slot, or nullptr (nothing may be written; the
// reason in `failed`).
uint8_t* ReadEntrySlot(int side, const FileRec& e, ClusterResult& failed) {
  if (e.DirCluster < 0 || e.DirCluster > kMaxFatIndex || e.Slot < 0) {
    failed = FailedBecause(kNoPlaceText);
    return nullptr;
  }
  failed = ReadTopfCluster(side, e.DirCluster + 1);
  if (!failed) return nullptr;
  if ((size_t(e.Slot) + 1) * kDirEntrySize > ClusterBuffer.size()) {
    failed = FailedBecause(kNoPlaceText);
    return nullptr;
  }
  return ClusterBuffer.data() + size_t(e.Slot) * kDirEntrySize;
}

// Writes back the cluster of the record's entry (ReadEntrySlot), the
// entry's check byte kept with its fields.
ClusterResult WriteEntrySlot(int side, const FileRec& e, uint8_t* slot) {
  KeepCheckByte(slot);
  return WriteTopfCluster(side, e.DirCluster + 1, false);
}

// Sets the 32-bit field at `offset` of disk cluster `cluster` (a FAT index)
// when that cluster can be read; writes it back.
ClusterResult PatchCluster(int side, int32_t fatIndex, size_t offset, uint32_t value) {
  if (fatIndex < 0 || fatIndex > kMaxFatIndex) return FailedBecause(kNoPlaceText);
  if (ClusterResult r = ReadTopfCluster(side, fatIndex + 1); !r) return r;
  if (offset + 4 > ClusterBuffer.size()) return FailedBecause(kNoPlaceText);
  PutBE32(ClusterBuffer.data() + offset, value);
  return WriteTopfCluster(side, fatIndex + 1, false);
}

}  // namespace

ClusterResult ModifyTopfFileStartCluster(int side, int index) {
  ProcScope scope("ModifyTopfFileStartCluster");
  FileRec& e = Record(side, index);
  DiskRec& d = Disk[side];
  const int32_t start = e.StartCluster;
  if (start < 1 || start > kMaxFatIndex) return FailedBecause(kNoStartText);

  // A folder's own "." entry first: the entry then never names a cluster
  // that calls itself by another number.
  if (e.IsDir)
    if (ClusterResult r = PatchCluster(side, start, kDeStartCluster, uint32_t(start)); !r) return r;

  ClusterResult result;
  uint8_t* slot = ReadEntrySlot(side, e, result);
  if (!slot) return result;
  const int32_t old = int32_t(GetBE32(slot + kDeStartCluster));
  PutBE32(slot + kDeStartCluster, uint32_t(start));
  if (ClusterResult r = WriteEntrySlot(side, e, slot); !r) return r;

  // An entry of the root's first slots has a copy in the system cluster.
  if (e.DirCluster == 0 && e.Slot < kRootCopySlots) {
    // A copy that could not be read or written makes the result a failure;
    // the entry itself already names the new start.
    result = ReadRootCopyCluster(side);
    uint8_t* copy = ClusterBuffer.data() + kRootDirectoryCopy + e.Slot * kDirEntrySize;
    if (result && copy[kDeAttribute] >= 1 && copy[kDeAttribute] <= 254) {
      PutBE32(copy + kDeStartCluster, uint32_t(start));
      result = WriteTopfCluster(side, 0, true);
    }
    for (int32_t k = 0; k < d.RootCopyCount && size_t(k) < d.RootCopy.size(); ++k)
      if (d.RootCopy[size_t(k)].Slot == e.Slot) d.RootCopy[size_t(k)].StartCluster = start;
  }

  if (!e.IsDir) return result;

  // Its subfolders' ".." entries; the last failure is the one told.
  for (int32_t i = 0; i < d.FileCount; ++i) {
    FileRec& child = d.Files[size_t(i)];
    if (child.DirCluster != old || &child == &e) continue;
    if (child.IsDir && child.Name != kErasedName)
      if (ClusterResult r = PatchCluster(side, child.StartCluster, kDirEntrySize + kDeStartCluster,
                                         uint32_t(start));
          !r)
        result = r;
    child.DirCluster = start;
  }
  return result;
}

ClusterResult ModifyTopfFileCryptFlags(int side, int index) {
  ProcScope scope("ModifyTopfFileCryptFlags");
  FileRec& e = Record(side, index);
  ClusterResult failed;
  uint8_t* slot = ReadEntrySlot(side, e, failed);
  if (!slot) return failed;
  slot[kDeCryptFlags] = e.CryptValid ? kCryptValidBit : 0;
  slot[kDeCryptValue] = e.CryptValid ? e.CryptFlags : 0;
  return WriteEntrySlot(side, e, slot);
}

ClusterResult ModifyTopfFileDate(int side, int index) {
  ProcScope scope("ModifyTopfFileDate");
  FileRec& e = Record(side, index);
  if (IsPCSide(side)) {
    errno = 0;
    if (FileDateTimeSet(e.Name, e.RecDate, e.RecDate, e.RecDate)) return {};
    const int error = errno;
    return error != 0 ? FailedBecause(platform::PcFileErrorText(error), error)
                      : FailedBecause("the date lies outside what the PC's file times hold", ERANGE);
  }
  ClusterResult failed;
  uint8_t* slot = ReadEntrySlot(side, e, failed);
  if (!slot) return failed;
  TopfDate date = DateValueToTopfDate(e.RecDate);
  date.Second = slot[kDeDate + 4];   // the seconds stay as they were
  WriteTopfDate(slot + kDeDate, date);
  return WriteEntrySlot(side, e, slot);
}

}  // namespace core

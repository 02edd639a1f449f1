#include "core/erase.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/cluster_io.h"
#include "core/disk_format.h"
#include "core/disk_model.h"
#include "core/error_handler.h"
#include "core/fat_write.h"
#include "platform/platform.h"
#include "ui/ui.h"

namespace core {

namespace {

bool IsErased(const FileRec& r) { return r.Name == kErasedName; }

void Tell(const std::string& text) {
  ui::Current().MsgBox(text, ui::Buttons::OK, ui::Icon::Exclamation);
}

std::string Shown(const std::string& recorderName) { return platform::Cp1252ToUtf8(recorderName); }

int32_t SlotsPerCluster(int side) { return Disk[side].SectorsPerCluster * (kSectorSize / kDirEntrySize); }

// True when the folder record `dir` still holds something: a live record of
// the list inside it, or a used slot (beyond "." and "..") in its cluster.
// A folder cluster that cannot be read counts as not empty (`read` then
// holds the failure).
bool FolderHoldsEntries(int side, const FileRec& dir, ClusterResult& read) {
  read = {};
  const DiskRec& d = Disk[side];
  const std::string prefix = dir.Name + "\\";
  for (int32_t i = 0; i < d.FileCount; ++i) {
    const FileRec& r = d.Files[size_t(i)];
    if (&r == &dir || IsErased(r)) continue;
    if (r.DirCluster == dir.StartCluster || r.Name.compare(0, prefix.size(), prefix) == 0)
      return true;
  }
  if (dir.StartCluster < 1 || dir.StartCluster > kMaxFatIndex) return true;
  read = ReadTopfCluster(side, dir.StartCluster + 1);
  if (!read) return true;
  const size_t slots = ClusterBuffer.size() / kDirEntrySize;
  for (size_t s = 2; s < slots; ++s) {
    const uint8_t a = ClusterBuffer[s * kDirEntrySize];
    if (a != AttrUnused && a != 0x00) return true;
  }
  return false;
}

// Reads disk cluster 0 into ClusterBuffer; success when it was read and
// holds both FAT areas for every entry the writers touch.
ClusterResult SystemClusterFits(int side) {
  ClusterResult r = ReadTopfCluster(side, 0);
  if (!r) return r;
  const int32_t writable = LastFatIndex(side);
  const int64_t need = int64_t(kFAT2) + 3 * (int64_t(writable) + 1);
  if (int64_t(ClusterBuffer.size()) >= std::max<int64_t>(need, kMinClusterBytes)) return r;
  return FailedBecause(kFatDoesNotFitText);
}

// The "." FreeBytes of the folder cluster in ClusterBuffer: behind its last
// slot in use, as the check program computes it, so that an erase of the
// last entry leaves nothing for it to correct.
void KeepSelfFreeBytes(int side) {
  const int64_t free = DirFreeBytes(ClusterBuffer, Disk[side].SectorsPerCluster);
  if (free >= 0 && ClusterBuffer[kDeAttribute] == AttrSelf)
    PutBE32(ClusterBuffer.data() + kDeFreeBytes, uint32_t(free));
  KeepCheckByte(ClusterBuffer.data());
}

// Writes the erased entry's slot back into its folder cluster, when that
// slot is still unused there.
bool PutSlotBack(int side, const FileRec& e, const std::vector<uint8_t>& bytes) {
  if (!ReadTopfCluster(side, e.DirCluster + 1)) return false;
  uint8_t* slot = ClusterBuffer.data() + size_t(e.Slot) * kDirEntrySize;
  if (slot[kDeAttribute] != AttrUnused) return false;
  std::copy(bytes.begin(), bytes.end(), slot);
  KeepSelfFreeBytes(side);
  return bool(WriteTopfCluster(side, e.DirCluster + 1, false));
}

}  // namespace

std::vector<int32_t> EntryChain(int side, int index) {
  CheckSideIndex(side);
  const DiskRec& d = Disk[side];
  std::vector<int32_t> chain;
  if (index < 0 || index >= d.FileCount || size_t(index) >= d.Files.size()) return chain;
  const int32_t last = LastFatIndex(side);
  if (last < 1) return chain;
  std::vector<uint8_t> seen(size_t(last) + 1, 0);
  for (int32_t c = d.Files[size_t(index)].StartCluster; c >= 1 && c <= last && !seen[size_t(c)];
       c = d.FAT[size_t(c)].Next) {
    seen[size_t(c)] = 1;
    chain.push_back(c);
  }
  return chain;
}

size_t FirstReachedByOthers(int side, int index, const std::vector<int32_t>& chain) {
  CheckSideIndex(side);
  const DiskRec& d = Disk[side];
  if (chain.empty()) return 0;
  // Position of each chain cluster in the chain, + 1 (0: not in the chain).
  std::vector<int32_t> position(d.FAT.size(), 0);
  for (size_t k = 0; k < chain.size(); ++k)
    if (chain[k] >= 0 && size_t(chain[k]) < position.size()) position[size_t(chain[k])] = int32_t(k) + 1;
  size_t first = chain.size();
  // A link into the chain from outside it (another chain runs on into it).
  for (size_t i = 0; i < d.FAT.size(); ++i) {
    const int32_t n = d.FAT[i].Next;
    if (n >= 1 && size_t(n) < position.size() && position[size_t(n)] > 0 && position[i] == 0)
      first = std::min(first, size_t(position[size_t(n)] - 1));
  }
  // Another live record that starts inside the chain.
  const int32_t n = std::min<int32_t>(d.FileCount, int32_t(d.Files.size()));
  for (int32_t j = 0; j < n; ++j) {
    if (j == index) continue;
    const FileRec& r = d.Files[size_t(j)];
    if (IsErased(r)) continue;
    if (r.StartCluster >= 1 && size_t(r.StartCluster) < position.size() &&
        position[size_t(r.StartCluster)] > 0)
      first = std::min(first, size_t(position[size_t(r.StartCluster)] - 1));
  }
  return first;
}

bool ChainReachedByOthers(int side, int index, const std::vector<int32_t>& chain) {
  return FirstReachedByOthers(side, index, chain) < chain.size();
}

namespace {

// Whatever keeps the recorder entry `e` where it is, told; false when it
// may be erased.
bool EraseRefused(int side, const FileRec& e) {
  if (e.DirCluster == 0) {
    Tell("\"" + Shown(e.Name) + "\" lies in the root directory and was not erased.");
    return true;
  }
  if (e.Slot < 2 || e.Slot >= SlotsPerCluster(side) || e.DirCluster > kMaxFatIndex) {
    Tell("The entry of \"" + Shown(e.Name) +
         "\" has no valid place on the disk; it was not erased. Please run a file system check.");
    return true;
  }
  ClusterResult read;
  if (e.IsDir && FolderHoldsEntries(side, e, read)) {
    Tell("The folder \"" + Shown(e.Name) +
         (!read ? "\" could not be read (" + read.Failure + "); it was not erased."
                : std::string("\" is not empty; it was not erased.")));
    return true;
  }
  // The FAT must be readable before the entry goes: an entry leaves its
  // folder only when its clusters can be freed with it.
  if (const ClusterResult fat = SystemClusterFits(side); !fat) {
    Tell("The FAT could not be read (" + fat.Failure + "); \"" + Shown(e.Name) + "\" was not erased.");
    return true;
  }
  return false;
}

// Takes the entry out of its directory cluster, which must still hold it:
// its slot becomes unused and `oldSlot` keeps what it held. Told and false
// when the folder could not be read or written, or holds another entry.
bool TakeOutOfFolder(int side, const FileRec& e, std::vector<uint8_t>& oldSlot) {
  if (const ClusterResult r = ReadTopfCluster(side, e.DirCluster + 1); !r) {
    Tell("The folder holding \"" + Shown(e.Name) + "\" could not be read (" + r.Failure +
         "); nothing was erased.");
    return false;
  }
  uint8_t* slot = ClusterBuffer.data() + size_t(e.Slot) * kDirEntrySize;
  if (slot[kDeAttribute] != e.EntryType || int32_t(GetBE32(slot + kDeStartCluster)) != e.StartCluster) {
    Tell("The entry of \"" + Shown(e.Name) +
         "\" on the disk does not match; it was not erased. Please run a file system check.");
    return false;
  }
  oldSlot.assign(slot, slot + kDirEntrySize);
  std::fill(slot, slot + kDirEntrySize, uint8_t(0xFF));
  KeepSelfFreeBytes(side);
  if (const ClusterResult r = WriteTopfCluster(side, e.DirCluster + 1, false); !r) {
    Tell("The folder holding \"" + Shown(e.Name) + "\" could not be written (" + r.Failure +
         "); nothing was erased.");
    return false;
  }
  return true;
}

// The clusters of an entry's chain that an erase frees in memory, with
// their links as they were, so that they can be put back.
struct FreedChain {
  std::vector<int32_t> Clusters;
  std::vector<FatLink> Before;
  int32_t RestIndex = -1;   // the first cluster another entry still reaches
  FatLink RestBefore;
};

// Clusters another entry still reaches stay allocated with it; only the
// clusters in front of them, which nothing else reaches, are freed.
FreedChain FreeChainInMemory(int side, int index) {
  DiskRec& d = Disk[side];
  FreedChain f;
  const std::vector<int32_t> chain = EntryChain(side, index);
  const size_t shared = FirstReachedByOthers(side, index, chain);
  f.Clusters.assign(chain.begin(), chain.begin() + long(std::min(shared, chain.size())));
  for (int32_t c : f.Clusters) f.Before.push_back(d.FAT[size_t(c)]);
  if (shared < chain.size()) {
    f.RestIndex = chain[shared];
    f.RestBefore = d.FAT[size_t(f.RestIndex)];
    FatLink& rest = d.FAT[size_t(f.RestIndex)];
    if (!f.Clusters.empty() && rest.Prev == f.Clusters.back()) rest.Prev = 0;
  }
  for (int32_t c : f.Clusters) d.FAT[size_t(c)].Next = d.FAT[size_t(c)].Prev = 0;
  return f;
}

void RestoreChainInMemory(int side, const FreedChain& f) {
  DiskRec& d = Disk[side];
  for (size_t k = 0; k < f.Clusters.size(); ++k) d.FAT[size_t(f.Clusters[k])] = f.Before[k];
  if (f.RestIndex >= 0) d.FAT[size_t(f.RestIndex)] = f.RestBefore;
}

// Freed links and the used-cluster count go to the disk in one write;
// `why` says why they did not.
bool WriteFreedFat(int side, const std::vector<int32_t>& freed, std::string& why) {
  if (const ClusterResult r = SystemClusterFits(side); !r) {
    why = r.Failure;
    return false;
  }
  const int32_t writable = LastFatIndex(side);
  for (int32_t c : freed) {
    if (c > writable) continue;
    WriteFat24(ClusterBuffer.data(), kFAT1, c, kFat24Free);
    WriteFat24(ClusterBuffer.data(), kFAT2, c, kFat24Free);
  }
  const uint32_t used = uint32_t(CountUsedClusters(side));
  PutBE32(ClusterBuffer.data() + kSbUsedClusters, used);
  PutBE32(ClusterBuffer.data() + kBackupSuperblock + kSbUsedClusters, used);
  const ClusterResult r = WriteTopfCluster(side, 0, true);
  if (!r) why = r.Failure;
  return bool(r);
}

}  // namespace

bool FSEraseFile(int side, int index, bool freeChain) {
  ProcScope scope("FSEraseFile");
  CheckSideIndex(side);
  DiskRec& d = Disk[side];
  if (index < 0 || index >= d.FileCount || size_t(index) >= d.Files.size())
    Raise(9, "Subscript out of range");
  FileRec& e = d.Files[size_t(index)];
  if (IsErased(e)) return true;

  if (IsPCSide(side)) {
    // A file, a link (never followed) or an empty folder.
    if (!platform::PcRemove(e.Name)) {
      Tell("\"" + e.Name + "\" could not be deleted (" +
           platform::PcFileErrorText(platform::LastError()) + ").");
      return false;
    }
    e.Name = kErasedName;
    return true;
  }

  // A pending recovered record has no slot on the disk.
  if (e.DirCluster < 0) {
    e.Name = kErasedName;
    return true;
  }
  std::vector<uint8_t> oldSlot;
  if (EraseRefused(side, e) || !TakeOutOfFolder(side, e, oldSlot)) return false;
  FSRecalculateDirSizes(side, kDirSizesAdd, e.DirCluster);

  // The links are kept until the FAT is on the disk.
  const FreedChain freed = freeChain ? FreeChainInMemory(side, index) : FreedChain{};
  std::string fatWhy;
  const bool fatWritten = WriteFreedFat(side, freed.Clusters, fatWhy);
  if (!fatWritten && freed.Clusters.empty()) {
    // Nothing was to be freed: only the count on the disk may be stale.
    Tell("\"" + Shown(e.Name) +
         "\" was erased, but the used-cluster count could not be written (" + fatWhy +
         "). Please run a file system check.");
  } else if (!fatWritten) {
    // The chain stays allocated on the disk, and so in memory; the entry
    // goes back into its folder if it can.
    RestoreChainInMemory(side, freed);
    if (PutSlotBack(side, e, oldSlot)) {
      Tell("The FAT could not be written (" + fatWhy + "); \"" + Shown(e.Name) + "\" was not erased.");
      return false;
    }
    Tell("\"" + Shown(e.Name) +
         "\" was taken out of its folder, but the FAT could not be written (" + fatWhy +
         "): its clusters are still allocated. Please run a file system check.");
  }

  e.Name = kErasedName;
  return true;
}

namespace {

// The first folder of a size run whose size did not reach the disk, and why.
struct SizeFailure {
  std::string Folder, Why;
  void Note(const FileRec& folder, const ClusterResult& failed) {
    if (!Folder.empty()) return;
    Folder = folder.Name;
    Why = failed.Failure;
  }
};

// 1 + the cluster counts of the live entries in folder `dir` (FAT index);
// `bytes` gets the sum of their sizes.
int32_t FolderClusterCount(const DiskRec& d, int32_t dir, double& bytes) {
  int64_t clusters = 0;
  bytes = 0;
  for (int32_t i = 0; i < d.FileCount; ++i) {
    const FileRec& r = d.Files[size_t(i)];
    if (IsErased(r) || r.DirCluster != dir) continue;
    if (r.EntryType == AttrFile || r.EntryType == AttrRecording || r.EntryType == AttrDirectory ||
        r.EntryType == AttrRecycle) {
      clusters += r.ClusterCount;
      bytes += r.Size;
    }
  }
  return int32_t(std::clamp<int64_t>(clusters + 1, 0, INT32_MAX));
}

// The live folder record whose cluster is `dir`, or nullptr.
FileRec* FolderRecord(DiskRec& d, int32_t dir) {
  for (int32_t i = 0; i < d.FileCount; ++i) {
    FileRec& r = d.Files[size_t(i)];
    if (!IsErased(r) && r.IsDir && r.StartCluster == dir) return &r;
  }
  return nullptr;
}

// Writes `count` into the entry of `folder` (whose cluster is `dir`) when its
// slot still holds it; true when written.
bool WriteFolderCount(int side, const FileRec& folder, int32_t dir, int32_t count, SizeFailure& failure) {
  if (folder.DirCluster < 0 || folder.DirCluster > kMaxFatIndex || folder.Slot < 0 ||
      folder.Slot >= SlotsPerCluster(side))
    return false;
  if (const ClusterResult r = ReadTopfCluster(side, folder.DirCluster + 1); !r) {
    failure.Note(folder, r);
    return false;
  }
  uint8_t* slot = ClusterBuffer.data() + size_t(folder.Slot) * kDirEntrySize;
  if (int32_t(GetBE32(slot + kDeStartCluster)) != dir ||
      (slot[kDeAttribute] != AttrDirectory && slot[kDeAttribute] != AttrRecycle))
    return false;
  PutBE32(slot + kDeClusterCount, uint32_t(count));
  KeepCheckByte(slot);
  const ClusterResult r = WriteTopfCluster(side, folder.DirCluster + 1, false);
  if (!r) failure.Note(folder, r);
  return bool(r);
}

// A top-level folder's copy in the system cluster follows its entry.
void CopyRootFolderCount(int side, const FileRec& folder, int32_t count, SizeFailure& failure) {
  const DiskRec& d = Disk[side];
  for (int32_t k = 0; k < d.RootCopyCount && size_t(k) < d.RootCopy.size(); ++k) {
    const RootCopyEntry& rc = d.RootCopy[size_t(k)];
    if (rc.StartCluster != folder.StartCluster) continue;
    if (rc.Slot < 0 || rc.Slot >= kRootCopySlots) return;
    ClusterResult copied = ReadRootCopyCluster(side);
    if (copied) {
      PutBE32(ClusterBuffer.data() + kRootDirectoryCopy + rc.Slot * kDirEntrySize + kDeClusterCount,
              uint32_t(count));
      copied = WriteTopfCluster(side, 0, true);
    }
    if (!copied) failure.Note(folder, copied);
    return;
  }
}

}  // namespace

bool FSRecalculateDirSizes(int side, int request, int32_t cluster) {
  ProcScope scope("FSRecalculateDirSizes");
  CheckSideIndex(side);
  if (IsPCSide(side)) return true;
  WorkList& list = List4[side];
  switch (request) {
    case kDirSizesClear:
      list.Clear();
      return true;
    case kDirSizesAdd:
      list.AddItem(std::to_string(cluster));
      return true;
    case kDirSizesRun:
      break;
    default:
      return true;
  }
  if (list.Empty()) return true;
  SizeFailure failure;

  // Equal items stand next to each other in a sorted list.
  for (size_t k = list.ListCount() - 1; k-- > 0;)
    if (list.List(k + 1) == list.List(k)) list.RemoveItem(k + 1);

  DiskRec& d = Disk[side];
  std::vector<uint8_t> seen;
  while (!list.Empty()) {
    const std::string item = list.TakeFirst();
    int64_t start = 0;
    try {
      start = std::stoll(item);
    } catch (...) {
      continue;
    }
    if (start < 0 || start > kMaxFatIndex) continue;
    int32_t dir = int32_t(start);
    seen.assign(kFatEntries, 0);

    // Up from the folder to its top-level folder; each folder once.
    while (!seen[size_t(dir)]) {
      seen[size_t(dir)] = 1;
      double bytes = 0;
      const int32_t count = FolderClusterCount(d, dir, bytes);
      FileRec* owner = FolderRecord(d, dir);
      if (!owner) break;
      const bool rewritten = WriteFolderCount(side, *owner, dir, count, failure);
      owner->ClusterCount = count;
      owner->Size = bytes;
      if (owner->DirCluster == 0) {
        if (rewritten) CopyRootFolderCount(side, *owner, count, failure);
        break;
      }
      if (owner->DirCluster < 0 || owner->DirCluster > kMaxFatIndex) break;
      dir = owner->DirCluster;
    }
  }
  if (failure.Folder.empty()) return true;
  Tell("The size of the folder \"" + Shown(failure.Folder) + "\" could not be written to the disk (" +
       failure.Why + "). Please run a file system check.");
  return false;
}

}  // namespace core

/*
 * Renames list entries, compacts a side's list and moves one FAT link to another index, all on the
 * side's Disk record. FSRenameFile checks the index and the name, then hands a PC side to
 * RenamePc, which renames on the drive and reloads the list. A recorder side goes to
 * RenameRecorder, which rewrites the entry's name field in its directory cluster, and in the
 * system cluster's root copy when there is one, before it changes names in memory.
 * FSCompressFileList and FSRedirectFAT change the in-memory list and FAT only, though
 * FSRedirectFAT may copy the cluster's data first.
 */
#include "transfer/entry_edits.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/cluster_io.h"
#include "core/create_file.h"
#include "core/disk_format.h"
#include "core/disk_load.h"
#include "core/disk_model.h"
#include "core/error_handler.h"
#include "core/pc_helpers.h"
#include "platform/platform.h"
#include "transfer/names.h"

namespace transfer {

namespace {

using core::Disk;

bool IsErased(const core::FileRec& r) { return r.Name == core::kErasedName; }

// Why a new name cannot be used; "" when it can.
std::string NameProblem(const std::string& newName) {
  if (newName.empty()) return "the name is empty";
  if (newName == "." || newName == "..") return "\".\" and \"..\" are not names";
  for (char ch : newName) {
    // Bytes are checked as unsigned, so bytes from 0x80 up pass and only 0x00..0x1F and 0x7F are
    // refused.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '/') return "a name cannot hold \"\\\" or \"/\"";
    if (c < 0x20 || c == 0x7F) return "a name cannot hold control characters";
  }
  return std::string();
}

void StoreName(uint8_t* slot, const std::string& text) {
  // The whole field is cleared first, so no tail of a longer old name remains; at most 95 bytes
  // are then copied, e.g. a 120-byte text keeps its first 95.
  std::memset(slot + core::kDeName, 0, size_t(core::kDeNameField));
  std::memcpy(slot + core::kDeName, text.data(), std::min<size_t>(text.size(), 95));
}

bool RenamePc(int side, int index, const std::string& newName) {
  core::FileRec& rec = Disk[side].Files[size_t(index)];
  std::string folder, name, ext;
  core::SeparatePathComponents(rec.Name, folder, name, ext, core::kPcSeparator);
  const std::string target = folder + newName;
  // The same full name needs no rename, and the list is not reloaded.
  if (target == rec.Name) return true;
  // Never over a name that is taken, whenever it was taken.
  const bool ok = platform::PcRenameNoReplace(rec.Name, target);
  // Taken right after the rename, so the messages below describe that call.
  const int error = platform::LastError();
  if (!ok && error == EEXIST)
    Tell("Unable to rename \"" + rec.Name + "\": \"" + newName + "\" already exists.");
  else if (!ok && error == platform::kNameRefused)
    Tell("Unable to rename \"" + rec.Name + "\": " + platform::PcFileErrorText(error) + " \"" + newName +
         "\".");
  else if (!ok)
    Tell("Unable to rename \"" + rec.Name + "\": " + platform::PcFileErrorText(error) + ".");
  // Reloaded whether or not the rename worked, so the list shows the drive as it is now.
  core::LoadTopf(side, true);
  return ok;
}

bool RenameRecorder(int side, int index, const std::string& newName) {
  core::DiskRec& d = Disk[side];
  core::FileRec& rec = d.Files[size_t(index)];
  std::string folder, name, ext;
  core::SeparatePathComponents(rec.Name, folder, name, ext, core::kRecorderSeparator);
  // The list holds the name as written, which a reload reads back.
  const std::string text = core::EntryNameBytes(newName);
  const std::string newPath = folder + text;

  // No other entry of the folder may carry the new name, as the entry
  // writer compares names.
  for (int32_t j = 0; j < d.FileCount; ++j) {
    if (j == index) continue;
    const core::FileRec& r = d.Files[size_t(j)];
    // Erased records are skipped in the name check.
    if (IsErased(r)) continue;
    if (core::SameRecorderName(r.Name, newPath)) {
      Tell("Unable to rename \"" + Shown(rec.Name) + "\": \"" + Shown(text) +
           "\" already exists in that folder.");
      return false;
    }
  }

  // A record with no slot has no entry on the disk: only its name in the list changes.
  if (rec.Slot >= 0) {
    const int32_t dir = rec.DirCluster;
    // Entries per cluster; the slot must lie inside one cluster so that slot times kDirEntrySize
    // stays within ClusterBuffer.
    const int64_t slots = int64_t(d.SectorsPerCluster) * (core::kSectorSize / core::kDirEntrySize);
    if (dir < 0 || dir > core::kMaxFatIndex || rec.Slot >= slots) {
      Tell("The entry of \"" + Shown(rec.Name) + "\" has no valid place on the disk; it was not renamed.");
      return false;
    }
    // Clusters are addressed as FAT index plus one, as in every Topf cluster call here.
    if (const core::ClusterResult r = core::ReadTopfCluster(side, dir + 1); !r) {
      Tell("The folder holding \"" + Shown(rec.Name) + "\" could not be read (" + r.Failure +
           "); it was not renamed.");
      return false;
    }
    uint8_t* slot = core::ClusterBuffer.data() + size_t(rec.Slot) * core::kDirEntrySize;
    // The entry on the disk must still carry the record's type and start cluster, else the write
    // would rename another entry.
    if (slot[core::kDeAttribute] != rec.EntryType ||
        int32_t(core::GetBE32(slot + core::kDeStartCluster)) != rec.StartCluster) {
      Tell("The entry of \"" + Shown(rec.Name) +
           "\" on the disk does not match; it was not renamed. Please run a file system check.");
      return false;
    }
    // Only ClusterBuffer changes here; the write below puts it on the disk.
    StoreName(slot, text);
    if (const core::ClusterResult r = core::WriteTopfCluster(side, dir + 1, false); !r) {
      Tell("The folder holding \"" + Shown(rec.Name) + "\" could not be written (" + r.Failure +
           "); it was not renamed.");
      return false;
    }
    // An entry of the root's first slots has a copy in the system cluster.
    if (dir == 0 && rec.Slot < core::kRootCopySlots) {
      // This read replaces ClusterBuffer, so the folder cluster must already be written.
      core::ClusterResult copied = core::ReadRootCopyCluster(side);
      if (copied) {
        uint8_t* copy = core::ClusterBuffer.data() + core::kRootDirectoryCopy +
                        size_t(rec.Slot) * core::kDirEntrySize;
        // The copy is changed only when its start cluster matches the record's.
        if (int32_t(core::GetBE32(copy + core::kDeStartCluster)) == rec.StartCluster) {
          StoreName(copy, text);
          copied = core::WriteTopfCluster(side, 0, true);
        }
      }
      // A failed root copy is told, but the rename stands and true is still returned.
      if (!copied)
        Tell("\"" + Shown(rec.Name) + "\" was renamed, but the copy of its entry in the system "
             "cluster could not be written (" + copied.Failure + "). Please run a file system check.");
    }
  }

  // A file needs only its own name changed; a folder's new name must also replace the prefix of
  // every record below it, itself included.
  if (!rec.IsDir) {
    rec.Name = newPath;
    return true;
  }
  const std::string old = rec.Name;
  for (int32_t j = 0; j < d.FileCount; ++j) {
    core::FileRec& r = d.Files[size_t(j)];
    if (r.Name.size() < old.size() || r.Name.compare(0, old.size(), old) != 0) continue;
    // The old name must be followed by "\" or end there, e.g. old "\A\Rec" takes "\A\Rec\x.rec"
    // but not "\A\Recs".
    if (r.Name.size() > old.size() && r.Name[old.size()] != '\\') continue;
    r.Name = newPath + r.Name.substr(old.size());
  }
  return true;
}

}  // namespace

bool FSRenameFile(int side, int index, const std::string& newName) {
  core::ProcScope scope("FSRenameFile");
  core::CheckSideIndex(side);
  core::DiskRec& d = Disk[side];
  // FileCount and Files.size() can differ, so both bound the index; a bad index raises error 9
  // instead of returning.
  if (index < 0 || index >= d.FileCount || size_t(index) >= d.Files.size())
    core::Raise(9, "Subscript out of range (file index " + std::to_string(index) + ")");
  // An erased record is refused without a message.
  if (IsErased(d.Files[size_t(index)])) return false;
  const std::string problem = NameProblem(newName);
  if (!problem.empty()) {
    Tell("Unable to rename \"" +
         (core::IsPCSide(side) ? d.Files[size_t(index)].Name : Shown(d.Files[size_t(index)].Name)) +
         "\": " + problem + ".");
    return false;
  }
  if (core::IsPCSide(side)) return RenamePc(side, index, newName);
  return RenameRecorder(side, index, newName);
}

void FSCompressFileList(int side) {
  core::ProcScope scope("FSCompressFileList");
  core::CheckSideIndex(side);
  core::DiskRec& d = Disk[side];
  // Only the part both FileCount and the vector cover is scanned.
  const int32_t count = std::min<int32_t>(d.FileCount, int32_t(d.Files.size()));
  int32_t j = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (d.Files[size_t(i)].Name == core::kErasedName) continue;
    // Live records move down in order, e.g. A, erased, B gives A, B and FileCount 2; records past
    // the new count stay in the vector.
    if (i != j) d.Files[size_t(j)] = std::move(d.Files[size_t(i)]);
    ++j;
  }
  d.FileCount = j;
}

core::ClusterResult FSRedirectFAT(int side, int32_t src, int32_t dst, bool copyData, int32_t nextSrc) {
  core::ProcScope scope("FSRedirectFAT");
  core::CheckSideIndex(side);
  core::DiskRec& d = Disk[side];
  auto& fat = d.FAT;
  const int32_t last = core::LastFatIndex(side);
  // Every check comes before any change, so a refusal leaves the FAT as it was.
  if (src < 0 || src > last || dst < 0 || dst > last || src == dst)
    return core::FailedBecause("the cluster lies outside the FAT");

  // The read-ahead is passed as a cluster number (index + 1) only for nextSrc in 1..last, else -1.
  const int32_t readNext = nextSrc > 0 && nextSrc <= last ? nextSrc + 1 : -1;
  if (copyData)
    if (core::ClusterResult r = core::CopyTopfCluster(side, src + 1, dst + 1, false, readNext); !r) return r;
  fat[size_t(dst)] = fat[size_t(src)];
  const int32_t prev = fat[size_t(dst)].Prev;
  const int32_t next = fat[size_t(dst)].Next;
  // The neighbours are pointed at dst; e.g. chain 5, 7, 9 with src 7 and dst 12 gives fat[5].Next
  // = 12 and fat[9].Prev = 12. A Prev or Next of 0 or below is not followed.
  if (prev > 0 && prev <= last) fat[size_t(prev)].Next = dst;
  if (next > 0 && next <= last) fat[size_t(next)].Prev = dst;
  // src is cleared only after dst holds its link, so the chain never loses it.
  fat[size_t(src)] = core::FatLink();
  return {};
}

}  // namespace transfer

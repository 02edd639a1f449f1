/*
 * Makes new files and folders on a side and builds the target paths of a copy. FSCreateFile and
 * FSCreateDir check the side and dispatch: a PC side goes to helpers that act on the drive through
 * platform calls, a recorder side to helpers that consult the side's list, FAT and directory
 * clusters. RecorderCreateFile writes nothing: it fills the side's OpenFile record (folder, name,
 * extension, counters, FreeHint) that later buffer writes continue from. PcCreateFile leaves the
 * new file open as the side's Handle. FSTargetPath maps an entry's path below a source folder onto
 * the target side one component at a time.
 */
#include "transfer/file_create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "core/cluster_io.h"
#include "core/create_file.h"
#include "core/disk_format.h"
#include "core/disk_init.h"
#include "core/disk_load.h"
#include "core/disk_model.h"
#include "core/error_handler.h"
#include "core/fat_write.h"
#include "core/disk_io.h"
#include "core/pc_helpers.h"
#include "platform/platform.h"
#include "transfer/names.h"

namespace transfer {

namespace {

using core::Disk;

bool IsErased(const core::FileRec& r) { return r.Name == core::kErasedName; }

std::vector<std::string> Split(const std::string& path, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(separator, start);
    if (end == std::string::npos) end = path.size();
    // Empty pieces are dropped, so leading, trailing or doubled separators give no empty names,
    // e.g. "/a//b/" splits to "a" and "b".
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The live record whose name is `name` as the entry writer compares, or -1.
int FindRecord(int side, const std::string& name, bool foldersOnly) {
  const core::DiskRec& d = Disk[side];
  for (int32_t i = 0; i < d.FileCount; ++i) {
    const core::FileRec& r = d.Files[size_t(i)];
    // Erased and recovered records never match; foldersOnly also skips files.
    if (IsErased(r) || r.Recovered || (foldersOnly && !r.IsDir)) continue;
    if (core::SameRecorderName(r.Name, name)) return i;
  }
  return -1;
}

// The lowest free FAT index from `from` to LastCluster whose cluster lies on
// the device; -1 when there is none.
int32_t LowestFree(int side, int32_t from) {
  const core::DiskRec& d = Disk[side];
  const int32_t last = core::LastFatIndex(side);
  for (int32_t c = std::max(from, 0); c <= last; ++c) {
    // The first free index ends the search: when its cluster is not on the device, -1 is returned
    // without looking further.
    if (d.FAT[size_t(c)].Next != 0) continue;
    return core::IndexOnDisk(side, c) ? c : -1;
  }
  return -1;
}

double Now() {
  const std::tm t = core::LocalNow();
  // tm counts years from 1900 and months from 0, hence +1900 and +1.
  return core::DateValue(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                         t.tm_sec);
}

// A file refused: the reason is told, or handed to the caller (`why`).
bool Refused(std::string* why, const std::string& shown, const std::string& reason) {
  // With `why` given nothing is shown; the caller builds its own message from the reason.
  if (why)
    *why = reason;
  else
    Tell("Unable to create the file " + shown + ": " + reason + ".");
  return false;
}

bool PcCreateFile(int side, const std::string& path, std::string* why, bool replace) {
  core::DiskRec& d = Disk[side];
  core::OpenFileRec& f = d.OpenFile;
  // A PC side has no cluster size of its own here: it takes the other side's.
  d.SectorsPerCluster = Disk[core::OtherSide(side)].SectorsPerCluster;

  const std::string full = PcCreateName(path);
  // Empty means the path named no file or held a ".." component in its folder part.
  if (full.empty()) return Refused(why, "\"" + path + "\"", "the name is not usable");
  core::SeparatePathComponents(full, f.Dir, f.FileName, f.Ext, core::kPcSeparator);

  platform::FileState there;
  if (platform::PcNameState(full, there)) {
    if (!S_ISREG(there.Mode) && !S_ISLNK(there.Mode))
      return Refused(why, "\"" + full + "\"", KindOfFile(there.Mode) + " of that name exists there");
    // A file or a link (never followed); errors are met below.
    if (replace) platform::PcRemove(full);
  }
  // The folders of a copy were made before its files: one that is missing
  // now was taken away meanwhile, and is not made again behind the back of
  // whoever did that.
  if (!f.Dir.empty() && (!platform::PathState(f.Dir, there) || !S_ISDIR(there.Mode)))
    return Refused(why, "\"" + full + "\"", "the folder \"" + f.Dir + "\" is gone");
  platform::FileState created, opened;
  // Never through a link, never over a name taken meanwhile.
  const int fd = platform::PcFileCreate(full, 0666);
  // The new file's identity is read from its own descriptor before closing, for the comparison
  // below.
  if (fd >= 0) {
    platform::HandleState(fd, created);
    close(fd);
  }

  // The file opened is the one just made, not one put there meanwhile.
  const bool made = fd >= 0 && core::InitTopf(side, full, true);
  // kNameRefused gets a reason that names the refused name and extension; any other error its
  // system text.
  const int error = platform::LastError();
  const std::string reason = error == platform::kNameRefused
                                 ? "the target file system refused the name \"" + f.FileName +
                                       (f.Ext.empty() ? "" : "." + f.Ext) + "\""
                                 : PcFailureText(error);
  // Refused when the create or InitTopf failed, the opened handle gives no state, or the opened
  // file is not the one created; a handle of 1 or more is closed and Handle reset to 0.
  if (!made || !platform::HandleState(d.Handle, opened) || !platform::SameFile(created, opened)) {
    if (d.Handle >= 1) core::CloseDisk(d.Handle);
    d.Handle = 0;
    return Refused(why, "\"" + full + "\"",
                   made || error == EEXIST ? "another program put a file of that name there meanwhile"
                                           : reason);
  }
  // The counters start at zero for the buffer writes that follow.
  f.ClustersDone = 0;
  f.ClusterCount = 0;
  f.CurrentCluster = 0;
  return true;
}

bool RecorderCreateFile(int side, const std::string& given, std::string* why) {
  const std::string path = core::EntryPath(given);
  core::DiskRec& d = Disk[side];
  core::OpenFileRec& f = d.OpenFile;
  core::SeparatePathComponents(path, f.Dir, f.FileName, f.Ext, core::kRecorderSeparator);
  f.ClustersDone = 0;
  f.ClusterCount = 0;
  // -1 marks no cluster yet; FreeHint is set below once the checks pass.
  f.CurrentCluster = -1;
  f.FreeHint = -1;

  const std::string shown = "\"" + Shown(path) + "\"";
  const int same = FindRecord(side, path, false);
  // Only a folder of that name refuses the file; a file of that name does not.
  if (same >= 0 && d.Files[size_t(same)].IsDir)
    return Refused(why, shown, "a folder of that name exists there");
  std::string parent = f.Dir;
  // f.Dir ends with its separator, which goes for the lookup, e.g. "\DataFiles\" becomes
  // "\DataFiles"; a file right in the root leaves an empty parent and is refused.
  if (!parent.empty()) parent.pop_back();
  if (parent.empty() || FindRecord(side, parent, true) < 0)
    return Refused(why, shown, "the folder \"" + Shown(f.Dir) + "\" was not found on the disk");
  // Files search from index 0; new folders start at 3.
  f.FreeHint = LowestFree(side, 0);
  if (f.FreeHint < 0) return Refused(why, shown, "the disk is full");
  return true;
}

// The side's list is not read again here: the job reads it once at its
// end, the new-folder command after its one folder.
bool PcCreateDir(const std::string& path, const std::string& from, std::string* why) {
  std::string reason;
  bool made = false;
  // A ".." component is refused before the drive is touched.
  if (path.empty() || HasParentComponent(path))
    reason = "the name is not usable";
  else
    made = platform::PcMakeFolder(path, from, &reason);
  if (made) return true;
  if (why)
    *why = reason;
  else
    Tell("Unable to create the folder \"" + path + "\": " + reason + ".");
  return false;
}

bool RecorderCreateDir(int side, std::string path) {
  core::DiskRec& d = Disk[side];
  while (path.size() > 1 && path.back() == '\\') path.pop_back();
  path = core::EntryPath(path);
  const std::string shown = "\"" + Shown(path) + "\"";

  const int existing = FindRecord(side, path, false);
  if (existing >= 0) {
    // An existing folder counts as success, so a folder met twice does no harm.
    if (d.Files[size_t(existing)].IsDir) return true;
    Tell("Unable to create the folder " + shown + ": a file of that name exists there.");
    return false;
  }

  const size_t cut = path.rfind('\\');
  // No separator, or one at the very end, leaves no folder name.
  if (cut == std::string::npos || cut + 1 >= path.size()) {
    Tell("Unable to create the folder " + shown + ": the name is not usable.");
    return false;
  }
  const std::string parentPath = path.substr(0, cut);
  // A folder right under the root has an empty parentPath and gets -1, so it is refused with "\"
  // named as the parent.
  const int parent =
      parentPath.empty() ? -1 : FindRecord(side, parentPath, true);
  if (parent < 0) {
    Tell("Unable to create the folder " + shown + ": its parent folder \"" +
         Shown(parentPath.empty() ? "\\" : parentPath) + "\" cannot take new entries.");
    return false;
  }

  // The parent must be a readable directory cluster with a free slot.
  const int32_t parentCluster = d.Files[size_t(parent)].StartCluster;
  bool room = false;
  // A start cluster outside 0..kMaxFatIndex is not read; the failure carries the reason for the
  // message.
  const core::ClusterResult read = parentCluster >= 0 && parentCluster <= core::kMaxFatIndex
                                       ? core::ReadTopfCluster(side, parentCluster + 1)
                                       : core::FailedBecause("the folder has no valid place on the disk");
  // The buffer must hold two entries and begin with an AttrSelf entry to count as a folder.
  if (read && core::ClusterBuffer.size() >= 2 * size_t(core::kDirEntrySize) &&
      core::ClusterBuffer[0] == core::AttrSelf) {
    // Only the slots the loader reads back count.
    const size_t slots = size_t(core::WritableDirSlots(core::ClusterBuffer.size()));
    // The first AttrUnused slot among the writable ones is enough.
    for (size_t s = 0; s < slots * core::kDirEntrySize; s += core::kDirEntrySize)
      if (core::ClusterBuffer[s] == core::AttrUnused) {
        room = true;
        break;
      }
  }
  if (!room) {
    Tell("Unable to create the folder " + shown + ": the folder \"" + Shown(parentPath) +
         (read ? "\" could not be read or is full." : "\" could not be read (" + read.Failure + ")."));
    return false;
  }

  const int32_t c = LowestFree(side, 3);
  if (c < 0) {
    Tell("Unable to create the folder " + shown + ": the disk is full.");
    return false;
  }
  // BuildSubDirBuffer fills ClusterBuffer, written at c + 1 before the FAT marks c used, so a
  // failed write leaves the FAT untouched.
  core::BuildSubDirBuffer(side, c, path);
  if (const core::ClusterResult r = core::WriteTopfCluster(side, c + 1, false); !r) {
    Tell("Unable to create the folder " + shown + ": its cluster could not be written (" +
         r.Failure + ").");
    return false;
  }
  core::FatLink& link = d.FAT[size_t(c)];
  // Next -1 ends the chain after this one cluster, as WalkChain reads it.
  link.Next = -1;
  link.Prev = 0;
  if (const core::ClusterResult r = core::UpdateTopfFAT(side); !r) {
    // The in-memory link is reset, so c counts as free again.
    link = core::FatLink();
    Tell("Unable to create the folder " + shown + ": the FAT could not be written (" +
         r.Failure + ").");
    return false;
  }
  // The entry gets one whole cluster as its size, the current time as its date, and c as its first
  // cluster.
  if (!core::CreateTopfFile(side, path, true, double(d.SectorsPerCluster) * core::kSectorSize,
                            Now(), c)) {
    link = core::FatLink();
    // The FAT is written again to free the cluster; should that fail too, the message says the
    // cluster stays allocated.
    if (const core::ClusterResult r = core::UpdateTopfFAT(side); !r)
      Tell("The cluster of the folder " + shown + " stays allocated: the FAT could not be written (" +
           r.Failure + "). Please run a file system check.");
    return false;
  }
  return true;
}

}  // namespace

std::string PcCreateName(const std::string& path) {
  std::string dir, name, ext;
  core::SeparatePathComponents(path, dir, name, ext, core::kPcSeparator);
  // Only the folder part is checked for ".."; the last component goes through SafePcComponent.
  if (HasParentComponent(dir)) return std::string();
  // The dot joins only a non-empty extension, so no name ends in a dot.
  std::string component = ext.empty() ? name : name + "." + ext;
  if (component.empty()) return std::string();
  return dir + core::SafePcComponent(component);
}

std::string FSTargetPath(int side, int entry, const std::string& sourceFolder,
                         const std::string& targetFolder) {
  core::ProcScope scope("FSTargetPath");
  core::CheckSideIndex(side);
  const core::DiskRec& d = Disk[side];
  // As in FSRenameFile, both FileCount and Files.size() bound the index, and a bad one raises
  // error 9.
  if (entry < 0 || entry >= d.FileCount || size_t(entry) >= d.Files.size())
    core::Raise(9, "Subscript out of range (file index " + std::to_string(entry) + ")");
  const core::FileRec& e = d.Files[size_t(entry)];
  const int target = core::OtherSide(side);
  const bool fromPc = core::IsPCSide(side);
  const bool toPc = core::IsPCSide(target);
  const char sourceSep = fromPc ? '/' : '\\';
  const char targetSep = toPc ? '/' : '\\';

  std::string source = sourceFolder;
  // The separator is added so that the prefix match cannot end inside a name.
  if (!source.empty() && source.back() != sourceSep) source.push_back(sourceSep);
  std::string relative;
  // An entry below the source folder keeps its subfolders, any other only its last component; e.g.
  // source "\A\" with "\A\B\c.rec" gives "B\c.rec", with "\X\c.rec" gives "c.rec".
  if (!source.empty() && e.Name.compare(0, source.size(), source) == 0) {
    relative = e.Name.substr(source.size());
  } else {
    const size_t cut = e.Name.rfind(sourceSep);
    relative = cut == std::string::npos ? e.Name : e.Name.substr(cut + 1);
  }

  std::string out = targetFolder;
  if (!out.empty() && out.back() != targetSep) out.push_back(targetSep);
  const std::vector<std::string> parts = Split(relative, sourceSep);
  for (size_t k = 0; k < parts.size(); ++k) {
    const bool last = k + 1 == parts.size();
    std::string name;
    // Each direction has its own cleaner; recorder to recorder keeps the component unchanged.
    if (!fromPc && toPc) name = core::CleanupFileNameComponent(parts[k]);
    else if (fromPc && toPc) name = core::SafePcComponent(parts[k]);
    else if (fromPc) name = RecorderComponentFromPc(parts[k]);
    else name = parts[k];
    // A component that cleans to nothing becomes "_", so no empty name enters the path.
    if (name.empty()) name = "_";
    // Every recorder-bound component, folders included, takes entry-name form.
    if (!toPc) name = core::EntryNameBytes(name);
    out += name;
    if (!last) out.push_back(targetSep);
  }
  return out;
}

bool FSCreateFile(int side, const std::string& path, std::string* why, bool replace) {
  core::ProcScope scope("FSCreateFile");
  core::CheckSideIndex(side);
  // `replace` reaches the PC helper only; a recorder side never removes anything.
  if (core::IsPCSide(side)) return PcCreateFile(side, path, why, replace);
  return RecorderCreateFile(side, path, why);
}

bool FSCreateDir(int side, const std::string& path, const std::string& from, std::string* why) {
  core::ProcScope scope("FSCreateDir");
  core::CheckSideIndex(side);
  // `from` and `why` reach the PC helper only; a recorder failure is always told as a message.
  if (core::IsPCSide(side)) return PcCreateDir(path, from, why);
  return RecorderCreateDir(side, path);
}

}  // namespace transfer

#include "checker/disk_layer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "checker/checker_state.h"
#include "core/cluster_size.h"
#include "core/disk_format.h"
#include "core/disk_init.h"
#include "core/dump_files.h"
#include "core/disk_io.h"
#include "core/disk_probe.h"
#include "core/error_handler.h"
#include "core/number_format.h"
#include "library/loader.h"
#include "platform/platform.h"

namespace checker {

bool FileMode = false;
std::string DiskName;
int32_t DiskHandle = 0;
int32_t SectorsPerCluster = 0;
int32_t LastCluster = 0;
int32_t CheckedPastLast = 0;
// The highest FAT index whose cluster lies wholly on the device.
int32_t lastDataIndex = -1;
std::vector<uint8_t> ClusterBuffer;
std::array<uint8_t, 512> SectorBuffer{};
std::vector<int64_t> ScdIndex(core::kFatEntries, 0);
int32_t SpcFromSize = -1;
int32_t SpcFromSuperblock = -1;
int32_t SpcFromBackup = -1;
int32_t SpcFromDirScan = -1;
// What the disk says of its cluster size (core::GatherClusterSizeVote).
core::ClusterSizeVote vote;
std::string ClusterSizeDoubt;
// Why the opened dump cannot be worked on ("" when it can, or for a disk).
std::string dumpRefusal;
std::string ForeignContent;
std::string SessionPrefix;
double DumpCylinders = 0;
int32_t DumpTracksPerCylinder = 0;
int32_t DumpSectorsPerTrack = 0;

namespace {

// The disk cluster whose read into ClusterBuffer failed last (-1: the last
// read succeeded, or the buffer was filled from elsewhere). Its zeroed
// buffer stands for nothing and must not be written over that cluster.
int32_t failedReadCluster = -1;

// The files that hold this run's undo copies, by disk cluster: the content
// before its first write, and that of its last write.
std::map<std::string, std::string> originalCopies, fixedCopies;   // by the name each was meant to have
// The user's answer to the question before writing to a disk that is no
// recorder's: unset until asked.
std::optional<bool> foreignWritesAllowed;

// Why the run writes nothing more (a before-image that could not be saved);
// empty while it may write.
std::string writesStopped;

// ---- the dump files ----

std::string SccFile() { return core::SccFileOf(DiskName); }
std::string ScdFile() { return core::ScdFileOf(DiskName); }

// The undo copies. A copy is a new file at its name, or at the next free
// one when that is taken ("..._2.bin"): nothing someone placed at the name
// (a file, a link) is ever written through or taken as the copy. It is
// written whole, flushed and its length checked; on any failure nothing is
// left of it and `error` says why. `path` gets the name used.
bool SaveNewCopy(std::string& path, const std::vector<uint8_t>& data, int& error) {
  const bool ok = platform::PcFileWriteFree(path, data.data(), data.size());
  error = ok ? 0 : platform::LastError();
  return ok;
}

// The folder a copy was to go to, and why it could not.
std::string CopyFolder(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::absolute(std::filesystem::path(path), ignored).parent_path().string();
}
std::string WhyNotSaved(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return "there is no room left";
    case EACCES:
    case EPERM:
    case EROFS: return "there is no permission to write there";
    default: return std::strerror(error ? error : EIO);
  }
}

// Keeps this run's copy of disk cluster c as it is now (ClusterBuffer must
// hold it). A failure, after saying so, when it cannot be saved: the run
// then writes nothing more.
core::ClusterResult KeepOriginal(int32_t c) {
  const std::string name = OriginalClusterFile(c);
  std::string path = name;
  int error = 0;
  if (SaveNewCopy(path, ClusterBuffer, error)) {
    originalCopies[name] = path;
    return {};
  }
  std::string what = ClusterText(c);
  what[0] = char(std::toupper(static_cast<unsigned char>(what[0])));
  const std::string why =
      "its content could not be saved in '" + CopyFolder(path) + "' first (" + WhyNotSaved(error) + ")";
  writesStopped = what + " was not written: " + why + ". Nothing more is written to the disk in this run";
  Addinfo(kError, writesStopped);
  return core::FailedBecause(why, error ? error : EIO);
}

// Keeps the content of the write of disk cluster c (ClusterBuffer); a copy
// that cannot be saved is reported, the write goes on.
void KeepFixed(int32_t c) {
  const std::string name = FixedClusterFile(c);
  auto it = fixedCopies.find(name);
  std::string path = it != fixedCopies.end() ? it->second : name;
  int error = 0;
  bool saved;
  if (it != fixedCopies.end()) {
    saved = platform::PcFileReplace(path, ClusterBuffer.data(), ClusterBuffer.size());
    if (!saved) error = platform::LastError();
  } else {
    saved = SaveNewCopy(path, ClusterBuffer, error);
    if (saved) fixedCopies[name] = path;
  }
  if (!saved)
    Addinfo(kError, "The copy of what is written to " + ClusterText(c) + " could not be saved in '" + CopyFolder(path) +
                        "' (" + WhyNotSaved(error) + ")");
}

size_t ClusterBytes() { return size_t(SectorsPerCluster > 0 ? SectorsPerCluster : 0) * core::kSectorSize; }

void SizeBuffer() {
  if (ClusterBuffer.size() != ClusterBytes()) ClusterBuffer.assign(ClusterBytes(), 0);
}

void ZeroBuffer() { std::fill(ClusterBuffer.begin(), ClusterBuffer.end(), uint8_t(0)); }

bool ValidClusterSize(int64_t spc) { return spc >= 1 && spc <= core::kMaxSectorsPerCluster; }

// The door to the open disk or dump at the run's cluster size: a dump
// grows by a record for a cluster it does not hold yet, and a device that
// failed a transfer must still answer.
core::DiskDoor Door() {
  core::DiskDoor door;
  door.Handle = DiskHandle;
  door.SectorsPerCluster = SectorsPerCluster;
  if (FileMode) {
    door.Dump = DiskName;
    door.DumpIndex = &ScdIndex;
    door.DumpGrows = true;
  }
  door.OnFailure = [](const core::DoorFailure& f) {
    if (f.Result->Device) CheckHDConnection();
  };
  return door;
}

// Reads disk cluster c of the drive into `buffer` (view order); a failure
// when it cannot be read.
core::ClusterResult ReadDiskCluster(int32_t c, std::vector<uint8_t>& buffer) {
  return core::ClusterResult(core::ReadCluster(Door(), c, buffer.data(), core::WordOrder::View), false);
}

}  // namespace

void ResetDiskState() {
  if (DiskHandle >= 1) CloseDisk(DiskHandle);
  FileMode = false;
  DiskName.clear();
  DiskHandle = 0;
  SectorsPerCluster = 0;
  LastCluster = 0;
  CheckedPastLast = 0;
  lastDataIndex = -1;
  ClusterBuffer.clear();
  SectorBuffer.fill(0);
  ScdIndex.assign(core::kFatEntries, 0);
  SpcFromSize = SpcFromSuperblock = SpcFromBackup = SpcFromDirScan = -1;
  vote = {};
  ClusterSizeDoubt.clear();
  dumpRefusal.clear();
  ForeignContent.clear();
  foreignWritesAllowed.reset();
  SessionPrefix.clear();
  DumpCylinders = 0;
  DumpTracksPerCylinder = DumpSectorsPerTrack = 0;
  failedReadCluster = -1;
  originalCopies.clear();
  fixedCopies.clear();
  writesStopped.clear();
}

void MarkClusterBufferLoaded() { failedReadCluster = -1; }

void IndexDumpRecords() {
  // A missing or unreadable ".scd" file leaves the records it could not
  // show unindexed: they read as not in the dump.
  core::IndexDumpRecords(ScdFile(), SectorsPerCluster, ScdIndex);
}

std::string ClusterFileStem(int32_t fatIndex) {
  char text[32];
  const int64_t n = fatIndex;
  if (n < 0)
    std::snprintf(text, sizeof text, "Cluster_-%06lld", static_cast<long long>(-n));
  else
    std::snprintf(text, sizeof text, "Cluster_%06lld", static_cast<long long>(n));
  return text;
}

std::string ClusterText(int32_t diskCluster) {
  return diskCluster == 0 ? std::string("the system cluster") : "cluster " + std::to_string(int64_t(diskCluster) - 1);
}

std::string OriginalClusterFile(int32_t diskCluster) {
  return SessionPrefix + ClusterFileStem(diskCluster - 1) + "_Original.bin";
}

std::string FixedClusterFile(int32_t diskCluster) {
  return SessionPrefix + ClusterFileStem(diskCluster - 1) + "_Fixed.bin";
}

std::string MakeSessionPrefix() {
  const std::tm now = core::LocalNow();
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02d %02d%02d - ", now.tm_year + 1900, now.tm_mon + 1,
                now.tm_mday, now.tm_hour, now.tm_min);
  return text;
}

int32_t OpenDisk(const std::string& name, bool readWrite) {
  core::ProcScope scope("OpenDisk");
  int32_t handle = core::OpenDisk(name, readWrite);
  return handle >= 1 ? handle : -1;
}

void CloseDisk(int32_t handle) {
  core::ProcScope scope("CloseDisk");
  if (handle >= 1) core::CloseDisk(handle);
}

void DiskGeometry(int32_t handle, double& Cylinders, int32_t& TracksPerCylinder,
                  int32_t& SectorsPerTrack, int32_t& BytesPerSector) {
  core::ProcScope scope("DiskGeometry");
  if (FileMode)
    core::FileModeGeometry(SccFile(), Cylinders, TracksPerCylinder, SectorsPerTrack, BytesPerSector);
  else
    core::HandleGeometry(handle, Cylinders, TracksPerCylinder, SectorsPerTrack, BytesPerSector);
}

void CheckHDConnection() {
  core::ProcScope scope("CheckHDConnection");
  core::CheckLink(DiskHandle);
}

core::ClusterResult ReadTopfSector(int32_t n) {
  core::ProcScope scope("ReadTopfSector");
  core::DiskDoor door = Door();
  door.OnFailure = nullptr;
  if (FileMode) {
    // The first sector of the record.
    door.SectorsPerCluster = 1;
    const core::ClusterResult r(core::ReadCluster(door, n, SectorBuffer.data(), core::WordOrder::View), false);
    if (!r) SectorBuffer.fill(0);
    return r;
  }
  const core::ClusterResult r(core::ReadCluster(door, n, SectorBuffer.data(), core::WordOrder::View, 1), false);
  if (r) return r;
  CheckHDConnection();
  SectorBuffer.fill(0);
  return r;
}

bool IndexOnDisk(int32_t fatIndex) {
  if (fatIndex < 0 || fatIndex >= core::kFatEntries || fatIndex > LastCluster) return false;
  // An index whose cluster the device's end cuts holds no data.
  return fatIndex <= LastDataIndex();
}

int32_t LastDataIndex() { return FileMode ? LastCluster : lastDataIndex; }

namespace {
// Disk mode: disk cluster c may be read or written: the system cluster, or
// the cluster of a data index (never one the device's end cuts).
bool OnDevice(int32_t c) { return c == 0 ? LastCluster >= 0 : c >= 1 && IndexOnDisk(c - 1); }
}  // namespace

core::ClusterResult ReadTopfCluster(int32_t c) {
  core::ProcScope scope("ReadTopfCluster");
  SizeBuffer();
  core::ClusterResult r;
  if (FileMode)
    r = c >= 0 && c < core::kFatEntries
            ? core::ClusterResult(core::ReadCluster(Door(), c, ClusterBuffer.data(), core::WordOrder::View), false)
            : core::FailedBecause("the dump holds no such cluster", ENOENT);
  else if (OnDevice(c) && SectorsPerCluster > 0)
    r = ReadDiskCluster(c, ClusterBuffer);
  else
    r = core::FailedBecause(core::kBeyondTheDiskText, ERANGE);
  if (!r) ZeroBuffer();
  failedReadCluster = r ? -1 : c;
  return r;
}

core::ClusterResult ReadTopfClusterSectors(int32_t c, std::vector<int32_t>& unreadable) {
  core::ProcScope scope("ReadTopfClusterSectors");
  unreadable.clear();
  // Refused, or a dump: there is nothing to read again.
  if (FileMode || !OnDevice(c) || SectorsPerCluster <= 0) return ReadTopfCluster(c);
  SizeBuffer();
  // When the whole read fails and the link held (the door's hook checked
  // it): sector by sector.
  const core::ClusterResult r(
      core::ReadClusterSectors(Door(), c, ClusterBuffer.data(), core::WordOrder::View, unreadable), false);
  if (!r && !r.Device) ZeroBuffer();
  failedReadCluster = r ? -1 : c;
  return r;
}

bool DiskTooSmall() { return !FileMode && LastCluster < 1; }

bool NothingToCheck() { return DiskTooSmall() || !ClusterSizeDoubt.empty() || !MayWriteDisk(); }

namespace {
std::string WhatIsOpen() { return FileMode ? "The dump " + SccFile() : DiskName; }
}  // namespace

bool MayWriteDisk() {
  if (ForeignContent.empty()) return true;
  if (!foreignWritesAllowed) {
    // As mkfs asks before it writes over another file system.
    const std::string text =
        WhatIsOpen() + " does not look like a recorder disk: neither of its superblocks carries the recorder's "
        "magic number or ID string, and it holds " + ForeignContent +
        ".\n\nA check would write over what it holds. Check and repair it anyway?";
    foreignWritesAllowed =
        ui::Current().MsgBox(text, ui::Buttons::YesNoDefaultNo, ui::Icon::Exclamation) == ui::Answer::Yes;
  }
  return *foreignWritesAllowed;
}

std::string NotRecorderDiskText() {
  return std::string("Superblock - ") + (FileMode ? "The dump" : "The disk") +
         " does not look like a recorder disk: neither superblock carries the recorder's magic number or ID "
         "string (it holds " + ForeignContent + "). Nothing was changed";
}

bool WritesStopped() { return !writesStopped.empty(); }

std::string SizeRefusal() {
  if (ClusterSizeDoubt.empty()) return "";
  return dumpRefusal.empty() ? "the cluster size is in doubt" : dumpRefusal;
}

std::string OriginalCopyOf(int32_t diskCluster) {
  auto it = originalCopies.find(OriginalClusterFile(diskCluster));
  return it != originalCopies.end() ? it->second : std::string();
}

core::ClusterResult WriteTopfCluster(int32_t c, bool allowSystem) {
  core::ProcScope scope("WriteTopfCluster");
  if (c < 1 && !allowSystem)
    core::EmergencyStop(
        "Something has freaked out and tried an unauthorized write to the system area! "
        "Emergency stop!",
        ui::Icon::Critical);
  SizeBuffer();
  // A cluster that does not exist, or whose last read failed (the buffer
  // holds zeros standing for it, not its content), is never written.
  if (ClusterBuffer.empty()) return core::FailedBecause("the cluster size is not known");
  if (c < 0 || c >= core::kFatEntries || (!FileMode && !OnDevice(c)))
    return core::FailedBecause(core::kBeyondTheDiskText, ERANGE);
  if (c == failedReadCluster) return core::FailedBecause("its last read failed, so nothing stands for its content");
  // Never at a cluster size the disk contradicts, never after a
  // before-image could not be saved.
  if (!SizeRefusal().empty()) return core::FailedBecause(SizeRefusal());
  if (WritesStopped())
    return core::FailedBecause("a cluster's content could not be saved first; nothing more is written in this run");
  // Never to a disk that does not show it is a recorder's, unless the user
  // said so.
  if (!MayWriteDisk()) return core::FailedBecause("the disk does not look like a recorder disk");

  if (c == 0) {
    // The FAT CRC over the entries that fit into the buffer.
    const int64_t room = int64_t(ClusterBuffer.size()) - core::kFAT1;
    int64_t entries = LastCluster;
    if (room <= 0) entries = 0;
    else if (entries * 3 > room) entries = room / 3;
    while (entries > 0 && int64_t(std::ceil(3.0 * double(entries) / 512.0)) * 512 > room) --entries;
    if (entries > 0 && ClusterBuffer.size() >= size_t(core::kBackupSuperblock + core::kSbFatCrc + 4))
      qlib::Calc_CRC(ClusterBuffer.data(), int32_t(entries));
  }

  const std::vector<uint8_t> kept = ClusterBuffer;
  if (!originalCopies.count(OriginalClusterFile(c)) && FileMode && c != 0 && ScdIndex[size_t(c)] == 0) {
    // The dump holds no such cluster: there is nothing to undo to, and no
    // copy is made of what was not read (used as an undo on the disk, a
    // copy of zeros would wipe the cluster).
    originalCopies[OriginalClusterFile(c)] = "";
    Addinfo(kInfo, "The dump held no " + ClusterText(c) + ": it is added to the dump as a new record, with no copy "
                   "of an earlier content to undo it");
  } else if (!originalCopies.count(OriginalClusterFile(c))) {
    // The undo copy: what is on the disk (or in the dump) now.
    core::ClusterResult saved = ReadTopfCluster(c);
    if (saved) saved = KeepOriginal(c);
    ClusterBuffer = kept;
    failedReadCluster = -1;
    if (!saved) return saved;
  } else if (!FileMode) {
    // The cluster must still be readable before it is overwritten (the
    // door's hook checks the link when it is not).
    std::vector<uint8_t> probe(ClusterBuffer.size());
    if (core::ClusterResult r = ReadDiskCluster(c, probe); !r) return r;
  }

  if (FileMode) {
    // A dump that cannot be written goes to the error handler.
    const std::string file = c == 0 ? SccFile() : ScdFile();
    int error = 0;
    const bool written = core::Guard([&] {
      const core::DoorResult r = core::WriteCluster(Door(), c, ClusterBuffer.data(), core::WordOrder::View);
      error = r.Error;
      if (!r) core::RaisePcFileError(file, r.Error);
    });
    // Only what was written is kept as written.
    if (!written) return core::FailedBecause("the dump file could not be written", error ? error : EIO);
    KeepFixed(c);
    return {};
  }
  const core::ClusterResult written(core::WriteCluster(Door(), c, ClusterBuffer.data(), core::WordOrder::View), true);
  if (written) KeepFixed(c);
  return written;
}

bool WriteBackCluster(int32_t diskCluster, bool allowSystem, const std::string& prefix) {
  const core::ClusterResult written = WriteTopfCluster(diskCluster, allowSystem);
  // The fixes of the cluster are reported only now that they are on the disk.
  SettleHeldLines(bool(written));
  if (!written) Addinfo(kError, prefix + "Couldn't write " + ClusterText(diskCluster) + FailureSuffix(written));
  return bool(written);
}

namespace {
// Why the cluster size `words` cannot be written at.
std::string DoubtText(int32_t words) {
  std::string named;
  for (const auto& [size, slots] : vote.Evidence.Dots)
    if (size != words) named += (named.empty() ? "" : ", ") + std::to_string(size);
  for (int32_t size : vote.Evidence.RootAt)
    if (size != words) named += (named.empty() ? "" : ", ") + std::to_string(size);
  return "Superblock - The cluster size is in doubt: the superblock gives " + std::to_string(words) +
         " sectors, but the folders on the disk lie where " + named +
         " sectors put them. Nothing was changed";
}

}  // namespace

void GuessClusterSize() {
  core::ProcScope scope("GuessClusterSize");
  if (FileMode) {
    SpcFromSize = core::SccLengthClusterSize(SccFile());
  } else {
    double cylinders = 0;
    int32_t tracks = 0, sectors = 0, bytes = 0;
    DiskGeometry(DiskHandle, cylinders, tracks, sectors, bytes);
    SpcFromSize = core::ClusterSizeForDiskBytes(cylinders * tracks * sectors * bytes);
  }
  ClusterSizeDoubt.clear();
  // A dump whose size gives no cluster size cannot be worked on.
  if (!ValidClusterSize(SpcFromSize))
    core::EmergencyStop("Unable to open the disk!", ui::Icon::Critical);

  // The same decision as the main program's, before anything is read at a
  // cluster's size. The scan reads sector by sector; its failures are no
  // cluster's.
  core::DiskDoor door = Door();
  door.OnFailure = [](const core::DoorFailure& f) {
    if (f.Result->Device) CheckHDConnection();
  };
  std::vector<uint8_t> head;
  if (!core::ReadSystemHead(door, head)) head.assign(core::kSystemHeadBytes, 0);
  const core::ClusterSizeDecision decision =
      core::DecideClusterSize(door, head, SpcFromSize, core::ClusterSizeLook::Always);
  vote = decision.Vote;
  SpcFromSuperblock = vote.SuperblockWord;
  SpcFromBackup = vote.BackupWord;
  if (SpcFromSuperblock < 0 || SpcFromSuperblock >= 6001) SpcFromSuperblock = -1;
  if (SpcFromBackup < 0 || SpcFromBackup >= 6001) SpcFromBackup = -1;
  SpcFromDirScan = vote.FromDirScan;

  // Nothing is ever written at a size the disk's own content contradicts:
  // where it names another size clearly, the run works at that one (the
  // superblock step mends the words); where it only casts doubt, nothing
  // is changed.
  SectorsPerCluster = decision.Confirmed > 0 ? decision.Confirmed : decision.Words;
  if (!FileMode && decision.Confirmed <= 0) ClusterSizeDoubt = DoubtText(decision.Words);
  dumpRefusal.clear();
  if (FileMode) {
    // A dump's size is decided as a disk's is: its words, confirmed by where
    // its .scd file's folders lie; never the .scc file's length. A dump
    // nothing confirms is read at its words' vote and never written.
    const core::DumpClusterSize dump = core::DecideDumpClusterSize(DiskName);
    if (dump.Size > 0) {
      SectorsPerCluster = dump.Size;
    } else {
      dumpRefusal = "the dump cannot be worked on: " + dump.Refusal;
      ClusterSizeDoubt = "Superblock - The dump cannot be worked on: " + dump.Refusal + ". Nothing was changed";
    }
  }
  SizeBuffer();
  if (ClusterSizeDoubt.empty()) ReadTopfCluster(0);
}

int32_t ClusterSizeVotes(int32_t spc) { return core::ClusterSizeVotes(vote, spc); }

int32_t VotedClusterSize() { return core::VotedClusterSize(vote); }

namespace {
// What the opened disk or dump holds where its superblocks belong: "" for a
// recorder's (core::ShowsRecorderSuperblock), else what a question names.
std::string ReadForeignContent() {
  constexpr size_t kLook = 4096;
  std::vector<uint8_t> raw(kLook, 0);
  // View order and disk order differ by the byte order of each 32-bit word.
  auto swapWords = [](std::vector<uint8_t>& bytes) {
    for (size_t k = 0; k + 4 <= bytes.size(); k += 4) std::reverse(bytes.begin() + k, bytes.begin() + k + 4);
  };
  bool superblockRead = false;
  if (FileMode) {
    // A dump holds the system cluster in view order.
    const size_t got = core::ReadDumpFileAt(SccFile(), 0, raw.data(), kLook);
    superblockRead = got >= size_t(2 * core::kSectorSize);
    raw.resize(got / 4 * 4);
    swapWords(raw);
  } else {
    // Sector by sector: one unreadable sector leaves the others to look at.
    bool read[2] = {false, false};
    core::DiskDoor door;
    door.Handle = DiskHandle;
    door.SectorsPerCluster = 1;
    for (uint32_t s = 0; s < kLook / 512; ++s) {
      if (core::ReadCluster(door, s, &raw[s * 512], core::WordOrder::Disk)) {
        if (s < 2) read[s] = true;
      } else {
        std::fill_n(&raw[s * 512], 512, uint8_t(0));
      }
    }
    superblockRead = read[0] || read[1];
  }
  if (!superblockRead) return "no superblock that could be read";
  std::vector<uint8_t> view(raw.begin(), raw.begin() + 2 * core::kSectorSize);
  swapWords(view);
  if (core::ShowsRecorderSuperblock(view.data())) return "";
  return core::ForeignContentName(raw.data(), raw.size());
}

// How long InitTopf waits for a disk in use before it gives up.
constexpr int kHandOverWaitMs = 3000;

// The open device's size in sectors, -1 when unknown.
int64_t DeviceSizeSectors() {
  const int64_t bytes = DiskHandle >= 1 ? platform::DriveSize(DiskHandle) : -1;
  return bytes >= 0 ? bytes / core::kSectorSize : -1;
}
}  // namespace

void InitTopf(const std::string& name) {
  core::ProcScope scope("InitTopf");
  DiskName = name;
  double cylinders = 0;
  int32_t tracks = 0, sectors = 0, bytes = 0;
  foreignWritesAllowed.reset();
  if (FileMode) {
    GuessClusterSize();
    ForeignContent = ReadForeignContent();
    IndexDumpRecords();
    core::DumpGeometry geometry;
    core::ReadDumpGeometry(SccFile(), SectorsPerCluster, geometry);
    DumpCylinders = cylinders = geometry.Cylinders;
    DumpTracksPerCylinder = tracks = geometry.TracksPerCylinder;
    DumpSectorsPerTrack = sectors = geometry.SectorsPerTrack;
  } else {
    DiskHandle = OpenDisk(DiskName, true);
    // The main program hands its disk over as it starts this one: give it a
    // moment to let the disk go. A disk held longer is another program's.
    for (int waited = 0; DiskHandle < 1 && core::DiskInUse() && waited < kHandOverWaitMs;
         waited += 100) {
      platform::SleepMs(100);
      DiskHandle = OpenDisk(DiskName, true);
    }
    if (DiskHandle < 1) {
      DiskHandle = 0;
      core::EmergencyStop(core::OpenFailureText(DiskName, "Unable to open the disk!"),
                          ui::Icon::Critical);
    }
    ForeignContent = ReadForeignContent();
    // The superblock's cluster size decides; only where it differs from its
    // backup may the backup word and the estimates agree on another one
    // against it: a single changed byte in the word must not make every
    // cluster address wrong (the superblock step then repairs the word). A
    // word that is no cluster size at all never decides.
    GuessClusterSize();
    DiskGeometry(DiskHandle, cylinders, tracks, sectors, bytes);
  }
  LastCluster = core::ComputeLastCluster(cylinders * tracks * sectors, SectorsPerCluster);
  CheckedPastLast =
      FileMode || LastCluster < 1
          ? 0
          : std::max(0, core::FsckLastIndex(cylinders * tracks * sectors, SectorsPerCluster) - LastCluster);
  // The same data clusters as the main program's: an index up to
  // LastCluster whose whole cluster lies on the device.
  lastDataIndex = FileMode ? LastCluster
                           : core::LastDataIndex(LastCluster, DeviceSizeSectors(), SectorsPerCluster);
  // A dump without a geometry covers the whole FAT; a device too small for a
  // cluster beyond the system cluster keeps its LastCluster below 1, so that
  // nothing on it is read or written (DiskTooSmall).
  if (LastCluster < 0 && FileMode) LastCluster = core::kMaxFatIndex;
  SizeBuffer();
  failedReadCluster = -1;
}

std::string FileSizeToString(double size, int32_t decimals) {
  std::string units = " kMGT";
  while (size > 1024 && units.size() >= 2) {
    size /= 1024;
    units.erase(0, 1);
  }
  std::string text;
  if (decimals <= 0 || units[0] == ' ') {
    text = core::FormatFixed(std::round(size), 0);
  } else {
    if (decimals > 15) decimals = 15;
    const double scale = std::pow(10.0, decimals);
    text = core::FormatFixed(std::round(size * scale) / scale, decimals);
  }
  return text + " " + units[0] + "B";
}

}  // namespace checker

/*
 * Reads, writes, copies and zeroes clusters of one side through a DiskDoor built by SideDoor, on
 * the device or, in file mode, in a dump file. Most operations use the shared ClusterBuffer: reads
 * fill it and zero it on failure, writes send it, and GetTopfWord, GetTopfLong and SetTopfLong
 * access it big-endian. Before device access, each cluster is checked against the disk's extent
 * (ClusterOnDisk), and writes against DiskWriteRefused, which a live RawWriteScope lifts.
 * CopyTopfCluster uses its own buffer and can read the next cluster of a chain ahead on a worker.
 * That read is taken only when no other sector write came between.
 */
#include "core/cluster_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/disk_io.h"
#include "core/disk_model.h"
#include "core/dump_files.h"
#include "core/error_handler.h"
#include "core/iodebug.h"
#include "core/read_ahead.h"
#include "library/loader.h"
#include "platform/platform.h"

namespace core {

namespace {

// "ReadTopfCluster  0 000005/2068"
std::string Head(const char* name, int side, int64_t cluster, int32_t spc) {
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "%d %06lld/%04d", side, static_cast<long long>(cluster),
                spc);
  return IODebugHead(name, kIODebugNarrowName) + numbers;
}

void Log(const char* name, int side, int64_t cluster, int32_t spc, const std::string& suffix) {
  // Nothing is formatted unless IODebug is on.
  if (!IODebug) return;
  AddIODebugLog(Head(name, side, cluster, spc) + suffix);
}

void ZeroBuffer(std::vector<uint8_t>& buffer, int64_t bytes) {
  // With a known size, the buffer becomes exactly that many zeros. With 0 or less, it keeps its
  // length and is zero-filled.
  if (bytes > 0) buffer.assign(size_t(bytes), 0);
  else std::fill(buffer.begin(), buffer.end(), 0);
}

// The one hook of the side's door: a dump file that cannot be opened goes
// to the error handler with the system's reason ("Read-only file system"),
// and a device that failed a transfer must still answer.
void TellFailure(int side, const DoorFailure& f) {
  if (f.File) RaisePcFileError(*f.File, f.Result->Error);
  if (f.Result->Device) CheckHDConnection(side);
}

}  // namespace

int32_t LastDataIndex(int side) {
  const DiskRec& d = Disk[side];
  // Passes the disk's LastCluster, the device's sector count and the cluster size to the
  // three-argument overload.
  return LastDataIndex(d.LastCluster, DeviceSectors[side], d.SectorsPerCluster);
}

bool ClusterOnDisk(int side, int64_t cluster) {
  const DiskRec& d = Disk[side];
  // A negative cluster or an unknown cluster size is never on the disk.
  if (cluster < 0 || d.SectorsPerCluster <= 0) return false;
  // Data cluster c is FAT index c - 1. With LastDataIndex 100, clusters 1 to 101 are on the disk.
  if (cluster >= 1) return cluster - 1 <= LastDataIndex(side);
  // The system cluster.
  if (DeviceSectors[side] < 0) return d.LastCluster >= 0;
  return d.LastCluster >= -1 && d.SectorsPerCluster <= DeviceSectors[side];
}

// FAT index i lives in cluster i + 1.
bool IndexOnDisk(int side, int64_t fatIndex) { return fatIndex >= 0 && ClusterOnDisk(side, fatIndex + 1); }

DiskDoor SideDoor(int side) {
  CheckSideIndex(side);
  const DiskRec& d = Disk[side];
  DiskDoor door;
  // In file mode the door gets the dump's name, the file-mode cluster size and the shared
  // ScdIndex. In device mode it gets the handle, the disk's cluster size and the side as cache
  // side.
  if (InFileMode()) {
    door.SectorsPerCluster = FileModeSectorsPerCluster;
    door.Dump = d.Name;
    door.DumpIndex = &ScdIndex;
  } else {
    door.Handle = d.Handle;
    door.SectorsPerCluster = d.SectorsPerCluster;
    door.CacheSide = side;
  }
  // Writes through this door are refused when DiskWriteRefused holds at the time the door is
  // built.
  if (DiskWriteRefused(side)) door.WriteRefusal = kTakesNoWriteText;
  // The side is captured by value, so the hook reports for the side the door was built for.
  door.OnFailure = [side](const DoorFailure& f) { TellFailure(side, f); };
  return door;
}

namespace {

const char* kNotInDump = " FileMode failed because the rquested cluster is not in the dump file.";

ClusterResult ReadDumpCluster(int side, int32_t cluster) {
  const DiskRec& d = Disk[side];
  const int32_t spc = FileModeSectorsPerCluster;
  const int64_t bytes = int64_t(spc) * kSectorSize;
  // With no file-mode cluster size, bytes is 0 or less, so the buffer is only zero-filled in
  // place. ENOENT is returned, as for a cluster missing from the dump.
  if (spc <= 0) {
    ZeroBuffer(ClusterBuffer, bytes);
    Log("ReadTopfCluster", side, cluster, d.SectorsPerCluster, kNotInDump);
    return FailedBecause("the dump holds no such cluster", ENOENT);
  }
  ClusterBuffer.resize(size_t(bytes));
  const ClusterResult r(ReadCluster(SideDoor(side), cluster, ClusterBuffer.data(), WordOrder::View), false);
  if (!r) {
    ZeroBuffer(ClusterBuffer, bytes);
    Log("ReadTopfCluster", side, cluster, d.SectorsPerCluster,
        r.Error == ENOENT ? kNotInDump : " FileMode failed because the dump file is too short.");
    return r;
  }
  Log("ReadTopfCluster", side, cluster, d.SectorsPerCluster, " FileMode");
  return r;
}

// Why a cluster of the side is not read or written at all, or "".
std::string Unreachable(int side, int32_t cluster, int32_t spc, const char* name) {
  const DiskRec& d = Disk[side];
  // Returns a reason text, or "" when the cluster may be accessed.
  if (cluster < 0 || spc <= 0) {
    Log(name, side, cluster, spc, " failed");
    return "the cluster size is not known";
  }
  if (ClusterOnDisk(side, cluster)) return "";
  // The log tells a cluster past LastCluster from one past the device's end; both return
  // kBeyondTheDiskText.
  Log(name, side, cluster, spc,
      cluster > d.LastCluster ? " failed because Cluster>LastCluster (" + std::to_string(d.LastCluster) + ")"
                              : std::string(" failed because the cluster lies beyond the end of the disk"));
  return kBeyondTheDiskText;
}

}  // namespace

ClusterResult ReadTopfCluster(int side, int32_t cluster) {
  ProcScope scope("ReadTopfCluster");
  CheckSideIndex(side);
  // File mode skips these range checks: the dump's index decides which clusters exist.
  if (InFileMode()) return ReadDumpCluster(side, cluster);

  const int32_t spc = Disk[side].SectorsPerCluster;
  const int64_t bytes = int64_t(spc) * kSectorSize;
  const std::string refused = Unreachable(side, cluster, spc, "ReadTopfCluster");
  if (!refused.empty()) {
    ZeroBuffer(ClusterBuffer, bytes);
    return FailedBecause(refused);
  }
  if (int64_t(ClusterBuffer.size()) != bytes) ClusterBuffer.resize(size_t(bytes));
  const ClusterResult r(ReadCluster(SideDoor(side), cluster, ClusterBuffer.data(), WordOrder::View), false);
  if (r) {
    Log("ReadTopfCluster", side, cluster, spc, r.Cached ? " served by the cache" : "");
    return r;
  }
  Log("ReadTopfCluster", side, cluster, spc, " failed because ReadSectors failed");
  // Here bytes is positive, so a failed read leaves exactly one cluster of zeros and no partly
  // read data.
  ZeroBuffer(ClusterBuffer, bytes);
  return r;
}

ClusterResult ReadRootCopyCluster(int side) {
  ClusterResult r = ReadTopfCluster(side, 0);
  // A read that succeeded still fails when the system cluster is smaller than kMinClusterBytes.
  if (r && int64_t(ClusterBuffer.size()) < kMinClusterBytes) return FailedBecause("the system cluster is too small");
  return r;
}

ClusterResult ReadTopfClusterSectors(int side, int32_t cluster, std::vector<int32_t>& unreadable) {
  ProcScope scope("ReadTopfClusterSectors");
  unreadable.clear();
  CheckSideIndex(side);
  const int32_t spc = Disk[side].SectorsPerCluster;
  // Refused (not on the disk, file mode): there is nothing to read again.
  if (InFileMode() || spc <= 0 || cluster < 0 || !ClusterOnDisk(side, cluster))
    return ReadTopfCluster(side, cluster);
  ClusterBuffer.resize(size_t(spc) * kSectorSize);
  // When the whole read fails and the link held (the door's hook checked
  // it): sector by sector.
  const ClusterResult r(
      ReadClusterSectors(SideDoor(side), cluster, ClusterBuffer.data(), WordOrder::View, unreadable), false);
  if (r) {
    Log("ReadTopfCluster", side, cluster, spc, r.Cached ? " served by the cache" : "");
    return r;
  }
  Log("ReadTopfCluster", side, cluster, spc, " failed because ReadSectors failed");
  Log("ReadTopfCluster", side, cluster, spc,
      " read sector by sector; " + std::to_string(unreadable.size()) + " sectors unreadable");
  // On failure, unlike in ReadTopfCluster, the buffer is not zeroed here; unreadable's size is
  // logged as the count of sectors that failed.
  return r;
}

namespace {
// A count rather than a flag, so nested scopes work; refusal resumes only when the last scope
// ends.
int g_rawWrites = 0;   // RawWriteScopes alive
}  // namespace

RawWriteScope::RawWriteScope() { ++g_rawWrites; }
RawWriteScope::~RawWriteScope() { --g_rawWrites; }

bool DiskWriteRefused(int side) {
  CheckSideIndex(side);
  // Dumps, and any time a raw-write scope is alive, are never refused. Otherwise a side is refused
  // when its drive slot's ReadIncomplete is set.
  if (InFileMode() || g_rawWrites > 0) return false;
  const int slot = DriveSlot(DiskId[side]);
  return slot >= 0 && ReadIncomplete[slot];
}

ClusterResult WriteTopfCluster(int side, int32_t cluster, bool allowSystem) {
  ProcScope scope("WriteTopfCluster");
  CheckSideIndex(side);
  DiskRec& d = Disk[side];

  // A cluster below 1 without allowSystem leads to EmergencyStop with a critical message.
  if (cluster < 1 && !allowSystem) {
    Log("WriteTopfCluster", side, cluster, d.SectorsPerCluster,
        " failed because of an unauthorized system cluster access.");
    EmergencyStop(
        "Something has freaked out and tried an unauthorized write to the system area! "
        "Emergency stop!",
        ui::Icon::Critical);
  }

  const int32_t spc = InFileMode() ? FileModeSectorsPerCluster : d.SectorsPerCluster;
  const int64_t bytes = int64_t(spc) * kSectorSize;
  // The buffer must hold at least one full cluster. Cluster 0 also needs a valid cluster size and
  // LastCluster >= 1.
  if (spc <= 0 || cluster < 0 || int64_t(ClusterBuffer.size()) < bytes ||
      (cluster == 0 && (!ValidSectorsPerCluster(spc) || d.LastCluster < 1))) {
    Log("WriteTopfCluster", side, cluster, d.SectorsPerCluster,
        " failed because the cluster buffer or the cluster size does not fit.");
    return FailedBecause("the cluster size does not fit the disk");
  }
  // A larger buffer is cut to exactly one cluster before the write.
  ClusterBuffer.resize(size_t(bytes));

  // Before the system cluster is written, Calc_CRC runs over the buffer with LastCluster.
  if (cluster == 0) qlib::Calc_CRC(ClusterBuffer.data(), d.LastCluster);

  if (InFileMode()) {
    const ClusterResult r(WriteCluster(SideDoor(side), cluster, ClusterBuffer.data(), WordOrder::View), true);
    // When the dump lacks the cluster, the buffer is left zeroed.
    if (r.Error == ENOENT) ZeroBuffer(ClusterBuffer, bytes);
    if (IODebug)
      AddIODebugLog(IODebugHead("WriteTopfCluster", kIODebugNarrowName + 1) +
                    Head("", side, cluster, d.SectorsPerCluster).substr(kIODebugNarrowName) +
                    (r ? " FileMode"
                       : r.Error == ENOENT ? kNotInDump
                                           : " FileMode failed because the dump file could not be written."));
    return r;
  }

  // The refusal is checked before the range, so a refused disk reports EROFS even for a cluster
  // beyond its end.
  if (DiskWriteRefused(side)) {
    Log("WriteTopfCluster", side, cluster, spc,
        " failed because the disk could not be read in full in this run");
    return FailedBecause(kTakesNoWriteText, EROFS);
  }
  if (!ClusterOnDisk(side, cluster)) {
    Log("WriteTopfCluster", side, cluster, spc,
        cluster > d.LastCluster
            ? " failed because Cluster>LastCluster (" + std::to_string(d.LastCluster) + ")"
            : std::string(" failed because the cluster lies beyond the end of the disk"));
    return FailedBecause(kBeyondTheDiskText, ERANGE);
  }
  const ClusterResult r(WriteCluster(SideDoor(side), cluster, ClusterBuffer.data(), WordOrder::View), true);
  if (!r) Log("WriteTopfCluster", side, cluster, spc, " failed because WriteSectors failed");
  return r;
}

namespace {

// The cluster CopyTopfCluster reads ahead, and the count of sector writes
// when it would be taken: any other write in between drops it.
struct AheadCluster {
  bool Active = false;
  int Side = 0;
  int32_t Handle = 0;
  int32_t Cluster = -1;
  int32_t Spc = 0;
  // Set to SectorWriteCalls + 1 at start, which counts the one write the copy is about to make.
  // Any other count at take time means another write came between.
  uint64_t Writes = 0;
};
AheadCluster g_aheadCluster;
// g_copyBuffer holds the cluster being copied and g_aheadCopyBuffer receives the read-ahead;
// taking the read-ahead swaps the two.
std::vector<uint8_t> g_copyBuffer, g_aheadCopyBuffer;

ReadAheadWorker& CopyWorker() {
  // One worker for the whole program, created on first use.
  static ReadAheadWorker worker;
  return worker;
}

// The cluster read ahead when it is `cluster` of the side as the disk holds
// it now: true with it in g_copyBuffer. Anything else read ahead is dropped.
bool TakeAheadCluster(int side, int32_t cluster, int32_t spc) {
  if (!g_aheadCluster.Active) return false;
  const AheadCluster& a = g_aheadCluster;
  // Side, handle, cluster, cluster size and write count must all match the pending read.
  const bool fits = a.Side == side && a.Handle == Disk[side].Handle && a.Cluster == cluster &&
                    a.Spc == spc && a.Writes == SectorWriteCalls;
  // Wait runs even when nothing matches, so the worker is idle before either buffer is reused.
  const bool ok = bool(CopyWorker().Wait());
  g_aheadCluster.Active = false;
  if (!fits || !ok) return false;
  g_copyBuffer.swap(g_aheadCopyBuffer);
  return true;
}

// Starts reading `cluster` of the side into g_aheadCopyBuffer, to be taken
// after the write about to be made (and no other).
void StartAheadCluster(int side, int32_t cluster, int32_t spc) {
  const int32_t handle = Disk[side].Handle;
  // A cluster whose first sector would pass 32 bits is not read ahead.
  if (int64_t(cluster) * spc > int64_t(UINT32_MAX)) return;
  g_aheadCopyBuffer.resize(size_t(spc) * kSectorSize);
  // Disk order, the same order the copy writes in, so the bytes go through untouched.
  auto task = ReadClusterLater(SideDoor(side), cluster, g_aheadCopyBuffer.data(), WordOrder::Disk);
  AddReadAheadDropper(&DropClusterReadAhead);
  g_aheadCluster = {true, side, handle, cluster, spc, SectorWriteCalls + 1};
  CopyWorker().Start(std::move(task));
}

}  // namespace

// Waits for the worker before clearing Active, so g_aheadCopyBuffer is not resized while it is
// being filled.
void DropClusterReadAhead() {
  if (!g_aheadCluster.Active) return;
  CopyWorker().Wait();
  g_aheadCluster.Active = false;
}

ClusterResult CopyTopfCluster(int side, int32_t from, int32_t to, bool allowSystem, int32_t next) {
  ProcScope scope("CopyTopfCluster");
  CheckSideIndex(side);
  const int32_t spc = Disk[side].SectorsPerCluster;
  if (DiskWriteRefused(side)) {
    DropClusterReadAhead();
    Log("WriteTopfCluster", side, to, spc,
        " failed because the disk could not be read in full in this run");
    return FailedBecause(kTakesNoWriteText, EROFS);
  }
  // The cached clusters, the system cluster, file mode and clusters off the
  // disk take the way through ClusterBuffer, which handles all of them.
  if (InFileMode() || spc <= 0 || from < kCachedClusters || to < kCachedClusters ||
      !ClusterOnDisk(side, from) || !ClusterOnDisk(side, to)) {
    DropClusterReadAhead();
    // A failed read returns before anything is written.
    if (ClusterResult read = ReadTopfCluster(side, from); !read) return read;
    return WriteTopfCluster(side, to, allowSystem);
  }
  // The bytes go as the disk holds them: the turn a read and a write would
  // each make cancels out.
  const DiskDoor door = SideDoor(side);
  const int64_t bytes = int64_t(spc) * kSectorSize;
  // The read-ahead is used only when it is exactly from; otherwise from is read now into
  // g_copyBuffer.
  if (!TakeAheadCluster(side, from, spc)) {
    if (int64_t(g_copyBuffer.size()) != bytes) g_copyBuffer.resize(size_t(bytes));
    ClusterResult read(ReadCluster(door, from, g_copyBuffer.data(), WordOrder::Disk), false);
    if (!read) {
      Log("ReadTopfCluster", side, from, spc, " failed because ReadSectors failed");
      return read;
    }
  }
  Log("ReadTopfCluster", side, from, spc, "");
  // The next cluster is read ahead only when it is on the disk, is not a cached cluster and is
  // neither from nor to. A read-ahead of to would hold stale bytes after this write.
  if (next >= kCachedClusters && next != to && next != from && ClusterOnDisk(side, next))
    StartAheadCluster(side, next, spc);
  // This write is the one counted in Writes at StartAheadCluster.
  ClusterResult written(WriteCluster(door, to, g_copyBuffer.data(), WordOrder::Disk), true);
  if (!written) {
    // A failed write drops the read-ahead started above.
    DropClusterReadAhead();
    Log("WriteTopfCluster", side, to, spc, " failed because WriteSectors failed");
  }
  return written;
}

ClusterResult ZeroTopfCluster(int side, int32_t cluster) {
  ProcScope scope("ZeroTopfCluster");
  CheckSideIndex(side);
  DiskRec& d = Disk[side];
  const int32_t spc = InFileMode() ? FileModeSectorsPerCluster : d.SectorsPerCluster;
  // Without a cluster size, or below cluster 1, the ordinary write path decides the outcome.
  if (spc <= 0 || cluster < 1) return WriteTopfCluster(side, cluster, false);
  // ClusterBuffer holds the zeros afterwards, on both the dump path and the device path.
  ClusterBuffer.assign(size_t(spc) * kSectorSize, 0);
  // The dumps go the ordinary way.
  if (InFileMode()) return WriteTopfCluster(side, cluster, false);
  if (!ClusterOnDisk(side, cluster) || DiskWriteRefused(side)) {
    Log("ZeroTopfCluster", side, cluster, spc,
        DiskWriteRefused(side) ? " failed because the disk could not be read in full in this run"
                               : " failed because the cluster is not on the disk");
    // A refusal gives EROFS and a cluster off the disk gives ERANGE, as in WriteTopfCluster.
    return DiskWriteRefused(side) ? FailedBecause(kTakesNoWriteText, EROFS) : FailedBecause(kBeyondTheDiskText, ERANGE);
  }
  const ClusterResult r(ZeroCluster(SideDoor(side), cluster, ClusterBuffer.data()), true);
  if (!r) Log("ZeroTopfCluster", side, cluster, spc, " failed because ZeroSectors failed");
  return r;
}

ClusterResult ReadTopfSector(int side, int32_t cluster) {
  ProcScope scope("ReadTopfSector");
  CheckSideIndex(side);
  DiskRec& d = Disk[side];

  if (InFileMode()) {
    DiskDoor door = SideDoor(side);
    door.SectorsPerCluster = 1;   // the first sector of the record
    const ClusterResult r(ReadCluster(door, cluster, SectorBuffer.data(), WordOrder::View), false);
    if (!r) {
      SectorBuffer.fill(0);
      if (r.Error == ENOENT)
        Log("ReadTopfSector", side, cluster, d.SectorsPerCluster,
            " FilMode failed because the rquested cluster is not in the dump file.");
      return r;
    }
    Log("ReadTopfSector", side, cluster, d.SectorsPerCluster, " FileMode");
    return r;
  }

  // The cluster's first sector must fit 32 bits and, when the device size is known, lie on the
  // device.
  const int64_t sector = int64_t(cluster) * d.SectorsPerCluster;
  if (cluster < 0 || d.SectorsPerCluster <= 0 || sector > 0xFFFFFFFFLL ||
      (DeviceSectors[side] >= 0 && sector >= DeviceSectors[side])) {
    // Not on the device: nothing to read, and no reason to doubt the link.
    SectorBuffer.fill(0);
    return FailedBecause(kBeyondTheDiskText, ERANGE);
  }
  // No cache: the side's door at its cluster size, for one sector.
  DiskDoor door = SideDoor(side);
  // CacheSide -1 bypasses the cluster cache. The last argument limits the read to one sector at
  // the side's cluster size.
  door.CacheSide = -1;
  const ClusterResult r(ReadCluster(door, cluster, SectorBuffer.data(), WordOrder::View, 1), false);
  // SectorBuffer is zeroed on any failure.
  if (!r) SectorBuffer.fill(0);
  return r;
}

int16_t GetTopfWord(int32_t offset) {
  // Offsets are checked against the buffer's current size. An out-of-range offset raises error 9
  // with its value.
  if (offset < 0 || size_t(offset) + 2 > ClusterBuffer.size())
    Raise(9, "Subscript out of range (offset " + std::to_string(offset) + ")");
  // Big-endian and signed: the bytes FF FE read as -2.
  return int16_t(GetBE16(ClusterBuffer.data() + offset));
}

int32_t GetTopfLong(int32_t offset) {
  if (offset < 0 || size_t(offset) + 4 > ClusterBuffer.size())
    Raise(9, "Subscript out of range (offset " + std::to_string(offset) + ")");
  return int32_t(GetBE32(ClusterBuffer.data() + offset));
}

void SetTopfLong(int32_t offset, int32_t value) {
  if (offset < 0 || size_t(offset) + 4 > ClusterBuffer.size())
    Raise(9, "Subscript out of range (offset " + std::to_string(offset) + ")");
  PutBE32(ClusterBuffer.data() + offset, uint32_t(value));
}

void CheckArraySize(int side) {
  CheckSideIndex(side);
  DiskRec& d = Disk[side];
  // A negative FileCount is reset to 0 first.
  if (d.FileCount < 0) d.FileCount = 0;
  // The list keeps room for one entry beyond FileCount. When it lacks that room it grows to 2 ×
  // FileCount + 1: FileCount 10 with 10 slots grows to 21.
  if (size_t(d.FileCount) + 1 > d.Files.size()) d.Files.resize(size_t(d.FileCount) * 2 + 1);
}

}  // namespace core

#include "core/disk_door.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "core/disk_init.h"
#include "core/disk_model.h"
#include "core/dump_files.h"
#include "library/loader.h"
#include "platform/platform.h"

namespace core {

// ------------------------------------------------------------ sectors

uint64_t SectorReadCalls = 0;
uint64_t SectorWriteCalls = 0;

namespace {
DoorLayer g_layers;
// The errno of this thread's last failed sector transfer, for the result
// the door makes of it (DeviceFailure).
thread_local int g_sectorError = 0;

// A transfer that failed: its reason is kept.
int32_t Refused(int error) {
  g_sectorError = error;
  return 0;
}
// The result of a transfer of the device (or of a test layer in its place);
// errno tells why it failed.
int32_t Transferred(int32_t result) {
  return result != 0 ? result : Refused(errno != 0 ? errno : EIO);
}
// A layer that fails the transfer leaves its errno set.
bool LayersPass(bool isWrite, int32_t handle, uint32_t first, int32_t count, const void* buffer) {
  errno = 0;
  return !g_layers || g_layers(isWrite, handle, first, count, buffer);
}
}  // namespace

DoorLayer StackDoorLayer(DoorLayer layer) {
  DoorLayer below = g_layers;
  if (!below) {
    g_layers = std::move(layer);
  } else {
    g_layers = [layer = std::move(layer), below](bool isWrite, int32_t handle, uint32_t first,
                                                  int32_t count, const void* buffer) {
      return layer(isWrite, handle, first, count, buffer) &&
             below(isWrite, handle, first, count, buffer);
    };
  }
  return below;
}

void SetDoorLayers(DoorLayer layers) { g_layers = std::move(layers); }

int32_t ReadSectors(int32_t handle, uint32_t firstSector, int32_t count, void* buffer) {
  ++SectorReadCalls;
  if (handle < 1 || count <= 0) return Refused(EBADF);
  if (!LayersPass(false, handle, firstSector, count, buffer)) return Transferred(0);
  errno = 0;
  return Transferred(qlib::DiskIOReadSectors(handle, firstSector, count, kSectorSize, buffer));
}

int32_t ReadSectorsOneByOne(int32_t handle, uint32_t firstSector, int32_t count, uint8_t* buffer,
                            std::vector<int32_t>& unreadable) {
  int32_t read = 0;
  for (int32_t s = 0; s < count; ++s) {
    uint8_t* at = buffer + size_t(s) * kSectorSize;
    if (ReadSectors(handle, firstSector + uint32_t(s), 1, at) != 0) {
      ++read;
    } else {
      std::memset(at, 0, kSectorSize);
      unreadable.push_back(s);
    }
  }
  return read;
}

int32_t WriteSectors(int32_t handle, uint32_t firstSector, int32_t count, const void* buffer) {
  ++SectorWriteCalls;
  if (handle < 1 || count <= 0) return Refused(EBADF);
  if (!LayersPass(true, handle, firstSector, count, buffer)) return Transferred(0);
  errno = 0;
  return Transferred(qlib::DiskIOWriteSectors(handle, firstSector, count, kSectorSize, buffer));
}

int32_t ZeroSectors(int32_t handle, uint32_t firstSector, int32_t count, const void* zeros) {
  ++SectorWriteCalls;
  if (handle < 1 || count <= 0) return Refused(EBADF);
  if (!LayersPass(true, handle, firstSector, count, zeros)) return Transferred(0);
  if (platform::PunchHole(handle, uint64_t(firstSector) * kSectorSize,
                          uint64_t(count) * kSectorSize))
    return 1;
  errno = 0;
  return Transferred(qlib::DiskIOWriteSectors(handle, firstSector, count, kSectorSize, zeros));
}

void TurnWords(uint8_t* data, int32_t sectors) { qlib::TopfSwapDWORD(data, sectors); }

// ------------------------------------------------------------ results

DoorResult DoorFailed(int error, std::string text) {
  DoorResult r;
  r.Error = error != 0 ? error : EIO;
  r.Text = text.empty() ? std::string(std::strerror(r.Error)) : std::move(text);
  return r;
}

ClusterResult::ClusterResult(DoorResult result, bool write) : DoorResult(std::move(result)) {
  if (!*this) {
    const DoorFailure failure{write, 0, this, nullptr};
    Failure = FailureText(failure);
  }
}

ClusterResult FailedBecause(const std::string& why, int error) {
  return ClusterResult(DoorFailed(error, why), false);
}

std::string FailureText(const DoorFailure& f) {
  const DoorResult& r = *f.Result;
  return r.Device ? std::string(f.Write ? "writing" : "reading") + " the cluster failed (" + r.Text + ")"
                  : r.Text;
}

// ------------------------------------------------------------ the cache

namespace {

void InvalidateAllSlots() {
  for (auto& side : ClusterCache)
    for (CacheSlot& slot : side) slot.Valid = false;
}

// Puts the buffer into slot (side, cluster); a slot of another size is
// resized first, which invalidates all twelve slots.
void StoreInSlot(int side, int64_t cluster, const uint8_t* data, size_t bytes) {
  CacheSlot& slot = ClusterCache[side][cluster];
  if (slot.Data.size() != bytes) {
    slot.Data.resize(bytes);
    InvalidateAllSlots();
  }
  std::memcpy(slot.Data.data(), data, bytes);
  slot.Valid = true;
}

// The slot of `cluster` of the door's side, and of the other side when it
// shows the same disk, holds `data` (the view).
void StoreWritten(const DiskDoor& door, int64_t cluster, const uint8_t* data, size_t bytes) {
  StoreInSlot(door.CacheSide, cluster, data, bytes);
  if (SameDisk()) StoreInSlot(OtherSide(door.CacheSide), cluster, data, bytes);
}

void InvalidateSlot(int side, int64_t cluster) {
  ClusterCache[side][cluster].Valid = false;
  if (SameDisk()) ClusterCache[OtherSide(side)][cluster].Valid = false;
}

bool Caches(const DiskDoor& door, int64_t cluster) {
  return door.CacheSide >= 0 && door.Dump.empty() && cluster >= 0 && cluster < kCachedClusters;
}

}  // namespace

void InvalidateCachedSectors(int side, uint32_t firstSector, int64_t count) {
  CheckSideIndex(side);
  const int64_t spc = Disk[side].SectorsPerCluster;
  const int64_t begin = firstSector;
  const int64_t end = begin + std::max<int64_t>(count, 0);
  for (int32_t c = 0; c < kCachedClusters; ++c) {
    bool touched = spc <= 0 || (begin < (c + 1) * spc && end > c * spc);
    if (touched) InvalidateSlot(side, c);
  }
}

void InvalidateSideCache(int side) {
  CheckSideIndex(side);
  for (CacheSlot& slot : ClusterCache[side]) slot.Valid = false;
}

// ------------------------------------------------------------ transfers

namespace {

constexpr const char* kNotOnDisk = "the cluster lies beyond the end of the disk";
constexpr const char* kNotInDump = "the dump holds no such cluster";

// Tells the hook of a failure, and hands the result on.
DoorResult Tell(const DiskDoor& door, bool write, int64_t cluster, DoorResult result,
                const std::string* file = nullptr) {
  if (door.OnFailure) door.OnFailure({write, cluster, &result, file});
  return result;
}

// A device failure: errno of the transfer that failed.
DoorResult DeviceFailure() {
  DoorResult r = DoorFailed(g_sectorError);
  r.Device = true;
  return r;
}

// The first sector of the cluster, or false when it cannot be addressed.
bool FirstSector(const DiskDoor& door, int64_t cluster, int32_t sectors, uint32_t& first) {
  const int64_t at = cluster * int64_t(door.SectorsPerCluster);
  if (cluster < 0 || door.SectorsPerCluster <= 0 || at + sectors - 1 > int64_t(UINT32_MAX))
    return false;
  first = uint32_t(at);
  return true;
}

// Where disk cluster `cluster` lies in the door's dump, or false.
bool DumpLocation(const DiskDoor& door, int64_t cluster, std::string& file, int64_t& offset) {
  if (cluster == 0) {
    file = SccFileOf(door.Dump);
    offset = 0;
    return true;
  }
  if (!door.DumpIndex || cluster < 0 || cluster >= int64_t(door.DumpIndex->size()) ||
      (*door.DumpIndex)[size_t(cluster)] == 0)
    return false;
  file = ScdFileOf(door.Dump);
  offset = DumpRecordDataOffset((*door.DumpIndex)[size_t(cluster)]);
  return true;
}

// A transfer of a dump file, shown to the test layers as one of the sectors
// its bytes at `offset` begin in: a layer fails it as it fails a disk's
// (a full or read-only file system). False with errno set when one does.
bool DumpLayersPass(bool isWrite, const DumpFile& dump, int64_t offset, const void* data, size_t bytes) {
  return LayersPass(isWrite, dump.Handle(), uint32_t(offset / kSectorSize), int32_t(bytes / kSectorSize), data);
}
int Reason(int error) { return error != 0 ? error : EIO; }

DoorResult ReadDump(const DiskDoor& door, int64_t cluster, uint8_t* into, size_t bytes) {
  std::string file;
  int64_t offset = 0;
  if (!DumpLocation(door, cluster, file, offset))
    return Tell(door, false, cluster, DoorFailed(ENOENT, kNotInDump));
  const DumpFile dump(file);
  if (!dump.IsOpen()) return Tell(door, false, cluster, DoorFailed(platform::LastError()), &file);
  if (!DumpLayersPass(false, dump, offset, into, bytes)) return Tell(door, false, cluster, DoorFailed(errno));
  if (!dump.Read(offset, into, bytes))
    return Tell(door, false, cluster, DoorFailed(ENODATA, "the dump file is too short"));
  return {};
}

std::string DumpWriteFailure(int error) {
  return "the dump file could not be written (" + platform::PcFileErrorText(error) + ")";
}

// Writes `bytes` at `offset` of the open dump file: 0, or the errno why not.
int WriteDumpBytes(DumpFile& dump, int64_t offset, const void* data, size_t bytes) {
  if (!DumpLayersPass(true, dump, offset, data, bytes)) return Reason(errno);
  return dump.Write(offset, data, bytes) ? 0 : Reason(platform::LastError());
}

// Appends a record for a cluster the dump does not hold yet, at the end of
// the last whole record: bytes behind it are a record cut short (a copy cut
// off), which no reader takes, and the new record goes over them. A failed
// append leaves the file as it was: the bytes written over are put back and
// the file is cut back to its length.
DoorResult AppendToDump(const DiskDoor& door, int64_t cluster, const uint8_t* data, size_t bytes) {
  const std::string file = ScdFileOf(door.Dump);
  std::optional<DumpFile> dump(std::in_place, file, true);
  if (!dump->IsOpen()) return Tell(door, true, cluster, DoorFailed(platform::LastError()), &file);
  const int64_t length = std::max<int64_t>(dump->Length(), 0);
  const int64_t at = length / DumpRecordBytes(door.SectorsPerCluster) * DumpRecordBytes(door.SectorsPerCluster);
  std::vector<uint8_t> cut(size_t(length - at));
  std::vector<uint8_t> record(size_t(kDumpRecordHead), 0);
  PutLE32(record.data(), uint32_t(cluster - 1));
  record.insert(record.end(), data, data + bytes);
  int error = cut.empty() || dump->Read(at, cut.data(), cut.size()) ? 0 : Reason(platform::LastError());
  if (error == 0) error = WriteDumpBytes(*dump, at, record.data(), record.size());
  if (error == 0 && !dump->Truncate(at + int64_t(record.size()))) error = Reason(platform::LastError());
  if (error == 0 && !dump->Close()) {
    error = Reason(platform::LastError());
    dump.emplace(file, true);
  }
  if (error != 0) {
    if (!cut.empty()) dump->Write(at, cut.data(), cut.size());
    dump->Truncate(length);
    return Tell(door, true, cluster, DoorFailed(error, DumpWriteFailure(error)));
  }
  (*door.DumpIndex)[size_t(cluster)] = at + 1;
  return {};
}

DoorResult WriteDump(const DiskDoor& door, int64_t cluster, const uint8_t* data, size_t bytes) {
  std::string file;
  int64_t offset = 0;
  if (!DumpLocation(door, cluster, file, offset)) {
    if (door.DumpGrows && door.DumpIndex && cluster > 0 &&
        cluster < int64_t(door.DumpIndex->size()))
      return AppendToDump(door, cluster, data, bytes);
    return Tell(door, true, cluster, DoorFailed(ENOENT, kNotInDump));
  }
  DumpFile dump(file, true);
  if (!dump.IsOpen()) return Tell(door, true, cluster, DoorFailed(platform::LastError()), &file);
  int error = WriteDumpBytes(dump, offset, data, bytes);
  if (!dump.Close() && error == 0) error = Reason(platform::LastError());
  if (error != 0) return Tell(door, true, cluster, DoorFailed(error, DumpWriteFailure(error)));
  return {};
}

}  // namespace

DoorResult ReadCluster(const DiskDoor& door, int64_t cluster, uint8_t* into, WordOrder order,
                       int32_t sectors) {
  const int32_t spc = door.SectorsPerCluster;
  if (sectors <= 0 || sectors > spc) sectors = spc;
  const size_t bytes = size_t(std::max(sectors, 0)) * kSectorSize;
  if (!door.Dump.empty()) {
    DoorResult r = ReadDump(door, cluster, into, bytes);
    if (r && order == WordOrder::Disk) TurnWords(into, sectors);   // a dump holds the view
    return r;
  }
  uint32_t first = 0;
  if (!FirstSector(door, cluster, sectors, first))
    return Tell(door, false, cluster, DoorFailed(ERANGE, kNotOnDisk));
  const bool whole = sectors == spc;
  if (whole && order == WordOrder::View && Caches(door, cluster)) {
    const CacheSlot& slot = ClusterCache[door.CacheSide][cluster];
    if (slot.Valid && slot.Data.size() == bytes) {
      std::memcpy(into, slot.Data.data(), bytes);
      DoorResult r;
      r.Cached = true;
      return r;
    }
  }
  if (ReadSectors(door.Handle, first, sectors, into) == 0)
    return Tell(door, false, cluster, DeviceFailure());
  if (order != WordOrder::Disk) TurnWords(into, sectors);
  if (whole && order != WordOrder::Disk && Caches(door, cluster))
    StoreInSlot(door.CacheSide, cluster, into, bytes);
  return {};
}

DoorResult ReadClusterSectors(const DiskDoor& door, int64_t cluster, uint8_t* into,
                              WordOrder order, std::vector<int32_t>& unreadable) {
  unreadable.clear();
  DoorResult r = ReadCluster(door, cluster, into, order);
  // Refused, or a dump: there is nothing to read again. The hook has
  // checked the link.
  if (r || !r.Device) return r;
  const int32_t spc = door.SectorsPerCluster;
  uint32_t first = 0;
  FirstSector(door, cluster, spc, first);
  std::memset(into, 0, size_t(spc) * kSectorSize);
  ReadSectorsOneByOne(door.Handle, first, spc, into, unreadable);
  if (order != WordOrder::Disk) TurnWords(into, spc);
  if (!unreadable.empty()) return r;
  // Every sector read after all: the cluster as it is on the disk.
  if (order != WordOrder::Disk && Caches(door, cluster))
    StoreInSlot(door.CacheSide, cluster, into, size_t(spc) * kSectorSize);
  return {};
}

DoorResult WriteCluster(const DiskDoor& door, int64_t cluster, uint8_t* data, WordOrder order) {
  const int32_t spc = door.SectorsPerCluster;
  const size_t bytes = size_t(std::max(spc, 0)) * kSectorSize;
  if (!door.WriteRefusal.empty()) return Tell(door, true, cluster, DoorFailed(EROFS, door.WriteRefusal));
  if (!door.Dump.empty()) {
    // A dump holds the view.
    if (order == WordOrder::Disk) TurnWords(data, spc);
    DoorResult r = WriteDump(door, cluster, data, bytes);
    if (order == WordOrder::Disk) TurnWords(data, spc);
    return r;
  }
  uint32_t first = 0;
  if (!FirstSector(door, cluster, spc, first))
    return Tell(door, true, cluster, DoorFailed(ERANGE, kNotOnDisk));
  const bool cached = Caches(door, cluster);
  if (cached && order != WordOrder::Disk) StoreWritten(door, cluster, data, bytes);
  if (order != WordOrder::Disk) TurnWords(data, spc);
  const bool ok = WriteSectors(door.Handle, first, spc, data) != 0;
  const DoorResult failure = ok ? DoorResult{} : DeviceFailure();
  if (order == WordOrder::View) TurnWords(data, spc);
  // What the disk holds now is unknown where the write failed, and the
  // cache never held what a write in the disk's order stored.
  if (door.CacheSide >= 0 && order == WordOrder::Disk)
    InvalidateCachedSectors(door.CacheSide, first, spc);
  else if (cached && !ok)
    InvalidateSlot(door.CacheSide, cluster);
  return ok ? failure : Tell(door, true, cluster, failure);
}

DoorResult ZeroCluster(const DiskDoor& door, int64_t cluster, const uint8_t* zeros) {
  const int32_t spc = door.SectorsPerCluster;
  if (!door.WriteRefusal.empty()) return Tell(door, true, cluster, DoorFailed(EROFS, door.WriteRefusal));
  if (!door.Dump.empty()) return WriteDump(door, cluster, zeros, size_t(std::max(spc, 0)) * kSectorSize);
  uint32_t first = 0;
  if (!FirstSector(door, cluster, spc, first))
    return Tell(door, true, cluster, DoorFailed(ERANGE, kNotOnDisk));
  const bool cached = Caches(door, cluster);
  if (cached) StoreWritten(door, cluster, zeros, size_t(spc) * kSectorSize);
  if (ZeroSectors(door.Handle, first, spc, zeros) != 0) return {};
  if (cached) InvalidateSlot(door.CacheSide, cluster);
  return Tell(door, true, cluster, DeviceFailure());
}

DoorResult ZeroClusterRun(const DiskDoor& door, int64_t first, int64_t count, const ZeroRunStep& step) {
  const auto told = [&](int64_t from, int64_t n, bool cleared) { return !step || step(from, n, cleared); };
  if (count <= 0) return {};
  if (!door.WriteRefusal.empty()) {
    const DoorResult refused = Tell(door, true, first, DoorFailed(EROFS, door.WriteRefusal));
    told(first, count, false);
    return refused;
  }
  const int32_t spc = door.SectorsPerCluster;
  const int64_t clusterBytes = int64_t(std::max(spc, 1)) * kSectorSize;
  const int64_t perPiece = std::max<int64_t>(1, kZeroRunPieceBytes / clusterBytes);
  // Zero pages that nobody touched: a piece costs no filling.
  const size_t zeroBytes = size_t(std::min(perPiece, count) * clusterBytes);
  const std::unique_ptr<uint8_t, void (*)(void*)> zeros(static_cast<uint8_t*>(std::calloc(zeroBytes, 1)),
                                                        std::free);
  if (!zeros) throw std::bad_alloc();
  DoorResult result;
  for (int64_t c = first, end = first + count; c < end;) {
    // A dump's clusters and the cache's go one at a time.
    const int64_t n = door.Dump.empty() && !Caches(door, c) ? std::min(perPiece, end - c) : 1;
    const int32_t sectors = int32_t(n * spc);
    uint32_t at = 0;
    if (n > 1 && FirstSector(door, c, sectors, at) && ZeroSectors(door.Handle, at, sectors, zeros.get()) != 0) {
      c += n;
      if (!told(c - n, n, true)) break;
      continue;
    }
    bool going = true;
    for (const int64_t stop = c + n; going && c < stop; ++c) {
      const DoorResult r = ZeroCluster(door, c, zeros.get());
      if (!r && result) result = r;
      going = told(c, 1, bool(r));
    }
    if (!going) break;
  }
  return result;
}

std::function<DoorResult()> ReadClusterLater(const DiskDoor& door, int64_t cluster, uint8_t* into,
                                             WordOrder order) {
  const int32_t spc = door.SectorsPerCluster;
  const int32_t handle = door.Handle;
  uint32_t first = 0;
  int refused = FirstSector(door, cluster, spc, first) && door.Dump.empty() ? 0 : ERANGE;
  ++SectorReadCalls;
  if (refused == 0 && (handle < 1 || spc <= 0)) refused = EBADF;
  // A test layer that fails the read stands for the device, with its errno.
  const int layerError = refused == 0 && !LayersPass(false, handle, first, spc, into) ? Reason(errno) : 0;
  const bool turn = order != WordOrder::Disk;
  return [refused, layerError, handle, first, spc, into, turn]() -> DoorResult {
    if (refused != 0) return DoorFailed(refused, refused == ERANGE ? kNotOnDisk : "");
    errno = layerError;
    if (layerError != 0 || qlib::DiskIOReadSectors(handle, first, spc, kSectorSize, into) == 0) {
      DoorResult r = DoorFailed(errno);
      r.Device = true;
      return r;
    }
    if (turn) TurnWords(into, spc);
    return {};
  };
}

}  // namespace core

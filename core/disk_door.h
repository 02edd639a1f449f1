// The door to a recorder disk or dump: every sector and cluster that either
// program, the transfer buffer or the scanner reads or writes goes through
// here, in the shape of a block-device channel (as e2fsprogs' io_channel):
//
//   - the sector transfers at the bottom (count x 512 bytes through the
//     raw-disk library, pread/pwrite at 64-bit offsets, a short transfer a
//     failure), each kept with the system's errno, and the test layers that
//     stack on them;
//   - the cluster transfers of one open disk or dump (a `DiskDoor`) at the
//     cluster size the disk confirms: they turn the recorder's word order
//     (each 32-bit word is stored byte-reversed), refuse writes where the
//     door says so, keep the main program's cache of disk clusters 0..5
//     true, and return every failure with its errno and its text, reported
//     once at the door's hook, which knows which cluster was being read or
//     written;
//
// Cluster numbers are disk clusters: disk cluster 0 is the system cluster,
// disk cluster c holds FAT index c - 1 and starts at sector c x size.
#pragma once

#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/disk_format.h"

namespace core {

// ------------------------------------------------------------ sectors

// count x 512 bytes at sector `firstSector`; 1 success, 0 failure. The buffer
// must hold count x 512 bytes.
int32_t ReadSectors(int32_t handle, uint32_t firstSector, int32_t count, void* buffer);
int32_t WriteSectors(int32_t handle, uint32_t firstSector, int32_t count, const void* buffer);
// After a failed read of `count` sectors from `firstSector`, reads them one
// at a time, as a rescue tool does: every sector that reads lands in its
// place in `buffer`, every one that does not is left as zeros and its number
// (counted from firstSector) is added to `unreadable`. Returns the number of
// sectors read.
int32_t ReadSectorsOneByOne(int32_t handle, uint32_t firstSector, int32_t count, uint8_t* buffer,
                            std::vector<int32_t>& unreadable);
// Makes count x 512 bytes at `firstSector` read back as zeros: on a regular
// file the range is deallocated (a hole), elsewhere, or where that fails,
// `zeros` (count x 512 zero bytes) is written. To the test layers it is a
// write of `zeros`. 1 success, 0 failure.
int32_t ZeroSectors(int32_t handle, uint32_t firstSector, int32_t count, const void* zeros);

// A layer between the door and the device, for tests: it sees every sector
// transfer before it happens and returns false to make it fail as the
// device would (nothing reaches the device; the transfer fails with the
// errno the layer leaves set, EIO when none). A dump file's transfer is
// shown to it too, on the file's handle, as the sector its bytes begin in
// and their whole sectors, so that a test can fail a dump as it fails a
// disk (a full or read-only file system). Tests fail chosen reads
// or writes with it, and record every write so that a power cut after any
// single write can be replayed.
using DoorLayer = std::function<bool(bool isWrite, int32_t handle, uint32_t firstSector,
                                     int32_t count, const void* buffer)>;
// Stacks `layer` on the door, above those already there (it sees each
// transfer first; one that it lets pass goes on to the layers below).
// Returns the stack as it was, for SetDoorLayers when the layer goes.
DoorLayer StackDoorLayer(DoorLayer layer);
// Puts back a stack StackDoorLayer returned (empty: none).
void SetDoorLayers(DoorLayer layers);

// Device transfers so far (tests and benchmarks count them).
extern uint64_t SectorReadCalls;
extern uint64_t SectorWriteCalls;

// ------------------------------------------------------------ results

// What a transfer through the door came to: the system's errno (0: it
// succeeded) and, for a failure, its text: strerror's ("Input/output
// error"), or the door's own words for a transfer it refused ("the disk
// could not be read in full in this run and takes no write").
struct DoorResult {
  int Error = 0;
  std::string Text;
  bool Cached = false;   // a read the cache served
  bool Device = false;   // the device failed the transfer (not a refusal, not a dump)
  explicit operator bool() const { return Error == 0; }
};
DoorResult DoorFailed(int error, std::string text = "");

// What a cluster or sector transfer of either program came to, as its
// callers hand it on: the door's result (the system's errno and its text,
// "Input/output error") and the failure in the user's words ("reading the
// cluster failed (Input/output error)", the door's refusal, "the cluster
// lies beyond the end of the disk", ...). A failure found around a transfer
// (FailedBecause) is its own reason.
struct ClusterResult : DoorResult {
  std::string Failure;
  ClusterResult() = default;
  // The door's result of a read or a write of a cluster.
  ClusterResult(DoorResult result, bool write);
};
// A failure for the reason `why` (errno `error`).
ClusterResult FailedBecause(const std::string& why, int error = EINVAL);
// The reason of a cluster that lies off the disk.
constexpr const char* kBeyondTheDiskText = "the cluster lies beyond the end of the disk";

// ------------------------------------------------------------ one disk or dump

// The order of a cluster's bytes in memory.
enum class WordOrder {
  Disk,        // as the disk stores it
  View,        // every 32-bit word turned: multi-byte fields read big-endian;
               // a write leaves the buffer in the view
  ViewSpent,   // the view, for a write whose buffer the caller is done
               // with: it is left in the disk's order (no second turn)
};

// What the hook is told of a failed transfer.
struct DoorFailure {
  bool Write = false;
  int64_t Cluster = 0;
  const DoorResult* Result = nullptr;
  // A dump file that could not be opened, else nullptr.
  const std::string* File = nullptr;
};

// A failure in the user's words: "reading the cluster failed (Input/output
// error)", "writing the cluster failed (...)" where the device failed, the
// door's own words where it refused ("the dump holds no such cluster").
std::string FailureText(const DoorFailure& failure);

// One open disk (a handle) or dump (the base path of its .scc/.scd files).
struct DiskDoor {
  int32_t Handle = 0;
  // The cluster size in sectors the disk confirms (core/cluster_size.h's
  // decision).
  int32_t SectorsPerCluster = 0;
  // The main program's side whose cache of disk clusters 0..5 this door
  // keeps true (both sides when both show the disk); -1: no cache.
  int CacheSide = -1;
  // Not empty: every write is refused with this text (and errno EROFS).
  std::string WriteRefusal;
  // A dump: its base path, and for disk cluster c the 1-based position in
  // the .scd file of the record holding it (0: not in the dump).
  std::string Dump;
  std::vector<int64_t>* DumpIndex = nullptr;
  // A write of a cluster the dump does not hold appends a record for it
  // (the check program's): whole, at the end of the last whole record (the
  // bytes of a record cut short behind it are dropped); a failed append
  // leaves the .scd file as it was. Otherwise it is refused.
  bool DumpGrows = false;
  // Told of every failed read or write of a cluster, once, before the
  // call returns (the link check).
  std::function<void(const DoorFailure&)> OnFailure;
};

// The first `sectors` sectors (0: all) of disk cluster `cluster` into
// `into`, in `order`. A read the cache can serve is served from it; a whole
// cluster read into the view is stored there.
DoorResult ReadCluster(const DiskDoor& door, int64_t cluster, uint8_t* into, WordOrder order,
                       int32_t sectors = 0);
// ReadCluster of a whole cluster for a caller that takes what can be read:
// when the whole read fails, each sector is read alone; the sectors that
// did not read are zeros and their numbers within the cluster go into
// `unreadable`. What was read only in part is never cached. Success when
// every sector was read, whole or one by one; otherwise the whole read's
// failure (a refused read, or one of a dump, is not read again).
DoorResult ReadClusterSectors(const DiskDoor& door, int64_t cluster, uint8_t* into,
                              WordOrder order, std::vector<int32_t>& unreadable);
// Writes a cluster from `data` (`order`). The cache slot it touches holds
// what was written when it succeeded, and is invalidated when it failed.
DoorResult WriteCluster(const DiskDoor& door, int64_t cluster, uint8_t* data, WordOrder order);
// Makes the cluster read back as zeros (ZeroSectors; in a dump, its record
// is written with them); `zeros` holds a cluster of zero bytes.
DoorResult ZeroCluster(const DiskDoor& door, int64_t cluster, const uint8_t* zeros);
// How a piece of a run of clusters fared: its first cluster, its number of
// clusters, and whether they all read back as zeros now. False stops the run.
using ZeroRunStep = std::function<bool(int64_t first, int64_t count, bool cleared)>;
// Makes the `count` disk clusters from `first` on read back as zeros, as
// ZeroCluster makes one (zeros are the same in either word order), in few
// device calls: the clusters go together in pieces of at most
// kZeroRunPieceBytes, one ZeroSectors each. A piece that fails is cleared
// again one cluster at a time, so that only a cluster that fails itself is
// told to the hook and counts as not cleared. The clusters the cache holds,
// and a dump's, go one at a time through ZeroCluster, which keeps the cache
// true. A refused write refuses the whole run, told once. `step` is told of
// every piece once it is done. Returns the first failure, success when
// every cluster that was reached was cleared.
DoorResult ZeroClusterRun(const DiskDoor& door, int64_t first, int64_t count,
                          const ZeroRunStep& step = nullptr);
inline constexpr int64_t kZeroRunPieceBytes = int64_t(32) << 20;
// A read of a whole cluster made on a helper thread (a read made ahead):
// it is counted and shown to the test layers now, on the calling thread,
// and the task returned makes it, into `into` in `order`, and gives what it
// came to (the hook is not told). The door's handle must stay open until
// the task was waited for.
std::function<DoorResult()> ReadClusterLater(const DiskDoor& door, int64_t cluster, uint8_t* into,
                                       WordOrder order);

// Turns the words of `sectors` x 512 bytes between the disk's order and the view.
void TurnWords(uint8_t* data, int32_t sectors);

// The cache of disk clusters 0..5: invalidates the slots that the sectors
// [firstSector, firstSector + count) of the side's disk touch, on both
// sides when both show that disk.
void InvalidateCachedSectors(int side, uint32_t firstSector, int64_t count);
// Invalidates the six slots of one side.
void InvalidateSideCache(int side);

}  // namespace core

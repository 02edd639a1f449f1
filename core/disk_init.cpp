/*
 * Opens and releases a side and works out its sectors per cluster. InitTopf first releases what
 * the side held, then either maps the dump through PrepareDump, which fills the shared ScdIndex
 * and FileModeSectorsPerCluster, or opens the device with retries and records DeviceSectors; both
 * paths end by invalidating the side's cache. GuessClusterSize, ReadClusterSize and
 * ScanForClusterSize derive the size, the scan with the side's SectorsPerCluster set to 1 for its
 * reads and restored on the way out. Reads made to decide the size go through LookDoor, where a
 * device failure only checks the link.
 */
#include "core/disk_init.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/cluster_io.h"
#include "core/disk_io.h"
#include "core/disk_model.h"
#include "core/dump_files.h"
#include "core/error_handler.h"
#include "core/iodebug.h"
#include "platform/platform.h"

namespace core {

namespace {

// The side number follows the head with no separator: side 1 gives the head, then "1".
std::string InitHead(int side) {
  return IODebugHead("InitTopf", kIODebugNarrowName) + std::to_string(side);
}

// Maps the dump of the side for the file-mode cluster I/O. A dump file that
// is missing or cannot be read is a run-time error for the error handler
// (Retry reads the dump again; Ignore leaves the side without a dump).
bool PrepareDump(int side) {
  DiskRec& d = Disk[side];
  // Both shared values are cleared first, so a refused or failed dump leaves no size or index of
  // an earlier dump behind.
  std::fill(ScdIndex.begin(), ScdIndex.end(), 0);
  FileModeSectorsPerCluster = 0;
  const std::string scc = SccFileOf(d.Name);
  const std::string scd = ScdFileOf(d.Name);

  uint8_t sector[512] = {};
  int64_t sccLength = -1;
  // The .scc file is read only for its length and first sector; when the body ends in an error,
  // the side gets no dump.
  const bool read = TRY_STATEMENT({
    const DumpFile file(scc);
    if (!file.IsOpen()) RaiseSystemError(platform::LastError(), scc);
    sccLength = file.Length();
    if (!file.Read(0, sector, sizeof sector)) RaiseSystemError(platform::LastError(), scc);
  });
  if (!read) return false;

  // The dump's cluster size is decided as a disk's is (the words, confirmed
  // by where the .scd file's folders lie), never from the .scc file's length.
  const DumpClusterSize decided = DecideDumpClusterSize(d.Name);
  const int32_t spc = decided.Size;
  // For example, 1792 sectors need an .scc of at least 1792 x 512 = 917504 bytes; a shorter dump
  // is refused even when its size was decided.
  if (spc <= 0 || sccLength < int64_t(spc) * kSectorSize) {
    ui::Current().MsgBox("The dump " + d.Name + " cannot be used: " +
                             (spc <= 0 ? decided.Refusal + "."
                                       : "its cluster size of " + std::to_string(spc) +
                                             " sectors does not fit the system cluster it holds."),
                         ui::Buttons::OK, ui::Icon::Exclamation);
    return false;
  }

  const bool mapped = TRY_STATEMENT({
    if (!IndexDumpRecords(scd, spc, ScdIndex)) RaiseSystemError(platform::LastError(), scd);
  });
  if (!mapped) {
    // Cleared again so that nothing IndexDumpRecords wrote before failing stays in the index.
    std::fill(ScdIndex.begin(), ScdIndex.end(), 0);
    return false;
  }
  // Set only after both the read and the index succeed; GuessClusterSize and the loader take a
  // positive value as the dump's decided size.
  FileModeSectorsPerCluster = spc;
  AddIODebugLog(InitHead(side) + " FileMode: Read " + d.Name);
  return true;
}

}  // namespace

void ReleaseTopf(int side) {
  CheckSideIndex(side);
  DiskRec& d = Disk[side];
  // A handle below 1 is a failed open and is not closed; Handle goes back to 0, so a second
  // release does nothing.
  if (d.Handle > 0) {
    const int32_t old = d.Handle;
    CloseDisk(old);
    AddIODebugLog(InitHead(side) + " Closed disk with handle " + std::to_string(old));
    d.Handle = 0;
  }
  // -1 marks the device's size as unknown until an open measures it.
  DeviceSectors[side] = -1;
  InvalidateSideCache(side);
}

bool InitTopf(int side, const std::string& name, bool readWrite) {
  ProcScope scope("InitTopf");
  // Releasing first means a failed open leaves the side closed, not holding the previous disk's
  // handle.
  ReleaseTopf(side);
  DiskRec& d = Disk[side];

  bool ok = false;
  if (InFileMode()) {
    // An empty name keeps the side's current Name, so its dump is mapped again.
    if (!name.empty()) d.Name = name;
    ok = PrepareDump(side);
  } else {
    d.Name = name;
    // Up to five opens with a 100 ms sleep only between them: a disk that never opens costs 400 ms
    // of waiting.
    for (int attempt = 1; attempt <= 5; ++attempt) {
      d.Handle = OpenDisk(name, readWrite);
      if (d.Handle >= 1) break;
      if (attempt < 5) platform::SleepMs(100);
    }
    ok = d.Handle >= 1;
    if (ok) {
      AddIODebugLog(InitHead(side) + " Succesfully opened disk " + name + " with handle " +
                    std::to_string(d.Handle) + ", ReadWrite=" + (readWrite ? "True" : "False"));
      const int64_t size = platform::DriveSize(d.Handle);
      // When the size query fails, DeviceSectors keeps the -1 set by ReleaseTopf; otherwise bytes
      // round down to whole sectors.
      if (size >= 0) DeviceSectors[side] = size / kSectorSize;
    } else {
      AddIODebugLog(InitHead(side) + " Failed to open disk " + name +
                    ", ErrorCode= " + std::to_string(platform::LastError()));
    }
  }
  // Also done after a failure, so no cached sector of the previous disk is taken as this one's.
  InvalidateSideCache(side);
  return ok;
}

int32_t GuessClusterSize(int side) {
  ProcScope scope("GuessClusterSize");
  CheckSideIndex(side);
  if (InFileMode())
    return FileModeSectorsPerCluster > 0 ? FileModeSectorsPerCluster : DecideDumpClusterSize(Disk[side].Name).Size;
  const int32_t scanned = ScanForClusterSize(side);
  // Only a result of 1 or more counts; 0 or -1 falls back to the estimate from the geometry.
  if (scanned >= 1) return scanned;
  double cylinders = 0;
  int32_t tracks = 0, sectors = 0, bytesPerSector = 0;
  DiskGeometry(Disk[side].Handle, cylinders, tracks, sectors, bytesPerSector);
  // A failed geometry query gives all zeros, so the estimate is asked for 0 bytes.
  return ClusterSizeForDiskBytes(cylinders * tracks * sectors * bytesPerSector);
}

namespace {
// The side's door for the reads that decide its cluster size: they are no
// cluster's, and a failed one only checks the link.
DiskDoor LookDoor(int side) {
  DiskDoor door = SideDoor(side);
  door.OnFailure = [side](const DoorFailure& f) {
    // Only a failure of the device checks the link, and CheckHDConnection ends the program when
    // sector 0 cannot be read either.
    if (f.Result->Device) CheckHDConnection(side);
  };
  return door;
}
}  // namespace

bool ReadSystemHead(int side, std::vector<uint8_t>& head) {
  CheckSideIndex(side);
  return ReadSystemHead(SideDoor(side), head);
}

bool ReadSuperblocks(int side, std::vector<uint8_t>& head) {
  CheckSideIndex(side);
  return ReadSuperblocks(LookDoor(side), head);
}

int32_t ReadClusterSize(int side, const std::vector<uint8_t>& head, std::string* doubt) {
  ProcScope scope("ReadClusterSize");
  CheckSideIndex(side);
  // Both superblocks (sectors 0 and 1) must be in `head`; anything shorter reads as no usable
  // word.
  if (head.size() < 2 * size_t(kSectorSize)) return 0;
  double cylinders = 0;
  int32_t tracks = 0, sectors = 0, bytesPerSector = 0;
  // In file mode the geometry stays zero and the folders are never looked at.
  if (!InFileMode()) DiskGeometry(Disk[side].Handle, cylinders, tracks, sectors, bytesPerSector);
  const DiskDoor door = LookDoor(side);
  const ClusterSizeDecision decision =
      DecideClusterSize(door, head, ClusterSizeForDiskBytes(cylinders * tracks * sectors * bytesPerSector),
                        InFileMode() ? ClusterSizeLook::Never : ClusterSizeLook::WhereWordsDiffer);
  // Without a vote, a result of 0 or more is returned as it stands.
  if (!decision.Gathered && decision.Confirmed >= 0) return decision.Confirmed;
  const int32_t confirmed = decision.Confirmed;
  if (confirmed <= 0 && doubt)
    *doubt = "the superblock gives " + std::to_string(decision.Vote.SuperblockWord) +
             " sectors a cluster and its backup " + std::to_string(decision.Vote.BackupWord) +
             ", and the folders on the disk confirm neither";
  // After a vote, 0 and below, and a size ValidSectorsPerCluster rejects, all give -1.
  return confirmed > 0 && ValidSectorsPerCluster(confirmed) ? confirmed : -1;
}

int32_t ScanForClusterSize(int side) {
  ProcScope scope("ScanForClusterSize");
  CheckSideIndex(side);
  DiskRec& d = Disk[side];
  const int32_t remembered = d.SectorsPerCluster;
  // The destructor puts the remembered size back on every way out, the early return of a match
  // included.
  struct Restore {
    DiskRec& d;
    int32_t value;
    ~Restore() { d.SectorsPerCluster = value; }
  } restore{d, remembered};

  d.SectorsPerCluster = 1;
  for (int32_t n = 0; n <= kClusterSizeScanLastSector; ++n) {
    if (!ReadTopfSector(side, n)) continue;
    const uint8_t* s = SectorBuffer.data();
    if (!IsSelfEntry(s)) continue;
    // The start field is a FAT index and disk cluster i + 1 holds it: a "." in sector 3584 with
    // start 1 gives 3584 / 2 = 1792.
    const double divisor = double(GetBE32(s + kDeStartCluster)) + 1.0;
    // Only start 0xFFFFFFFF makes the divisor 4294967296, above this bound.
    if (divisor > 4294967295.5) continue;   // start field 0xFFFFFFFF: no cluster number
    // The first match ends the scan, whatever it gives (below 1: no size).
    return int32_t(std::nearbyint(double(n) / divisor));
  }
  return -1;
}

}  // namespace core

/*
 * Reads and writes the dump files of file mode. DumpFile owns a platform handle to one file and
 * closes it with the call that matches how it was opened; the free functions open a file for a
 * single read or write. IndexDumpRecords builds a FAT-index-to-record table from a .scd file, and
 * DumpRecordsMisfit checks such a file's records before use. The trailer functions pack and unpack
 * the geometry stored after the first cluster of a .scc file, while FileModeGeometry derives a
 * geometry from the .scc length alone.
 */
#include "core/dump_files.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/error_handler.h"
#include "platform/platform.h"

namespace core {

DumpFile::DumpFile(const std::string& path, bool write)
    : handle_(platform::PcFileOpen(path, write)), write_(write) {}

// A handle below 0 means a failed or already closed open; the destructor drops PcFileClose's
// result.
DumpFile::~DumpFile() {
  if (handle_ < 0) return;
  if (write_) platform::PcFileClose(handle_);
  else platform::DriveClose(handle_);
}

int64_t DumpFile::Length() const { return handle_ >= 0 ? platform::DriveSize(handle_) : -1; }

bool DumpFile::Read(int64_t offset, void* data, size_t length) const {
  return handle_ >= 0 && offset >= 0 && platform::ReadAt(handle_, uint64_t(offset), data, length);
}

// Clips the request at the file's end: for a 1000-byte file, offset 900 and length 512 give 100
// bytes. It returns 0 at or past the end, for a negative offset, or when the read fails.
size_t DumpFile::ReadSome(int64_t offset, void* data, size_t length) const {
  const int64_t size = Length();
  if (offset < 0 || size <= offset) return 0;
  const size_t count = size_t(std::min<int64_t>(int64_t(length), size - offset));
  return Read(offset, data, count) ? count : 0;
}

bool DumpFile::Write(int64_t offset, const void* data, size_t length) {
  return handle_ >= 0 && offset >= 0 && platform::WriteAt(handle_, uint64_t(offset), data, length);
}

bool DumpFile::Truncate(int64_t length) {
  // Succeeds only when the file is both truncated and synced.
  return handle_ >= 0 && platform::TruncateHandle(handle_, length) && platform::SyncHandle(handle_);
}

bool DumpFile::Close() {
  if (handle_ < 0) return false;
  const int handle = handle_;
  // The handle is cleared before closing so that the destructor does not close it again; a second
  // Close returns false.
  handle_ = -1;
  if (write_) return platform::PcFileClose(handle);
  platform::DriveClose(handle);
  return true;
}

size_t ReadDumpFileAt(const std::string& path, int64_t offset, void* data, size_t length) {
  const DumpFile file(path);
  return file.ReadSome(offset, data, length);
}

void WriteDumpFileAt(const std::string& path, int64_t offset, const void* data, size_t length) {
  DumpFile file(path, true);
  if (!file.IsOpen()) RaisePcFileError(path);
  const bool written = file.Write(offset, data, length);
  // The write's error code is taken before Close can change platform::LastError; a failure of the
  // close alone raises with error 0.
  const int error = written ? 0 : platform::LastError();
  if (!file.Close() || !written) RaisePcFileError(path, error);
}

bool IndexDumpRecords(const std::string& scdPath, int32_t sectorsPerCluster,
                      std::vector<int64_t>& index) {
  // The index is zeroed first, so a read failure leaves it partly filled while the function
  // returns false.
  index.assign(size_t(kFatEntries), 0);
  const DumpFile file(scdPath);
  if (!file.IsOpen()) return false;
  const int64_t record = DumpRecordBytes(sectorsPerCluster);
  const int64_t length = file.Length();
  // Only whole records are indexed and a cut-off tail is ignored; sectorsPerCluster <= 0 indexes
  // nothing and still returns true.
  for (int64_t start = 0; sectorsPerCluster > 0 && start + record <= length; start += record) {
    uint8_t head[kDumpRecordHead];
    if (!file.Read(start, head, sizeof head)) return false;
    const uint32_t fatIndex = GetLE32(head);
    // Disk cluster fatIndex + 1 must lie in the index; other records are
    // never indexed.
    if (fatIndex < uint32_t(kMaxFatIndex)) index[fatIndex + 1] = start + 1;
  }
  return true;
}

std::string DumpRecordsMisfit(const std::string& scdPath, int32_t sectorsPerCluster) {
  const DumpFile file(scdPath);
  if (!file.IsOpen() || sectorsPerCluster <= 0) return "";
  const int64_t record = DumpRecordBytes(sectorsPerCluster);
  const int64_t whole = std::max<int64_t>(file.Length(), 0) / record;
  // For each FAT index: 0 not named yet, 1 named by a record that is no
  // folder of it, 2 named by its folder.
  std::vector<uint8_t> named(size_t(kFatEntries), 0);
  int64_t folders = 0;
  for (int64_t k = 0; k < whole; ++k) {
    uint8_t head[kDumpRecordHead + kDirEntrySize];
    if (!file.Read(k * record, head, sizeof head)) return "";   // its readers tell why
    // Read as signed, so a stored word above INT32_MAX becomes negative and is reported.
    const int64_t index = int32_t(GetLE32(head));
    const std::string which = "record " + std::to_string(k + 1) + " (at byte " + std::to_string(k * record) + ")";
    if (index < 0 || index > kMaxFatIndex)
      return which + " names FAT index " + std::to_string(index) + ", which no cluster has";
    const uint8_t* slot = head + kDumpRecordHead;
    const bool folder = IsSelfEntry(slot);
    if (folder && GetBE32(slot + kDeStartCluster) != uint32_t(index))
      return which + " holds the folder of FAT index " + std::to_string(GetBE32(slot + kDeStartCluster)) +
             " under FAT index " + std::to_string(index);
    uint8_t& seen = named[size_t(index)];
    // A repeated FAT index passes only when the earlier record and this one both hold that index's
    // folder; any other repeat is a misfit.
    if (seen != 0 && (seen != 2 || !folder))
      return which + " names FAT index " + std::to_string(index) + " a second time";
    seen = folder ? 2 : 1;
    folders += folder;
  }
  // An empty file is no misfit, but a non-empty file shorter than one record is.
  if (whole == 0 && file.Length() > 0) return "its first record is cut short";
  if (whole > 0 && folders == 0)
    return "none of its " + std::to_string(whole) + " records holds a folder where its number says";
  return "";
}

void PutDumpTrailer(uint8_t* trailer, const DumpGeometry& geometry) {
  // Bytes 0..7 carry Cylinders as a raw double in host byte order, and bytes 8..15 carry two
  // little-endian 32-bit words.
  std::memcpy(trailer, &geometry.Cylinders, 8);
  PutLE32(trailer + 8, uint32_t(geometry.TracksPerCylinder));
  PutLE32(trailer + 12, uint32_t(geometry.SectorsPerTrack));
}

DumpGeometry GetDumpTrailer(const uint8_t* trailer) {
  DumpGeometry geometry;
  std::memcpy(&geometry.Cylinders, trailer, 8);
  // A NaN, infinite or negative cylinder count read from the file becomes 0.
  if (!std::isfinite(geometry.Cylinders) || geometry.Cylinders < 0) geometry.Cylinders = 0;
  geometry.TracksPerCylinder = int32_t(GetLE32(trailer + 8));
  geometry.SectorsPerTrack = int32_t(GetLE32(trailer + 12));
  return geometry;
}

bool ReadDumpGeometry(const std::string& sccPath, int32_t sectorsPerCluster, DumpGeometry& geometry) {
  uint8_t trailer[kDumpTrailerBytes] = {};
  // The trailer sits right after the first cluster, at byte sectorsPerCluster * 512; a short read
  // fails.
  if (sectorsPerCluster <= 0 ||
      ReadDumpFileAt(sccPath, int64_t(sectorsPerCluster) * kSectorSize, trailer, sizeof trailer) !=
          sizeof trailer)
    return false;
  geometry = GetDumpTrailer(trailer);
  return true;
}

int32_t SccLengthClusterSize(const std::string& sccPath) {
  const int64_t length = platform::FileLength(sccPath);
  // The length in whole sectors, capped at INT32_MAX; a 4096-byte file gives 8, and a length that
  // is not positive gives 0.
  return length > 0 ? int32_t(std::min<int64_t>(length / kSectorSize, INT32_MAX)) : 0;
}

void FileModeGeometry(const std::string& sccPath, double& Cylinders, int32_t& TracksPerCylinder,
                      int32_t& SectorsPerTrack, int32_t& BytesPerSector) {
  // One cylinder with one track, whose sector count is the .scc file's size in sectors.
  Cylinders = 1.0;
  TracksPerCylinder = 1;
  SectorsPerTrack = SccLengthClusterSize(sccPath);
  BytesPerSector = kSectorSize;
}

}  // namespace core

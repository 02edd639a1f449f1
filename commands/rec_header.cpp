// Recording header add and undo.
#include "commands/rec_header.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/cluster_io.h"
#include "core/disk_format.h"
#include "core/disk_model.h"
#include "core/erase.h"
#include "core/error_handler.h"
#include "core/pc_helpers.h"
#include "core/settings.h"
#include "library/loader.h"
#include "platform/platform.h"
#include "ui/ui.h"

namespace commands {

namespace {

// Returns null for an index outside FileCount or the vector. Erased entries are still returned.
core::FileRec* Record(int side, int index) {
  core::CheckSideIndex(side);
  core::DiskRec& d = core::Disk[side];
  if (index < 0 || index >= d.FileCount || size_t(index) >= d.Files.size()) return nullptr;
  return &d.Files[size_t(index)];
}

// Reads a whole file when its length is exactly `expected` bytes.
enum class UndoRead { Ok, Missing, WrongSize, Failed };
// expected is also the read limit. A longer file fails with EFBIG and maps to WrongSize; a shorter
// one reads and then fails the size check.
UndoRead ReadExactFile(const std::string& path, size_t expected, std::vector<uint8_t>& bytes) {
  std::string data;
  if (!platform::PcFileRead(path, data, int64_t(expected))) {
    const int error = platform::LastError();
    return error == ENOENT ? UndoRead::Missing
           : error == EFBIG ? UndoRead::WrongSize
                            : UndoRead::Failed;
  }
  if (data.size() != expected) return UndoRead::WrongSize;
  bytes.assign(data.begin(), data.end());
  return UndoRead::Ok;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // lstat counts a symbolic link as present even when its target is missing.
  return ::lstat(path.c_str(), &st) == 0;
}

// The saved copy belongs to this first cluster: same length, same bytes
// behind the header.
bool SameStreamData(const std::vector<uint8_t>& saved, const std::vector<uint8_t>& cluster) {
  // The sizes must match and hold at least a header. Then only the bytes after the first
  // kRecHeaderBytes are compared, because the header area is what the add changes.
  if (saved.size() != cluster.size() || saved.size() < size_t(kRecHeaderBytes)) return false;
  return std::equal(saved.begin() + kRecHeaderBytes, saved.end(),
                    cluster.begin() + kRecHeaderBytes);
}

// The other pane's record of the same entry, when both panes show this disk.
core::FileRec* SameEntryOnOtherSide(int side, const core::FileRec& rec) {
  // Works only when both panes show one disk. A match needs the same folder cluster, slot, start
  // cluster and name.
  if (!core::SameDisk()) return nullptr;
  core::DiskRec& o = core::Disk[core::OtherSide(side)];
  const int32_t n = std::min<int32_t>(o.FileCount, int32_t(o.Files.size()));
  for (int32_t j = 0; j < n; ++j) {
    core::FileRec& r = o.Files[size_t(j)];
    if (r.DirCluster == rec.DirCluster && r.Slot == rec.Slot &&
        r.StartCluster == rec.StartCluster && r.Name == rec.Name)
      return &r;
  }
  return nullptr;
}

}  // namespace

std::string RECUndoFile(int side, int32_t startCluster) {
  core::CheckSideIndex(side);
  char digits[16];
  // Start cluster 1234 gives AppDir + CrcId + "_Undo_0001234.bin".
  std::snprintf(digits, sizeof digits, "%07d", startCluster);
  return core::AppDir() + core::Disk[side].CrcId + "_Undo_" + digits + ".bin";
}

std::vector<uint8_t> BuildRECHeader(int32_t serviceId, int32_t pmtPid, int32_t pcrPid,
                                    int32_t videoPid, int32_t audioPid) {
  // Zero-filled, so every byte not set below stays 0.
  std::vector<uint8_t> h(size_t(kRecHeaderBytes), 0);
  std::memcpy(h.data() + core::kRhMagic, "TFrc", 4);
  h[size_t(core::kRhVersion)] = 0x50;
  // Each value is cut to its low 16 bits and stored high byte first: 0x12345 becomes the bytes 23
  // 45.
  core::PutBE16(h.data() + core::kRhServiceId, uint16_t(serviceId & 0xFFFF));
  core::PutBE16(h.data() + core::kRhPmtPid, uint16_t(pmtPid & 0xFFFF));
  core::PutBE16(h.data() + core::kRhPcrPid, uint16_t(pcrPid & 0xFFFF));
  core::PutBE16(h.data() + core::kRhVideoPid, uint16_t(videoPid & 0xFFFF));
  core::PutBE16(h.data() + core::kRhAudioPid, uint16_t(audioPid & 0xFFFF));
  std::memcpy(h.data() + core::kRhServiceName, "Recovered", 9);
  return h;
}

bool OwnFirstCluster(int side, int index) {
  const core::FileRec* rec = Record(side, index);
  // A folder, or a file without clusters, never owns a first cluster.
  if (!rec || rec->IsDir || rec->ClusterCount < 1) return false;
  const core::DiskRec& d = core::Disk[side];
  const int32_t start = rec->StartCluster;
  const int32_t last = core::LastFatIndex(side);
  // start must lie within 1..LastFatIndex and also within kMaxFatIndex before FAT[start] is read.
  if (start < 1 || start > last || start > core::kMaxFatIndex) return false;
  if (d.FAT[size_t(start)].Next == 0) return false;   // free in the FAT
  const int32_t n = std::min<int32_t>(d.FileCount, int32_t(d.Files.size()));
  for (int32_t j = 0; j < n; ++j) {
    const core::FileRec& r = d.Files[size_t(j)];
    // Erased entries are skipped. A live folder starting at start, or any entry listed inside a
    // folder whose cluster is start, makes start a folder cluster.
    if (r.Name == core::kErasedName) continue;
    if ((r.IsDir && r.StartCluster == start) || r.DirCluster == start) return false;
  }
  // No other entry's chain may reach it: not another entry starting there,
  // and no FAT element linking to it (it would lie inside another chain).
  return !core::ChainReachedByOthers(side, index, {start});
}

namespace {
// A failed read or write of the first cluster, its reason into `why`.
RecHeaderResult TransferFailed(RecHeaderResult result, const core::ClusterResult& failed, std::string* why) {
  // why may be null. result is returned unchanged so callers can return this call directly.
  if (why) *why = failed.Failure;
  return result;
}
}  // namespace

RecHeaderResult FSAddRECHeader(int side, int index, std::string* why) {
  core::ProcScope scope("FSAddRECHeader");
  core::FileRec* f = Record(side, index);
  // Only recorder-side .rec files whose list entry shows no header qualify.
  if (!f || core::IsPCSide(side) || f->IsDir || !IsRecName(f->Name) || f->HasRecHeader)
    return RecHeaderResult::NotQualified;
  if (!OwnFirstCluster(side, index)) return RecHeaderResult::BadEntry;
  // The cluster read and written is StartCluster + 1. FAT index i is cluster i + 1, as IndexOnDisk
  // shows.
  const int32_t cluster = f->StartCluster + 1;
  if (const core::ClusterResult r = core::ReadTopfCluster(side, cluster); !r)
    return TransferFailed(RecHeaderResult::ReadFailed, r, why);
  // buf is the shared ClusterBuffer that the read just filled. Another cluster call before the
  // write would replace these bytes.
  std::vector<uint8_t>& buf = core::ClusterBuffer;
  if (buf.size() < size_t(kRecHeaderBytes))
    return TransferFailed(RecHeaderResult::ReadFailed, core::FailedBecause(kNoRoomForHeaderText), why);
  // A header that is there already (the list was out of date) stays.
  if (core::IsRecHeader(buf.data())) {
    // The flag is set right, but NotQualified is returned because nothing was written.
    f->HasRecHeader = true;
    return RecHeaderResult::NotQualified;
  }

  int32_t program = 0, pmt = 0, video = 0, audio = 0, pcr = 0;
  // program, pmt, video, audio and pcr stay 0 unless FindPIDs sets them.
  qlib::FindPIDs(buf.data(), int32_t(buf.size()) - 1, &program, &pmt, &video, &audio, &pcr);
  // Without a PMT or video PID no header is built. Audio and PCR may stay 0 and are then written
  // as 0.
  if (pmt == 0 || video == 0) return RecHeaderResult::NoStream;

  // The undo copy first; an existing one is kept when it belongs to this
  // cluster, and without a usable undo copy nothing is written.
  const std::string undo = RECUndoFile(side, f->StartCluster);
  // An existing copy is checked and never overwritten. It must be exactly one cluster long and
  // match this cluster behind the header.
  if (FileExists(undo)) {
    std::vector<uint8_t> saved;
    if (ReadExactFile(undo, buf.size(), saved) != UndoRead::Ok || !SameStreamData(saved, buf)) {
      ui::Current().MsgBox("The undo file " + undo +
                               " already exists and does not belong to the recording " +
                               platform::Cp1252ToUtf8(f->Name) +
                               ". No header was added.",
                           ui::Buttons::OK, ui::Icon::Exclamation);
      return RecHeaderResult::UndoMismatch;
    }
  } else if (!platform::PcFileWriteNew(undo, buf.data(), buf.size())) {
    ui::Current().MsgBox("Could not write the undo file " + undo + " (" +
                             platform::PcFileErrorText(platform::LastError()) +
                             "). No header was added to " +
                             platform::Cp1252ToUtf8(f->Name) + ".",
                         ui::Buttons::OK, ui::Icon::Exclamation);
    return RecHeaderResult::UndoFailed;
  }

  const std::vector<uint8_t> header = BuildRECHeader(program, pmt, pcr, video, audio);
  // Only the first kRecHeaderBytes of the buffer are replaced; the stream data after them goes
  // back unchanged.
  std::copy(header.begin(), header.end(), buf.begin());
  // allowSystem is false. OwnFirstCluster guaranteed start >= 1, so the cluster written is at
  // least 2.
  if (const core::ClusterResult r = core::WriteTopfCluster(side, cluster, false); !r)
    return TransferFailed(RecHeaderResult::WriteFailed, r, why);
  // Set only after the write succeeded.
  f->HasRecHeader = true;
  return RecHeaderResult::Done;
}

RecHeaderResult FSUndoAddRECHeader(int side, int index, std::string* why) {
  core::ProcScope scope("FSUndoAddRECHeader");
  core::FileRec* f = Record(side, index);
  if (!f || core::IsPCSide(side) || f->IsDir || !IsRecName(f->Name))
    return RecHeaderResult::NotQualified;
  const std::string undo = RECUndoFile(side, f->StartCluster);
  // Without an undo copy there is nothing to restore. NotQualified is returned before the first
  // cluster is checked or read.
  if (!FileExists(undo)) return RecHeaderResult::NotQualified;
  if (!OwnFirstCluster(side, index)) return RecHeaderResult::BadEntry;
  const int32_t cluster = f->StartCluster + 1;
  if (const core::ClusterResult r = core::ReadTopfCluster(side, cluster); !r)
    return TransferFailed(RecHeaderResult::ReadFailed, r, why);
  std::vector<uint8_t>& buf = core::ClusterBuffer;

  std::vector<uint8_t> saved;
  const UndoRead got = ReadExactFile(undo, buf.size(), saved);
  // A copy that cannot be read, has the wrong size or differs behind the header is kept. Only a
  // read failure gives UndoFailed; Missing and WrongSize give UndoMismatch.
  if (got != UndoRead::Ok || !SameStreamData(saved, buf)) {
    ui::Current().MsgBox("The undo file " + undo + " does not belong to the first cluster of " +
                             platform::Cp1252ToUtf8(f->Name) +
                             ". The cluster was not restored; the undo file is kept.",
                         ui::Buttons::OK, ui::Icon::Exclamation);
    return got == UndoRead::Failed ? RecHeaderResult::UndoFailed : RecHeaderResult::UndoMismatch;
  }
  // The saved bytes replace ClusterBuffer whole. SameStreamData has confirmed that they are the
  // same size.
  buf = std::move(saved);
  if (const core::ClusterResult r = core::WriteTopfCluster(side, cluster, false); !r)
    return TransferFailed(RecHeaderResult::WriteFailed, r, why);
  // The undo copy is removed only after the cluster write succeeded.
  platform::PcRemove(undo);
  f->HasRecHeader = false;
  // The other pane's matching record is cleared too, so neither pane still shows a header.
  if (core::FileRec* o = SameEntryOnOtherSide(side, *f)) o->HasRecHeader = false;
  return RecHeaderResult::Done;
}

bool IsRecName(const std::string& name) {
  std::string folder, base, ext;
  // Only the extension counts, and it is lower-cased first, so "Film.REC" and "a.Rec" both
  // qualify.
  core::SeparatePathComponents(name, folder, base, ext, core::kRecorderSeparator);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext == "rec";
}

}  // namespace commands

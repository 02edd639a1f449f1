// Crypt-flag setters.
#include "commands/crypt_flags.h"

#include <algorithm>
#include <string>

#include "commands/rec_header.h"
#include "core/cluster_io.h"
#include "core/disk_format.h"
#include "core/disk_model.h"
#include "core/entry_edit.h"
#include "core/error_handler.h"
#include "core/pc_helpers.h"

namespace commands {

// The entry is first checked as a recorder-side, listed, non-folder ".rec" record. The value then
// goes into the record and the directory entry, and then into the header byte of an owned first
// cluster. Finally it goes into the other pane's matching record when both show one disk.
core::ClusterResult SetRecordingCryptValue(int side, int index, uint8_t value) {
  core::ProcScope scope("SetRecordingCryptValue");
  core::CheckSideIndex(side);
  // Only a recorder disk keeps crypt values; a PC entry has no directory
  // slot to write.
  if (core::DiskId[side] >= 1 || core::DiskId[side] == core::kNoDisk)
    return core::FailedBecause("the side shows no recorder disk");
  core::DiskRec& d = core::Disk[side];
  if (index < 0 || index >= d.FileCount || size_t(index) >= d.Files.size())
    return core::FailedBecause("the file is no longer listed");
  core::FileRec& f = d.Files[size_t(index)];
  if (f.IsDir || !IsRecName(f.Name)) return core::FailedBecause("it is no recording");

  // ModifyTopfFileCryptFlags gets only side and index, so the new value goes into the record
  // first. If the entry write fails, the old pair is put back so the list still matches the disk.
  const bool validBefore = f.CryptValid;
  const uint8_t flagsBefore = f.CryptFlags;
  f.CryptValid = true;
  f.CryptFlags = value;
  if (core::ClusterResult r = core::ModifyTopfFileCryptFlags(side, index); !r) {
    f.CryptValid = validBefore;
    f.CryptFlags = flagsBefore;
    return r;
  }

  core::ClusterResult result;
  if (f.HasRecHeader && OwnFirstCluster(side, index)) {
    // StartCluster is a FAT index, and 1 is added to get the disk cluster.
    const int32_t cluster = f.StartCluster + 1;
    // Only a first cluster that was read and still begins with a header is
    // written back.
    result = core::ReadTopfCluster(side, cluster);
    if (result && core::ClusterBuffer.size() > size_t(kHeaderCryptValue) &&
        core::IsRecHeader(core::ClusterBuffer.data())) {
      core::ClusterBuffer[size_t(kHeaderCryptValue)] = value;
      result = core::WriteTopfCluster(side, cluster, false);
    }
  }

  // The other pane's record is matched by directory cluster, slot, start cluster and name. Only
  // the first match is updated. This step runs even when the header write failed, since the entry
  // already holds the value.
  if (core::SameDisk()) {
    core::DiskRec& o = core::Disk[core::OtherSide(side)];
    const int32_t n = std::min<int32_t>(o.FileCount, int32_t(o.Files.size()));
    for (int32_t j = 0; j < n; ++j) {
      core::FileRec& r = o.Files[size_t(j)];
      if (r.DirCluster == f.DirCluster && r.Slot == f.Slot && r.StartCluster == f.StartCluster &&
          r.Name == f.Name) {
        r.CryptValid = true;
        r.CryptFlags = value;
        break;
      }
    }
  }
  return result;
}

}  // namespace commands

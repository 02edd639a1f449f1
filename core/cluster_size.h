// The one decision on the cluster size a recorder disk is read and written
// at, for both programs: the superblock's word and its backup's, their vote
// with the estimate from the disk's size and the folders' "." slots at the
// start of the disk, and the confirmation by where the root and the folders
// really lie. The door (core/disk_door.h) only transfers; nothing is read at
// a cluster size before this decision has confirmed it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/disk_door.h"
#include "core/disk_format.h"

namespace core {

// The last sector the scans for a folder's "." entry read (both programs).
constexpr int32_t kClusterSizeScanLastSector = 18800;

// The first bytes of a system cluster that tell its cluster size: the
// superblock, its backup and the copy of the root's first sector.
constexpr size_t kSystemHeadBytes = size_t(kRootDirectoryCopy) + kSectorSize;

// The size estimate alone, from a disk size in bytes (both programs).
int32_t ClusterSizeForDiskBytes(double bytes);
// The estimate's largest value, that of every disk above 250 GiB.
constexpr int32_t kLargestDiskSizeClusterSize = 4512;

// What a disk's own content says of its cluster size: the sizes at whose
// cluster 1 the root lies (its first sector equal to the copy the system
// cluster keeps), and the sizes the folders' "." slots at the start of the
// disk name (a "." lies at the start of its own cluster: sector (its FAT
// index + 1) x size).
struct ClusterSizeEvidence {
  std::vector<int32_t> RootAt;
  std::vector<std::pair<int32_t, int32_t>> Dots;   // size, how many "." slots name it
};
// How strongly the evidence names `sectorsPerCluster`: 2 for the root lying
// there, and 1 for each "." slot naming it, at most 2 of them.
int32_t EvidenceWeight(const ClusterSizeEvidence& evidence, int32_t sectorsPerCluster);
// The cluster size a disk may be written at when its superblock words lead
// to `words`: the words' size when the evidence names no size, or names it
// as strongly as any other (the disk-size table is no evidence: on large
// disks it cannot tell sizes apart). Otherwise the evidence contradicts the
// words, and the size it names is used when it is clear: the root lies
// there or two "." slots agree on it, and no other size is named as
// strongly. -1 when the evidence contradicts the words but names no size
// clearly: nothing may then be written.
int32_t ConfirmedClusterSize(int32_t words, const ClusterSizeEvidence& evidence);

// What a disk says of its own cluster size: the superblock's word and its
// backup's, the estimate from the disk's size, the size most folders' "."
// slots at the start of the disk name, and the sizes at whose cluster 1 the
// root lies.
struct ClusterSizeVote {
  bool FileMode = false;        // a dump: the size estimate is the .scc file's
  int32_t FromSize = -1;
  int32_t SuperblockWord = -1;  // as read (signed)
  int32_t BackupWord = -1;
  int32_t FromDirScan = -1;
  int32_t DirScanAgreeing = 0;  // the "." slots that name FromDirScan
  std::array<int32_t, 2> RootFoundAt = {-1, -1};   // the words whose cluster 1 holds the root
  ClusterSizeEvidence Evidence;
};
// Takes the two words from `systemHead` (the first kSystemHeadBytes of the
// system cluster in the view; missing bytes give no word).
void ReadClusterSizeWords(const std::vector<uint8_t>& systemHead, ClusterSizeVote& vote);
// ReadClusterSizeWords, and on a disk (not a dump) the evidence the door's
// sectors 0 .. kClusterSizeScanLastSector give, read one sector at a time.
// FromSize and FileMode are the caller's.
void GatherClusterSizeVote(const DiskDoor& door, const std::vector<uint8_t>& systemHead,
                           ClusterSizeVote& vote);
// How many sources name `spc` (0 for a size the format does not allow).
int32_t ClusterSizeVotes(const ClusterSizeVote& vote, int32_t spc);
// The size the words give: the superblock's when its backup agrees,
// otherwise the valid size most sources name.
int32_t VotedClusterSize(const ClusterSizeVote& vote);

// Reads the first kSystemHeadBytes of the door's system cluster (the view;
// one read of their sectors, whatever size the door holds); false (head
// empty) when they cannot be read.
bool ReadSystemHead(const DiskDoor& door, std::vector<uint8_t>& head);

// Reads the superblock and its backup (the first two sectors of the
// system cluster, the view) one sector at a time; false (head empty) when
// either cannot be read.
bool ReadSuperblocks(const DiskDoor& door, std::vector<uint8_t>& head);

// The decision on a disk whose system cluster begins with `head`.
struct ClusterSizeDecision {
  ClusterSizeVote Vote;
  // The size the words give (VotedClusterSize).
  int32_t Words = 0;
  // The size the disk's content confirms for the words
  // (ConfirmedClusterSize); -1 when it contradicts them without naming a
  // size.
  int32_t Confirmed = -1;
  // Whether the disk's content was looked at (GatherClusterSizeVote).
  bool Gathered = false;
};
// Which disks the content is looked at on: every one (the check program,
// which shows every estimate), only one whose two words differ (the main
// program's load: two equal copies of the word confirm each other), or none
// (the main program's dump, whose size was decided as it was opened: the
// superblock's word).
enum class ClusterSizeLook { Always, WhereWordsDiffer, Never };
// Decides the size `door`'s disk is read at, from `head` and the estimate
// from the disk's size `fromSize`. Where the content is not looked at,
// Words and Confirmed are the agreeing words (0 when they are no size the
// format allows). `head` may hold the two superblocks alone
// (ReadSuperblocks): the rest of the system cluster's head is then read
// where the content is looked at, and where it cannot be read the
// superblock's word is not confirmed (-1).
ClusterSizeDecision DecideClusterSize(const DiskDoor& door, const std::vector<uint8_t>& head,
                                      int32_t fromSize, ClusterSizeLook look);

// The decision on a dump's cluster size (the .scc and .scd files of base
// path `base`), made as a disk's is: the words of the .scc file's two
// superblocks (the superblock's when its backup gives the same, else each
// one the format allows), confirmed by where the .scd file's records and
// folders lie (DumpRecordsMisfit). Never the .scc file's length alone:
// where no word fits, the size it gives stands only when the .scd file's
// folders confirm it.
struct DumpClusterSize {
  int32_t Size = 0;   // the confirmed size; 0: none, and Refusal says why
  int32_t SuperblockWord = -1, BackupWord = -1;
  std::string Refusal;   // "its .scd file does not hold records of ..."
};
DumpClusterSize DecideDumpClusterSize(const std::string& base);

}  // namespace core

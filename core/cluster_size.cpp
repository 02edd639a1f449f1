#include "core/cluster_size.h"

#include <algorithm>

#include "core/dump_files.h"
#include "platform/platform.h"

namespace core {

int32_t ClusterSizeForDiskBytes(double bytes) {
  const double gib = bytes / 1048576.0 / 1024.0;
  int32_t spc = 2068;
  if (gib > 130) spc = 2444;
  if (gib > 160) spc = 3760;
  if (gib > 250) spc = kLargestDiskSizeClusterSize;
  return spc;
}

int32_t EvidenceWeight(const ClusterSizeEvidence& evidence, int32_t sectorsPerCluster) {
  int32_t weight = 0;
  for (int32_t at : evidence.RootAt)
    if (at == sectorsPerCluster) weight = 2;
  for (const auto& [size, slots] : evidence.Dots)
    if (size == sectorsPerCluster) weight += std::min(slots, 2);
  return weight;
}

int32_t ConfirmedClusterSize(int32_t words, const ClusterSizeEvidence& evidence) {
  int32_t best = -1, bestWeight = 0;
  bool tie = false;
  auto consider = [&](int32_t size) {
    const int32_t weight = EvidenceWeight(evidence, size);
    if (size == best) return;
    if (weight > bestWeight) {
      best = size;
      bestWeight = weight;
      tie = false;
    } else if (weight == bestWeight && weight > 0) {
      tie = true;
    }
  };
  for (int32_t at : evidence.RootAt) consider(at);
  for (const auto& dot : evidence.Dots) consider(dot.first);
  if (bestWeight == 0 || EvidenceWeight(evidence, words) >= bestWeight) return words;
  return bestWeight >= 2 && !tie ? best : -1;
}

namespace {
bool FitsAnyCluster(int64_t spc) { return spc >= 1 && spc <= kMaxSectorsPerCluster; }
}  // namespace

void ReadClusterSizeWords(const std::vector<uint8_t>& systemHead, ClusterSizeVote& vote) {
  auto word = [&](size_t offset) {
    return systemHead.size() >= offset + 2 ? int32_t(int16_t(GetBE16(systemHead.data() + offset))) : -1;
  };
  vote.SuperblockWord = systemHead.size() >= kSbSectorsPerCluster + 2 ? word(kSbSectorsPerCluster) : 0;
  vote.BackupWord = word(kBackupSuperblock + kSbSectorsPerCluster);
}

void GatherClusterSizeVote(const DiskDoor& door, const std::vector<uint8_t>& systemHead,
                           ClusterSizeVote& vote) {
  ReadClusterSizeWords(systemHead, vote);
  vote.FromDirScan = -1;
  vote.DirScanAgreeing = 0;
  vote.RootFoundAt = {-1, -1};
  vote.Evidence = {};
  if (vote.FileMode) return;

  // Every read below at one sector a cluster: cluster n is sector n.
  DiskDoor sectors = door;
  sectors.SectorsPerCluster = 1;
  sectors.CacheSide = -1;
  std::array<uint8_t, kSectorSize> sector{};
  auto read = [&](int32_t n) {
    if (!ReadCluster(sectors, n, sector.data(), WordOrder::View)) sector.fill(0);
  };
  // Cluster 0 keeps a copy of the root's first sector: a word whose
  // cluster 1 begins with it names where the root really lies, also for
  // the large clusters whose "." slots lie beyond the scan below.
  std::array<uint8_t, kSectorSize> rootCopy{};
  if (systemHead.size() >= size_t(kRootDirectoryCopy) + rootCopy.size())
    std::copy_n(systemHead.begin() + kRootDirectoryCopy, rootCopy.size(), rootCopy.begin());
  const bool blank = std::all_of(rootCopy.begin(), rootCopy.end(), [&](uint8_t b) { return b == rootCopy[0]; });
  for (size_t k = 0; k < 2 && !blank; ++k) {
    const int32_t w = k == 0 ? vote.SuperblockWord : vote.BackupWord;
    if (!ValidSectorsPerCluster(w)) continue;
    read(w);
    if (sector == rootCopy) vote.RootFoundAt[k] = w;
    if (sector == rootCopy && w > kClusterSizeScanLastSector) vote.Evidence.RootAt.push_back(w);
  }

  // A "." lies at the start of its own cluster: a start cluster that does
  // not divide its sector number into a cluster size that can hold
  // cluster 0's two FATs is damaged and says nothing. Of the others, the
  // size most "." slots agree on counts (the first one found on a tie),
  // so one damaged "." cannot decide alone.
  std::vector<std::pair<int32_t, int32_t>> found;   // size, number of "." slots
  for (int32_t s = 0; s <= kClusterSizeScanLastSector; ++s) {
    read(s);
    // Where the root lies, whatever the words say.
    if (!blank && ValidSectorsPerCluster(s) && sector == rootCopy) vote.Evidence.RootAt.push_back(s);
    if (!IsSelfEntry(sector.data())) continue;
    const int64_t n = int32_t(GetBE32(sector.data() + kDeStartCluster));
    if (n + 1 <= 0 || s % (n + 1) != 0) continue;
    const int64_t spc = s / (n + 1);
    if (spc * kSectorSize <= kFAT2 || !FitsAnyCluster(spc)) continue;
    auto it = std::find_if(found.begin(), found.end(), [&](const auto& f) { return f.first == spc; });
    if (it == found.end()) found.push_back({int32_t(spc), 1});
    else ++it->second;
  }
  for (const auto& [spc, count] : found) {
    if (ValidSectorsPerCluster(spc)) vote.Evidence.Dots.push_back({spc, count});
    if (count > vote.DirScanAgreeing) {
      vote.DirScanAgreeing = count;
      vote.FromDirScan = spc;
    }
  }
}

int32_t ClusterSizeVotes(const ClusterSizeVote& vote, int32_t spc) {
  if (!ValidSectorsPerCluster(spc)) return 0;
  int32_t votes = 0;
  for (int32_t source : {vote.SuperblockWord, vote.BackupWord, vote.FromDirScan})
    if (source == spc) ++votes;
  if (spc == vote.FromSize ||
      (!vote.FileMode && vote.FromSize == kLargestDiskSizeClusterSize && spc > vote.FromSize))
    ++votes;
  // Two or more folders lying where this size puts them weigh as much as
  // the superblock's two copies of one word; so does the root lying there.
  if (spc == vote.FromDirScan && vote.DirScanAgreeing >= 2) ++votes;
  if (spc == vote.RootFoundAt[0] || spc == vote.RootFoundAt[1]) votes += 2;
  return votes;
}

int32_t VotedClusterSize(const ClusterSizeVote& vote) {
  if (ValidSectorsPerCluster(vote.SuperblockWord) && vote.SuperblockWord == vote.BackupWord)
    return vote.SuperblockWord;
  int32_t best = vote.FromSize, bestVotes = 0;
  // On a tie the directory scan's value wins: it comes from where a real
  // directory lies on the disk, while the two words are copies of one field.
  for (int32_t candidate : {vote.FromDirScan, vote.SuperblockWord, vote.BackupWord, vote.FromSize}) {
    const int32_t votes = ClusterSizeVotes(vote, candidate);
    if (votes > bestVotes) {
      best = candidate;
      bestVotes = votes;
    }
  }
  return best;
}

bool ReadSystemHead(const DiskDoor& door, std::vector<uint8_t>& head) {
  DiskDoor sectors = door;
  sectors.SectorsPerCluster = int32_t(kSystemHeadBytes / kSectorSize);
  sectors.CacheSide = -1;
  head.assign(kSystemHeadBytes, 0);
  if (ReadCluster(sectors, 0, head.data(), WordOrder::View)) return true;
  head.clear();
  return false;
}

bool ReadSuperblocks(const DiskDoor& door, std::vector<uint8_t>& head) {
  DiskDoor sectors = door;
  sectors.SectorsPerCluster = 1;
  sectors.CacheSide = -1;
  head.assign(2 * size_t(kSectorSize), 0);
  for (int32_t s = 0; s < 2; ++s)
    if (!ReadCluster(sectors, s, head.data() + size_t(s) * kSectorSize, WordOrder::View)) {
      head.clear();
      return false;
    }
  return true;
}

ClusterSizeDecision DecideClusterSize(const DiskDoor& door, const std::vector<uint8_t>& superblocks,
                                      int32_t fromSize, ClusterSizeLook look) {
  std::vector<uint8_t> head = superblocks;
  ClusterSizeDecision d;
  d.Vote.FromSize = fromSize;
  d.Vote.FileMode = !door.Dump.empty();
  ReadClusterSizeWords(head, d.Vote);
  const int32_t word = d.Vote.SuperblockWord, backup = d.Vote.BackupWord;
  if (look == ClusterSizeLook::Never) {
    d.Words = d.Confirmed = ValidSectorsPerCluster(word) ? word : 0;
    return d;
  }
  if (look == ClusterSizeLook::WhereWordsDiffer &&
      (word == backup || (!ValidSectorsPerCluster(word) && !ValidSectorsPerCluster(backup)))) {
    // Two equal copies of the word confirm each other; two unusable ones
    // name nothing to confirm.
    d.Words = d.Confirmed = word == backup && ValidSectorsPerCluster(word) ? word : 0;
    return d;
  }
  if (head.size() < kSystemHeadBytes && !ReadSystemHead(door, head)) {
    d.Words = VotedClusterSize(d.Vote);
    return d;   // the root's copy cannot be looked at: nothing confirms the words
  }
  GatherClusterSizeVote(door, head, d.Vote);
  d.Gathered = true;
  d.Words = VotedClusterSize(d.Vote);
  d.Confirmed = ConfirmedClusterSize(d.Words, d.Vote.Evidence);
  return d;
}

DumpClusterSize DecideDumpClusterSize(const std::string& base) {
  DumpClusterSize d;
  std::vector<uint8_t> head(kSystemHeadBytes, 0);
  head.resize(ReadDumpFileAt(SccFileOf(base), 0, head.data(), head.size()));
  ClusterSizeVote vote;
  ReadClusterSizeWords(head, vote);
  d.SuperblockWord = vote.SuperblockWord;
  d.BackupWord = vote.BackupWord;
  const std::string words = std::to_string(d.SuperblockWord) + " and " + std::to_string(d.BackupWord) + " sectors";
  std::vector<int32_t> candidates;
  for (int32_t w : {vote.SuperblockWord, vote.BackupWord})
    if (ValidSectorsPerCluster(w) && std::find(candidates.begin(), candidates.end(), w) == candidates.end())
      candidates.push_back(w);
  std::vector<int32_t> fitting;
  std::string misfit;
  for (int32_t size : candidates) {
    const std::string why = DumpRecordsMisfit(ScdFileOf(base), size);
    if (why.empty()) fitting.push_back(size);
    else if (misfit.empty()) misfit = why;
  }
  // Where no word fits, the size the .scc file's length gives stands only
  // when the .scd file's folders lie where it puts them, as a disk's
  // folders name its size against damaged words.
  const int32_t fromLength = SccLengthClusterSize(SccFileOf(base));
  if (fitting.empty() && ValidSectorsPerCluster(fromLength) &&
      std::find(candidates.begin(), candidates.end(), fromLength) == candidates.end() &&
      DumpRecordsMisfit(ScdFileOf(base), fromLength).empty() && platform::FileLength(ScdFileOf(base)) > 0)
    fitting.push_back(fromLength);
  if (fitting.size() == 1) {
    d.Size = fitting.front();
  } else if (!fitting.empty()) {
    d.Refusal = "its superblocks give " + words + " a cluster, and the records of its .scd file fit both";
  } else if (candidates.empty()) {
    d.Refusal = "its superblocks give no usable cluster size (" + words + ")";
  } else if (candidates.size() == 1) {
    d.Refusal = "its .scd file does not hold records of the " + std::to_string(candidates.front()) +
                " sectors a cluster its .scc file gives: " + misfit;
  } else {
    d.Refusal = "the records of its .scd file fit neither cluster size its superblocks give (" + words + "): " + misfit;
  }
  return d;
}

}  // namespace core

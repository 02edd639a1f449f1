// Opening a side (a recorder disk, a PC file for a transfer, or in file mode
// the system-cluster dump) and estimating the cluster size of a disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cluster_size.h"
#include "core/disk_format.h"

namespace core {

// Closes whatever handle the side holds, then: in file mode maps the dump
// (`Disk[side].Name` + ".scc"/".scd") for the cluster I/O; otherwise opens
// `name` (up to five attempts 100 ms apart). Invalidates the side's six cache
// slots. True when the side is open. A dump whose cluster size is unusable is
// refused with a message.
bool InitTopf(int side, const std::string& name, bool readWrite);

// Closes the handle the side holds, if any (logged as InitTopf logs it), and
// invalidates its cache slots: a pane that stops showing a disk lets it go,
// so another program may take it.
void ReleaseTopf(int side);

// Sectors per cluster: file mode the dump's decided size
// (core::DecideDumpClusterSize); otherwise the scan
// below, failing that an estimate from the disk's size (2068, 2444, 3760 or
// 4512).
int32_t GuessClusterSize(int side);

// Looks for the first directory "." entry in sectors 0..18800; the sector
// number divided by the directory's disk cluster number is the cluster size.
// -1 when nothing is found.
int32_t ScanForClusterSize(int side);

// Reads the first bytes of the system cluster that tell its cluster size
// (core::kSystemHeadBytes) from the side's disk into `head` (the view; one
// read); false (head empty) when they cannot be read.
bool ReadSystemHead(int side, std::vector<uint8_t>& head);
// Reads the superblock and its backup alone (core::ReadSuperblocks: two
// one-sector reads).
bool ReadSuperblocks(int side, std::vector<uint8_t>& head);
// The cluster size the side's recorder disk, whose system cluster begins
// with `head` (at least the two superblocks), is read at, the same for both
// programs (core::DecideClusterSize): the superblock's word when its backup
// gives the same; where the two differ and one of them is a usable size,
// the vote on the two words, the disk's size and the folders on the disk,
// confirmed by where the root and the folders lie. 0 when neither word is
// usable; -1 when the disk's content contradicts the words without naming
// a size, or cannot be read, and `doubt` (when given) then says so in the
// user's words.
int32_t ReadClusterSize(int side, const std::vector<uint8_t>& head, std::string* doubt = nullptr);

}  // namespace core

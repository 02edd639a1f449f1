// The stream scan: is a recording's transport stream scrambled?
#include <QProgressBar>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/cluster_io.h"
#include "core/disk_format.h"
#include "core/disk_model.h"
#include "core/entry_edit.h"
#include "core/error_handler.h"
#include "core/pc_helpers.h"
#include "transfer/copy_queue.h"
#include "transfer/progress_window.h"
#include "transfer/countdown_window.h"
#include "transfer/job_host.h"
#include "transfer/job_internal.h"
#include "transfer/job_state.h"
#include "transfer/jobs.h"
#include "ui/ui.h"

namespace transfer {

using namespace jobs_detail;
using core::Disk;

namespace {

constexpr size_t kPacket = 188;
constexpr int32_t kCryptValueOffset = 1396;

bool IsRecording(const core::FileRec& rec) {
  if (rec.IsDir) return false;
  std::string folder, base, ext;
  core::SeparatePathComponents(rec.Name, folder, base, ext, core::kRecorderSeparator);
  for (char& ch : ext)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  return ext == "rec";
}

// The PCR PID from the program map table, searched along the chain (each
// index once, at most the file's clusters); -1 when none was found.
// `unreadable` holds the last failure when a cluster of the chain could
// not be read.
int32_t SearchPmt(int side, const core::FileRec& rec, core::ClusterResult& unreadable) {
  unreadable = {};
  const core::DiskRec& d = Disk[side];
  const int32_t last = core::LastFatIndex(side);
  std::vector<bool> seen(size_t(std::max(last, 0)) + 1, false);
  int32_t c = rec.StartCluster;
  for (int32_t k = 0; k < rec.ClusterCount; ++k) {
    if (c < 1 || c > last || seen[size_t(c)]) break;
    seen[size_t(c)] = true;
    if (core::ClusterResult read = core::ReadTopfCluster(side, c + 1)) {
      const int32_t pid = FindPcrPid(core::ClusterBuffer.data(), core::ClusterBuffer.size());
      if (pid >= 0) return pid;
    } else {
      unreadable = read;
    }
    c = d.FAT[size_t(c)].Next;
  }
  return -1;
}

core::ClusterResult StartsWithRecHeader(const std::vector<uint8_t>& cluster) {
  if (cluster.size() > size_t(kCryptValueOffset) && core::IsRecHeader(cluster.data())) return {};
  return core::FailedBecause("the first cluster holds no recording header");
}

// A recording of a problem list, with the reason of its failed cluster
// transfer.
std::string NameAndReason(int side, const std::string& name, const core::ClusterResult& failed) {
  return ShownName(side, name) + " (" + failed.Failure + ")";
}

// The list's record of the other pane, when both show this disk.
void FollowOnOtherSide(int side, const core::FileRec& rec) {
  if (!core::SameDisk()) return;
  core::DiskRec& o = Disk[core::OtherSide(side)];
  for (int32_t j = 0; j < o.FileCount; ++j) {
    core::FileRec& r = o.Files[size_t(j)];
    if (r.DirCluster == rec.DirCluster && r.Slot == rec.Slot && r.StartCluster == rec.StartCluster) {
      r.CryptValid = rec.CryptValid;
      r.CryptFlags = rec.CryptFlags;
      return;
    }
  }
}

// The recordings a scan names at its end.
struct ScanProblems {
  std::vector<std::string> NoPmt;      // no program map table found
  std::vector<std::string> NoHeader;   // the recording header not read or written
  std::vector<std::string> Failed;     // not read, or its entry not written
};

// One scan over the queue of a side.
struct ScanRun {
  JobHost& Host;
  int Side;
  ProgressState& Progress;
  ScanProblems& Problems;
  double ClusterBytes;
  std::string FolderLabel;
  int32_t Last;   // the side's last FAT index
};

// What reading the clusters of one recording found.
struct ClusterScan {
  bool Scrambled = false;
  core::ClusterResult Read;   // a failure when a sector could not be read
  bool StoppedNow = false;   // a cancel stopped the job in the middle of the file
};

// The queue keeps the recordings only.
void KeepRecordingsOnly(int side) {
  for (size_t i = List3.ListCount(); i-- > 0;) {
    QueueLine line;
    if (!ParseQueueLine(List3.List(i), line) || line.Kind == 'D' ||
        !ValidEntry(side, line.Entry) || !IsRecording(Disk[side].Files[size_t(line.Entry)]))
      List3.RemoveItem(i);
  }
}

// Reads the recording's chain (each index once) until a scrambled sector
// shows, the chain ends, a read fails or a cancel stops the job.
ClusterScan ScanClusters(ScanRun& run, const core::FileRec& rec, int32_t pcrPid) {
  ClusterScan scan;
  int64_t doneInFile = 0;
  std::vector<bool> seen(size_t(std::max(run.Last, 0)) + 1, false);
  int32_t c = rec.StartCluster;
  for (int32_t k = 0; k < rec.ClusterCount; ++k) {
    if (CancelState > 1) {
      scan.StoppedNow = true;
      break;
    }
    SwitchToCurrentFile(run.Progress, CancelState, doneInFile, rec.ClusterCount);
    if (c < 1 || c > run.Last || seen[size_t(c)]) break;   // the chain ends early or loops
    seen[size_t(c)] = true;
    scan.Read = core::ReadTopfSector(run.Side, c + 1);
    if (!scan.Read) break;
    if (k >= 6 && k <= rec.ClusterCount - 6 &&
        SectorScrambled(core::SectorBuffer.data(), pcrPid)) {
      scan.Scrambled = true;
      break;
    }
    run.Progress.ClustersDone += 1;
    doneInFile += 1;
    const int32_t next = Disk[run.Side].FAT[size_t(c)].Next;
    RefreshWhenDue(run.Progress, doneInFile, rec.ClusterCount, run.ClusterBytes, run.Host);
    ui::Current().DoEvents();
    if (next == -1) break;
    c = next;
  }
  return scan;
}

// Writes the verdict (1 scrambled, 2 clear) into the recording's entry, the
// other pane's list and, when it has one, its recording header.
void StoreCryptValue(ScanRun& run, const QueueLine& line, const core::FileRec& rec,
                     uint8_t value) {
  const int side = run.Side;
  core::FileRec& live = Disk[side].Files[size_t(line.Entry)];
  const bool validBefore = live.CryptValid;
  const uint8_t flagsBefore = live.CryptFlags;
  live.CryptValid = true;
  live.CryptFlags = value;
  if (const core::ClusterResult r = core::ModifyTopfFileCryptFlags(side, line.Entry); !r) {
    // The entry keeps what it said; so does the list.
    live.CryptValid = validBefore;
    live.CryptFlags = flagsBefore;
    run.Problems.Failed.push_back(NameAndReason(side, rec.Name, r));
    return;
  }
  FollowOnOtherSide(side, live);
  run.Host.SetItemIcon(side, line.Item, value == 1 ? "KeyY" : "KeyG");
  if (rec.HasRecHeader) {
    // Only a first cluster that was read and still is a recording header
    // is written back.
    core::ClusterResult header = core::ReadTopfCluster(side, rec.StartCluster + 1);
    if (header) header = StartsWithRecHeader(core::ClusterBuffer);
    if (!header) {
      run.Problems.NoHeader.push_back(NameAndReason(side, rec.Name, header));
    } else {
      core::ClusterBuffer[size_t(kCryptValueOffset)] = value;
      if (const core::ClusterResult w = core::WriteTopfCluster(side, rec.StartCluster + 1, false); !w)
        run.Problems.NoHeader.push_back(NameAndReason(side, rec.Name, w));
    }
  }
}

// Scans recording i (from 0) of the m in the queue. False when the job
// stops here.
bool ScanRecording(ScanRun& run, const QueueLine& line, size_t i, size_t m) {
  const int side = run.Side;
  JobHost& host = run.Host;
  const core::FileRec rec = Disk[side].Files[size_t(line.Entry)];
  MarkItem(host, side, line.Item, true, true);
  ui::Current().DoEvents();
  run.Progress.FileStart = JobNow();
  std::string folder, base, ext;
  core::SeparatePathComponents(rec.Name, folder, base, ext, core::kRecorderSeparator);
  std::string shown = BelowFolder(folder, run.FolderLabel) + base;
  if (!ext.empty()) shown += "." + ext;
  Status("Actual file " + std::to_string(i + 1) + " of " + std::to_string(m) + " = " +
         ShownName(side, shown));

  core::ClusterResult unreadable;
  const int32_t pcrPid = SearchPmt(side, rec, unreadable);
  if (pcrPid < 0) {
    if (!unreadable) run.Problems.Failed.push_back(NameAndReason(side, rec.Name, unreadable));
    else run.Problems.NoPmt.push_back(ShownName(side, rec.Name));
    host.SetItemBold(side, line.Item, false);
    ui::Current().DoEvents();
    return CancelState <= 0;
  }

  const ClusterScan scan = ScanClusters(run, rec, pcrPid);
  if (scan.StoppedNow) {
    host.SetItemBold(side, line.Item, false);
    return false;
  }
  // What could not be read leaves the recording as it was: a sector
  // not read says nothing about it.
  if (!scan.Read && !scan.Scrambled)
    run.Problems.Failed.push_back(NameAndReason(side, rec.Name, scan.Read));
  else
    StoreCryptValue(run, line, rec, scan.Scrambled ? 1 : 2);
  MarkItem(host, side, line.Item, false, false);
  ui::Current().DoEvents();
  return CancelState <= 0;
}

void ScanJob(JobHost& host, int side) {
  if (host.ItemCount(side) == 0) return;
  if (host.CountSelected(side) == 0) host.CheckSelectedItem(side);
  StartJob(host);
  ScanProblems problems;
  int afterJob = 0;

  try {
    Status("Building file list - please wait");
    ShowProgressWindow();
    ui::Current().DoEvents();
    const PaneItems items = host.Items(side);
    FSBuildCopyList(side, items, [](const std::string& text) { Status(text); });
    ProgressState progress;
    progress.TotalClusters = FSGetSelectedClusters(side, items);
    if (progress.TotalClusters == 0) {
      EndJob(host);
      return;
    }
    KeepRecordingsOnly(side);

    AllFilesBar(0);
    progress.JobStart = JobNow();
    ScanRun run{host,
                side,
                progress,
                problems,
                double(Disk[side].SectorsPerCluster) * core::kSectorSize,
                host.PathLabel(side),
                core::LastFatIndex(side)};
    const std::vector<QueueLine> lines = QueueLines();
    const size_t m = lines.size();
    // A cancel given while the list was built stops before the first file.
    for (size_t i = 0; i < m && CancelState == 0; ++i)
      if (!ScanRecording(run, lines[i], i, m)) break;
    afterJob = ProgressWindow()->AfterJobChoice();
    JobRunning = false;
    UnloadProgressWindow();
    if (CancelState == 0) {
      if (afterJob == 1) DoHibernate();
      if (afterJob == 2) DoShutdown();
    }
    UnloadCountdownWindow();
  } catch (...) {
    UnloadCountdownWindow();
    EndJob(host);
    throw;
  }
  host.EnableMenus();
  ReportProblems("No program map table was found in these recordings; they were left unchanged:",
                 problems.NoPmt);
  ReportProblems("The recording header of these recordings could not be read or written; only "
                 "the directory entry was updated:",
                 problems.NoHeader);
  ReportProblems("These recordings could not be read or their directory entry could not be "
                 "written; they were left unchanged:",
                 problems.Failed);
}

}  // namespace

int32_t FindPcrPid(const uint8_t* buffer, size_t length) {
  for (size_t p = 0; p + 15 <= length; p += kPacket) {
    const uint8_t* b = buffer + p;
    if (b[0] == 0x47 && (b[1] & 0xC0) == 0x40 && b[4] == 0 && b[5] == 2)
      return int32_t(b[13] & 0x1F) * 256 + b[14];
  }
  return -1;
}

bool SectorScrambled(const uint8_t* sector, int32_t pcrPid) {
  for (size_t p = 0; p <= 376; p += kPacket) {
    const uint8_t* b = sector + p;
    if (b[0] != 0x47 || (b[1] & 0x40) == 0) continue;
    if (int32_t(b[1] & 0x1F) * 256 + b[2] != pcrPid) continue;
    if ((b[3] & 0xC0) != 0) return true;
  }
  return false;
}

void DoScan(int side) {
  core::ProcScope scope("DoScan");
  core::CheckSideIndex(side);
  CancelState = 0;
  if (JobHost* host = Host()) ScanJob(*host, side);
}

}  // namespace transfer

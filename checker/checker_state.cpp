/*
 * Keeps the checker's results list, its held lines and observer in function-local statics, beside
 * the shared flags and found entries. Every shown line passes through Append, which trims the
 * oldest lines and tells the observer. Addinfo and AddResultLine queue lines in Held instead while
 * a "Fixed:" line waits for its cluster's write, and SettleHeldLines releases that queue in order.
 * StepResults counts the running steps, so fixes are held only inside one.
 */
#include "checker/checker_state.h"

#include "checker/disk_layer.h"
#include "core/cluster_io.h"
#include "ui/ui.h"

namespace checker {

bool DirScanIncomplete = false;
bool LostDirectoryRecovered = false;
int32_t LostCounter = 0;
bool FatChanged = false;
bool HintShown = false;
std::vector<FoundEntry> FoundEntries;
int32_t FoundEntryCount = 0;
std::set<std::pair<int32_t, int32_t>> StaleSlots;
std::map<int32_t, bool> RevealedFolders;

namespace {

std::deque<std::string>& Lines() {
  static std::deque<std::string> lines;
  return lines;
}

ResultsObserver& Observer() {
  static ResultsObserver observer;
  return observer;
}

// Room is made before the push, so a full list of 32701 lines drops one line and reports
// DroppedFront(1) before Added.
void Append(std::string line) {
  auto& lines = Lines();
  size_t dropped = 0;
  while (lines.size() >= kMaxResultLines) {
    lines.pop_front();
    ++dropped;
  }
  if (dropped && Observer().DroppedFront) Observer().DroppedFront(dropped);
  lines.push_back(std::move(line));
  if (Observer().Added) Observer().Added(lines.back());
}

// Lines waiting for the write that settles a fix (IsFix: a "Fixed:" line).
struct HeldLine {
  std::string Line;
  bool IsFix;
};
std::vector<HeldLine>& Held() {
  static std::vector<HeldLine> held;
  return held;
}

// How many check steps are running (StepResults); fixes are held only inside one.
int stepDepth = 0;

}  // namespace

StepResults::StepResults() { ++stepDepth; }
// Settling with false drops the fixes no write confirmed but still shows the other held lines.
StepResults::~StepResults() {
  SettleHeldLines(false);
  --stepDepth;
}

std::string FailureSuffix(const core::ClusterResult& failed) { return " (" + failed.Text + ")"; }

void Addinfo(const std::string& kind, const std::string& text, bool processMessages) {
  // Once anything is held, every later line queues behind it, even one that is not a fix, so the
  // lines keep their order.
  const bool fix = kind == kFixed && stepDepth > 0;
  if (fix || !Held().empty())
    Held().push_back({kind + "\t" + text, fix});
  else
    Append(kind + "\t" + text);
  if (processMessages) ui::Current().DoEvents(true);
}

void SettleHeldLines(bool written) {
  std::vector<HeldLine> held;
  // Swapping empties Held before anything is appended, so later lines go straight to the list.
  std::swap(held, Held());
  for (HeldLine& h : held)
    if (written || !h.IsFix) Append(std::move(h.Line));
}

BusyPointer::BusyPointer() { ui::Current().SetBusy(true); }
BusyPointer::~BusyPointer() { ui::Current().SetBusy(false); }

void AddResultLine(const std::string& line) {
  if (Held().empty())
    Append(line);
  else
    Held().push_back({line, false});
}

void ClearResults() {
  Lines().clear();
  // Held lines are discarded too, so a pending fix cannot reappear after the list was emptied.
  Held().clear();
  if (Observer().Cleared) Observer().Cleared();
}

const std::deque<std::string>& ResultLines() { return Lines(); }

std::vector<std::string> ResultLinesCopy() { return {Lines().begin(), Lines().end()}; }

void SetResultsObserver(ResultsObserver observer) { Observer() = std::move(observer); }

void AllocateFoundEntries() {
  FoundEntries.assign(size_t(kMaxFoundEntries), FoundEntry{});
  FoundEntryCount = 0;
}

core::WorkList& List1() {
  static core::WorkList list(true);
  return list;
}

void ResetCheckerState() {
  Lines().clear();
  Held().clear();
  // Unlike ClearResults, this removes the observer without telling it.
  Observer() = ResultsObserver{};
  DirScanIncomplete = false;
  LostDirectoryRecovered = false;
  LostCounter = 0;
  FatChanged = false;
  HintShown = false;
  AllocateFoundEntries();
  StaleSlots.clear();
  RevealedFolders.clear();
  List1().Clear();
}

}  // namespace checker

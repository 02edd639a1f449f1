/*
 * Builds the defragmenter's fragmentation report for side 0. DefragReport fills the list from
 * BuildReportRows, which walks each file's FAT chain with CountBreaks and formats the results with
 * PercentText and FragmentsText. SetupLV must run first: it creates the three columns and stores
 * the initial sort state. ReportColumnClick reads that sort state back from properties that
 * ApplySort keeps on the list widget.
 */
#include "tools/frag_report.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/disk_format.h"
#include "core/disk_model.h"
#include "core/number_format.h"
#include "platform/platform.h"
#include "shared_windows/list_view.h"
#include "widgets/twips.h"

namespace tools {

namespace {
// The list's sort state, kept on the widget.
constexpr const char* kSortColumnProperty = "ReportSortColumn";
// The state is stored as dynamic properties so that the next header click can tell which column
// and order were in effect.
constexpr const char* kSortOrderProperty = "ReportSortOrder";   // 0 ascending, 1 descending

void ApplySort(shared_windows::ListView* lv, int column, int order) {
  lv->setProperty(kSortColumnProperty, column);
  lv->setProperty(kSortOrderProperty, order);
  lv->SetAutoSort(true, column, order == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}
}  // namespace

int32_t CountBreaks(int side, int32_t start, int32_t clusterCount) {
  const core::DiskRec& d = core::Disk[side];
  const int32_t last = core::LastFatIndex(side);
  int32_t breaks = 0;
  int32_t c = start;
  // No chain has more than LastCluster + 1 clusters.
  const int64_t links = std::min<int64_t>(int64_t(clusterCount) - 1, int64_t(last) + 1);
  for (int64_t k = 0; k < links; ++k) {
    // An end mark (-1) or a free link (0) both fail c > 0.
    if (c <= 0 || c > last) break;   // an early end (or a link off the disk) changes nothing more
    const int32_t n = d.FAT[size_t(c)].Next;
    // For the chain 5→6→9→10, only 6→9 differs from +1, so it has one break.
    if (n - c != 1) ++breaks;
    c = n;
  }
  return breaks;
}

std::string PercentText(int32_t breaks, int32_t clusterCount) {
  // With 1 break in 6 clusters, 1 / 5 × 100 gives "20.0%". Two-thirds, 66.67, rounds to 66.7.
  const double value = clusterCount > 1 ? double(breaks) / double(clusterCount - 1) * 100.0 : 0.0;
  return core::FormatFixed(std::round(value * 10.0) / 10.0, 1) + "%";
}

std::string FragmentsText(int32_t breaks) {
  char text[32];
  // The count is zero-padded to five digits, so 2 breaks give "00003". Counts below 100000 then
  // compare in the same order as text.
  std::snprintf(text, sizeof text, "%05lld", static_cast<long long>(breaks) + 1);
  return text;
}

std::vector<ReportRow> BuildReportRows(int side) {
  const core::DiskRec& d = core::Disk[side];
  std::vector<ReportRow> rows;
  // The loop is bounded by FileCount and by the vector size, whichever is smaller.
  for (int32_t i = 0; i < d.FileCount && i < int32_t(d.Files.size()); ++i) {
    const core::FileRec& r = d.Files[size_t(i)];
    if (r.IsDir || r.ClusterCount <= 1) continue;
    const int32_t breaks = CountBreaks(side, r.StartCluster, r.ClusterCount);
    // A file whose links all advance by one has no breaks and is left out.
    if (breaks <= 0) continue;
    rows.push_back({i, r.Name, breaks, PercentText(breaks, r.ClusterCount), FragmentsText(breaks)});
  }
  return rows;
}

void SetupLV(shared_windows::ListView* lv) {
  lv->clear();
  // Resetting the columns keeps a repeated setup from stacking extra columns.
  lv->setColumnCount(0);
  lv->setRootIsDecorated(false);
  lv->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lv->SetLabelEditAutomatic(false);
  lv->AddColumn("File name", widgets::TwipsToPixels(4000), Qt::AlignLeft);
  lv->AddColumn("Defragmentation", widgets::TwipsToPixels(1700), Qt::AlignRight);
  lv->AddColumn("Fragments", widgets::TwipsToPixels(1500), Qt::AlignRight);
  // A header is never narrower than its caption with the sort icon.
  const QFontMetrics metrics(lv->header()->font());
  const int iconRoom = lv->header()->style()->pixelMetric(QStyle::PM_SmallIconSize) + 24;
  // Column 0 is skipped. Only the two narrow numeric headers are widened.
  for (int column = 1; column < lv->ColumnCount(); ++column) {
    const int needed = metrics.horizontalAdvance(lv->ColumnCaption(column)) + iconRoom;
    if (lv->columnWidth(column) < needed) lv->setColumnWidth(column, needed);
  }
  // The default sort is Fragments descending, and the icons set below match it.
  ApplySort(lv, 2, 1);
  lv->SetColumnIcon(0, "SortEmpty");
  lv->SetColumnIcon(1, "SortEmpty");
  lv->SetColumnIcon(2, "SortDesc");
}

void DefragReport(shared_windows::ListView* lv) {
  if (!lv) return;
  lv->Clear();
  for (const ReportRow& row : BuildReportRows(0)) {
    // The key, for example "i12" for file 12, ties the item to its file index and lets Find reach
    // it again.
    const QString key = "i" + QString::number(row.Index);
    lv->AddItem(key, QString::fromStdString(platform::Cp1252ToUtf8(row.Name)));
    // The report has no check boxes.
    if (QTreeWidgetItem* item = lv->Find(key)) {
      item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
      item->setData(0, Qt::CheckStateRole, QVariant());
    }
    lv->SetSubItem(key, 1, QString::fromStdString(row.Percent));
    lv->SetSubItem(key, 2, QString::fromStdString(row.Fragments));
  }
}

void ReportColumnClick(shared_windows::ListView* lv, int column) {
  if (!lv || column < 0 || column >= lv->ColumnCount()) return;
  // When the list has no stored column, -1 makes the first click sort ascending.
  const int sortColumn = lv->property(kSortColumnProperty).isValid()
                             ? lv->property(kSortColumnProperty).toInt()
                             : -1;
  const int order = lv->property(kSortOrderProperty).toInt();
  if (sortColumn == column) {
    // Clicking the descending column 2 again sorts it ascending and shows "SortAsc".
    const int reversed = order == 0 ? 1 : 0;
    ApplySort(lv, column, reversed);
    lv->SetColumnIcon(column, reversed == 0 ? "SortAsc" : "SortDesc");
  } else {
    ApplySort(lv, column, 0);
    for (int k = 0; k < lv->ColumnCount(); ++k) lv->SetColumnIcon(k, "SortEmpty");
    lv->SetColumnIcon(column, "SortAsc");
  }
}

}  // namespace tools

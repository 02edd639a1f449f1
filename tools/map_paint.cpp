/*
 * DrawGraphics paints side 0's map through a canvas pointer that the window sets. When no canvas
 * is set, SetPixelVB and RefreshMap do nothing. DrawGraphics works in passes: free clusters, then
 * each file's chain, then the compact prefix. Between passes it refreshes the map and processes
 * pending events.
 */
#include "tools/map_paint.h"

#include <algorithm>

#include "core/cluster_io.h"
#include "core/disk_format.h"
#include "core/disk_model.h"
#include "tools/defrag_engine.h"
#include "ui/ui.h"

namespace tools {

namespace {
MapCanvas* g_canvas = nullptr;
}  // namespace

void SetMapCanvas(MapCanvas* canvas) { g_canvas = canvas; }

void SetPixelVB(int32_t index, int code) {
  if (g_canvas) g_canvas->SetPixel(index, code);
}

void RefreshMap() {
  if (g_canvas) g_canvas->Refresh();
}

void DrawGraphics() {
  core::DiskRec& d = core::Disk[0];
  const int32_t last = core::LastFatIndex(0);
  // Out-of-range indexes yield 0, which ends any walk.
  auto next = [&](int32_t c) { return (c >= 0 && c <= last) ? d.FAT[size_t(c)].Next : 0; };

  // An index whose cluster the device's end cuts is no free space.
  const int32_t lastData = core::InFileMode() ? last : std::min(core::LastDataIndex(0), last);
  for (int32_t c = 0; c <= lastData; ++c)
    if (d.FAT[size_t(c)].Next == 0) SetPixelVB(c, kCodeFree);
  RefreshMap();
  ui::Current().DoEvents();

  // compactEnd starts at the first free index, or at last + 1 when no index is free.
  int32_t compactEnd = last + 1;
  for (int32_t c = 0; c <= last; ++c) {
    if (d.FAT[size_t(c)].Next == 0) {
      compactEnd = c;
      break;
    }
  }

  for (int32_t i = 0; i < d.FileCount && i < int32_t(d.Files.size()); ++i) {
    core::FileRec& r = d.Files[size_t(i)];
    r.Contiguous = true;
    SetPixelVB(r.StartCluster, kCodeFragmented);
    int32_t current = r.StartCluster, expected = r.StartCluster;
    for (int32_t steps = 0; steps <= last; ++steps) {
      const int32_t n = next(current);
      if (n < 1 || n > last) break;
      current = n;
      ++expected;
      SetPixelVB(current, kCodeFragmented);
      // For a file starting at 10 with chain 10→11→14, expected is 12 when 14 is reached, so the
      // file is not contiguous.
      if (current != expected) {
        r.Contiguous = false;
        if (r.StartCluster < compactEnd) compactEnd = r.StartCluster;
      }
    }
    if (r.Contiguous) {
      // A folder repaints one box; a file repaints its counted clusters.
      const int32_t n = r.IsDir ? 1 : r.ClusterCount;
      for (int32_t k = 0; k < n && r.StartCluster + k <= last; ++k)
        SetPixelVB(r.StartCluster + k, kCodeNeedsMove);
      RefreshMap();
      ui::Current().DoEvents();
    }
  }

  for (int32_t i = 0; i < d.FileCount && i < int32_t(d.Files.size()); ++i) {
    const core::FileRec& r = d.Files[size_t(i)];
    if (!r.IsDir && BaseNameStartsWithUnderscore(r.Name) && r.StartCluster < compactEnd)
      compactEnd = r.StartCluster;
  }
  // Every index below compactEnd is overpainted as defragmented, whatever code it received
  // earlier.
  for (int32_t c = 0; c < compactEnd; ++c) SetPixelVB(c, kCodeDefragmented);
  RefreshMap();
}

}  // namespace tools

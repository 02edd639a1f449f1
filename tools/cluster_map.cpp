/*
 * Keeps the cluster map as an off-screen RGB32 image in which each FAT index is a 2 x 2 box, 475
 * boxes a row. SetPixel paints a box and widens that box row's dirty span; Refresh turns the
 * spans, or a whole-map flag from ClearMap, into update() calls and resets them; paintEvent then
 * copies only the region Qt asks for from the image. The current map is kept in a file-level
 * pointer, and setting it also makes it the painting canvas.
 */
#include "tools/cluster_map.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "core/disk_format.h"

namespace tools {

namespace {
ClusterMap* g_map = nullptr;
}  // namespace

uint32_t MapColor(int code) {
  switch (code) {
    case kCodeFragmented: return 0xC02020;
    case kCodeFree: return 0x404040;
    case kCodeDefragmented: return 0x00F000;
    case kCodeNeedsMove: return 0xFF8000;
    case kCodeCleared: return 0x8080C0;
    case kCodeMoving: return 0xFFFFFF;
    case kCodeReserved: return 0x808080;
    default: return 0x000000;
  }
}

ClusterMap::ClusterMap(QWidget* parent)
    : QWidget(parent),
      image_(kMapWidth, kMapHeight, QImage::Format_RGB32),
      dirtyLeft_(kMapHeight / 2, kMapWidth),
      dirtyRight_(kMapHeight / 2, -1) {
  setObjectName("Picture1");
  setFixedSize(kMapWidth, kMapHeight);
  setAttribute(Qt::WA_OpaquePaintEvent);
  ClearMap();
}

void ClusterMap::SetPixel(int32_t index, int code) {
  if (index < 0 || index > core::kMaxFatIndex) return;
  // Index 1000 gives x = (1000 % 475) * 2 = 100 and y = (1000 / 475) * 2 = 4, the box at pixels
  // 100..101 of rows 4..5.
  const int x = int(index % kMapRowLength) * 2;
  const int y = int(index / kMapRowLength) * 2;
  // MapColor has no alpha byte, and RGB32 pixels need 0xFF in it.
  const QRgb rgb = 0xFF000000u | MapColor(code);
  auto* row0 = reinterpret_cast<QRgb*>(image_.scanLine(y));
  auto* row1 = reinterpret_cast<QRgb*>(image_.scanLine(y + 1));
  row0[x] = row0[x + 1] = rgb;
  row1[x] = row1[x + 1] = rgb;
  MarkDirty(x, y);
}

void ClusterMap::MarkDirty(int x, int y) {
  const size_t row = size_t(y / 2);
  if (row >= dirtyLeft_.size()) return;
  dirtyLeft_[row] = std::min(dirtyLeft_[row], x);
  // Storing x + 1 makes the strip width in Refresh come to 2 for a single box.
  dirtyRight_[row] = std::max(dirtyRight_[row], x + 1);
  anyDirty_ = true;
}

void ClusterMap::ClearMap() {
  image_.fill(QColor(0, 0, 0));
  // The per-row spans stay as they are until the next Refresh, which repaints everything and
  // resets them.
  allDirty_ = true;
}

void ClusterMap::Refresh() {
  if (allDirty_) {
    update();
  } else if (anyDirty_) {
    // One strip per changed row of boxes; Qt joins them into one region.
    for (size_t row = 0; row < dirtyLeft_.size(); ++row) {
      if (dirtyLeft_[row] > dirtyRight_[row]) continue;
      update(dirtyLeft_[row], int(row) * 2, dirtyRight_[row] - dirtyLeft_[row] + 1, 2);
    }
  }
  // Nothing was marked, so the spans are already in their reset state.
  if (!allDirty_ && !anyDirty_) return;
  std::fill(dirtyLeft_.begin(), dirtyLeft_.end(), kMapWidth);
  std::fill(dirtyRight_.begin(), dirtyRight_.end(), -1);
  anyDirty_ = allDirty_ = false;
}

uint32_t ClusterMap::PixelAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= kMapWidth || y >= kMapHeight) return 0;
  return image_.pixel(x, y) & 0xFFFFFFu;
}

uint32_t ClusterMap::ColorOf(int32_t index) const {
  if (index < 0 || index > core::kMaxFatIndex) return 0;
  return PixelAt(int(index % kMapRowLength) * 2, int(index / kMapRowLength) * 2);
}

void ClusterMap::paintEvent(QPaintEvent* event) {
  // Only the strips that changed, not the rectangle around them all.
  QPainter painter(this);
  for (const QRect& r : event->region()) painter.drawImage(r, image_, r);
}

ClusterMap* CurrentMap() { return g_map; }
void SetCurrentMap(ClusterMap* map) {
  g_map = map;
  SetMapCanvas(map);
}

}  // namespace tools

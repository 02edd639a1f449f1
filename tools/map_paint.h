// What the defragmenter's engine paints: every FAT index of the left pane's
// disk as one box of the cluster map, coloured by what the cluster holds. The
// engine paints through a canvas the window sets (its ClusterMap); without
// one, painting does nothing. No window and no Qt here.
#pragma once

#include <cstdint>

namespace tools {

// Colour codes.
constexpr int kCodeFragmented = 0;
constexpr int kCodeFree = 1;
constexpr int kCodeDefragmented = 2;
constexpr int kCodeNeedsMove = 3;
constexpr int kCodeCleared = 4;
constexpr int kCodeMoving = 5;
constexpr int kCodeReserved = 6;

// What the engine paints on.
class MapCanvas {
 public:
  // Paints FAT index `index` (0 .. 0x1FFFF; others ignored) with `code`.
  virtual void SetPixel(int32_t index, int code) = 0;
  // Shows what was painted since the last refresh.
  virtual void Refresh() = 0;

 protected:
  ~MapCanvas() = default;
};

// The canvas the engine paints on (the open defragmenter window's map);
// nullptr when none.
void SetMapCanvas(MapCanvas* canvas);

// Paints one index with one code on the current map, no refresh.
void SetPixelVB(int32_t index, int code);
// Refreshes the current map.
void RefreshMap();
// Repaints the whole map for side 0 and sets FileRec.Contiguous of every
// item of side 0 (also without a map).
void DrawGraphics();

}  // namespace tools

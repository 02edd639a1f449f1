// Geometry given in twips, as the windows were designed: 15 twips a pixel,
// rounded to the nearest pixel.
//
// Header only: the windows of every folder use it.
#pragma once

namespace widgets {

constexpr int kTwipsPerPixel = 15;
inline int TwipsToPixels(double twips) {
  return static_cast<int>(twips >= 0 ? (twips / kTwipsPerPixel + 0.5)
                                     : (twips / kTwipsPerPixel - 0.5));
}
inline int PixelsToTwips(int pixels) { return pixels * kTwipsPerPixel; }

}  // namespace widgets

#pragma once
// Key frames of screen content made by the share's own encoder, for the
// stream tests that need a real first frame's size and packet layout: a
// code editor, a text page, a wallpaper and a window over the wallpaper, at
// 1080p and 4K (text at twice the size there, as a scaled desktop draws
// it). Made once per process; nothing is stored on disk.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "h264_encoder.h"

namespace marl::cast_transfer::stp::testing {

enum class Screen { kEditor, kTextPage, kWallpaper, kWindowOverWallpaper };

inline const char* ScreenName(Screen s) {
  switch (s) {
    case Screen::kEditor: return "Editor";
    case Screen::kTextPage: return "TextPage";
    case Screen::kWallpaper: return "Wallpaper";
    case Screen::kWindowOverWallpaper: return "WindowOverWallpaper";
  }
  return "";
}

namespace detail {

inline uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

struct Picture {
  int width, height;
  std::vector<uint8_t> yuv;  // I420
  uint8_t* Y() { return yuv.data(); }
  uint8_t* U() { return yuv.data() + width * height; }
  uint8_t* V() { return U() + width * height / 4; }
};

// Lines of glyphs: cells of cw x ch pixels, each glyph a pattern of strokes
// on a 5 x 7 grid, words of 2-9 glyphs, lines of varying length and indent.
inline void Text(Picture& p, int x0, int y0, int w, int h, int scale, uint8_t ink, uint8_t paper, bool colours,
                 uint32_t seed) {
  const int cw = 8 * scale, ch = 16 * scale;
  for (int r = y0; r < y0 + h && r < p.height; ++r) {
    for (int c = x0; c < x0 + w && c < p.width; ++c) p.Y()[r * p.width + c] = paper;
  }
  for (int line = 0; (line + 1) * ch <= h; ++line) {
    const uint32_t lh = Hash(seed * 977 + static_cast<uint32_t>(line));
    const int indent = static_cast<int>(lh % 5) * 2;
    const int length = static_cast<int>(lh >> 8) % std::max(1, w / cw - indent);
    if (lh % 7 == 0) continue;  // an empty line
    int word = 0;
    for (int col = indent; col < indent + length; ++col) {
      const uint32_t gh = Hash(lh ^ static_cast<uint32_t>(col * 131));
      if (word == 0) word = 2 + static_cast<int>(gh % 8);
      if (--word == 0) continue;  // a blank between words
      const int gx = x0 + col * cw, gy = y0 + line * ch;
      const uint8_t tone = colours ? static_cast<uint8_t>(std::min(255, ink + static_cast<int>((lh >> 4) % 3) * 40)) : ink;
      for (int gr = 0; gr < 7; ++gr) {
        for (int gc = 0; gc < 5; ++gc) {
          if (((Hash(gh + static_cast<uint32_t>(gr * 5 + gc)) >> 3) & 3) != 0) continue;
          for (int dy = 0; dy < 2 * scale; ++dy) {
            for (int dx = 0; dx < scale; ++dx) {
              const int yy = gy + 2 * scale + gr * scale + dy / 2, xx = gx + scale + gc * scale + dx;
              if (yy < p.height && xx < p.width && yy < y0 + h && xx < x0 + w) p.Y()[yy * p.width + xx] = tone;
            }
          }
        }
      }
      if (colours) {
        const uint8_t u = static_cast<uint8_t>(90 + (lh % 5) * 20), v = static_cast<uint8_t>(160 - (lh % 3) * 25);
        for (int yy = gy / 2; yy < (gy + ch) / 2 && yy < p.height / 2; ++yy) {
          for (int xx = gx / 2; xx < (gx + cw) / 2 && xx < p.width / 2; ++xx) {
            p.U()[yy * (p.width / 2) + xx] = u;
            p.V()[yy * (p.width / 2) + xx] = v;
          }
        }
      }
    }
  }
}

// A photograph-like picture: soft shapes of colour with fine grain.
inline void Wallpaper(Picture& p) {
  for (int r = 0; r < p.height; ++r) {
    for (int c = 0; c < p.width; ++c) {
      const double x = static_cast<double>(c) / p.width, y = static_cast<double>(r) / p.height;
      const double v = 110 + 50 * std::sin(6.0 * x + 2.0 * std::sin(5.0 * y)) + 30 * std::cos(9.0 * y - 3.0 * x) +
                       static_cast<double>(Hash(static_cast<uint32_t>(r * p.width + c)) % 24);
      p.Y()[r * p.width + c] = static_cast<uint8_t>(std::clamp(v, 16.0, 235.0));
    }
  }
  for (int r = 0; r < p.height / 2; ++r) {
    for (int c = 0; c < p.width / 2; ++c) {
      const double x = 2.0 * c / p.width, y = 2.0 * r / p.height;
      p.U()[r * (p.width / 2) + c] = static_cast<uint8_t>(128 + 40 * std::sin(4.0 * x + 3.0 * y));
      p.V()[r * (p.width / 2) + c] = static_cast<uint8_t>(128 + 40 * std::cos(3.0 * x - 5.0 * y));
    }
  }
}

inline Picture Draw(Screen screen, int width, int height) {
  Picture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width * height * 3 / 2), 128)};
  const int scale = height > 1200 ? 2 : 1;
  switch (screen) {
    case Screen::kEditor:
      // A dark editor: a side bar, line numbers, coloured code.
      Text(p, 0, 0, width / 6, height, scale, 200, 50, false, 11);
      Text(p, width / 6, 0, 6 * 8 * scale, height, scale, 120, 30, false, 12);
      Text(p, width / 6 + 6 * 8 * scale, 0, width - width / 6 - 6 * 8 * scale, height, scale, 150, 30, true, 13);
      break;
    case Screen::kTextPage:
      Text(p, 0, 0, width, height, scale, 20, 240, false, 21);
      break;
    case Screen::kWallpaper:
      Wallpaper(p);
      break;
    case Screen::kWindowOverWallpaper:
      Wallpaper(p);
      Text(p, width / 5, height / 6, width / 2, height * 2 / 3, scale, 20, 240, false, 31);
      break;
  }
  return p;
}

}  // namespace detail

// The encoder's first (key) frame of the screen at `bitrate`, Annex B; empty
// when the encoder could not be made.
inline std::shared_ptr<const std::vector<uint8_t>> ScreenKeyFrame(Screen screen, int width, int height,
                                                                  int32_t bitrate) {
  static std::mutex mutex;
  static std::map<std::tuple<int, int, int, int32_t>, std::shared_ptr<const std::vector<uint8_t>>> made;
  std::lock_guard lock(mutex);
  auto& slot = made[{static_cast<int>(screen), width, height, bitrate}];
  if (slot) return slot;
  auto encoder = zrtc::H264Encoder::Create({width, height, bitrate, 30.0f, true, 0, false});
  if (!encoder) return nullptr;
  detail::Picture p = detail::Draw(screen, width, height);
  auto frame = std::make_shared<std::vector<uint8_t>>();
  bool idr = false;
  if (!encoder->Encode(p.Y(), width, p.U(), width / 2, p.V(), width / 2, 0, true, *frame, &idr) || !idr) return nullptr;
  slot = frame;
  return slot;
}

}  // namespace marl::cast_transfer::stp::testing

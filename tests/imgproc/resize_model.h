// Straightforward models of the resize formulas, written from their definitions pixel by pixel
// (no row cache, no tables shared with the library), for comparison with the library's paths.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace model {

// A plain w x h image of interleaved channels.
template <typename T>
struct Img {
  int w = 0, h = 0, ch = 1;
  std::vector<T> px;
  Img() = default;
  Img(int width, int height, int channels = 1)
      : w(width), h(height), ch(channels), px(static_cast<size_t>(width) * height * channels) {}
  T& at(int x, int y, int k = 0) { return px[(static_cast<size_t>(y) * w + x) * ch + k]; }
  T at(int x, int y, int k = 0) const { return px[(static_cast<size_t>(y) * w + x) * ch + k]; }
};

// Source index pair and 8-bit weight of destination coordinate i.
struct Tap {
  int lo, hi, w;
};
inline Tap bilinearTap(int srcLen, int dstLen, int i) {
  const float s = static_cast<float>(srcLen) / static_cast<float>(dstLen);
  const float f = s * (static_cast<float>(i) + 0.5f) - 0.5f;
  const int lo = static_cast<int>(std::max(f, 0.0f));
  const int hi = static_cast<int>(std::min(static_cast<float>(srcLen - 1), f + 1.0f));
  const int w = static_cast<int>(std::fabs(f - static_cast<float>(lo)) * 256.0f);
  return {lo, hi, w};
}
// The row rule of the general step, in its own terms (h, l, top, bottom).
inline Tap bilinearRowTap(int srcH, int dstH, int r) {
  const float scale = static_cast<float>(srcH) / static_cast<float>(dstH);
  const float h = (static_cast<float>(r) + 0.5f) * scale;
  const float l = h - 0.5f;
  const float last = static_cast<float>(srcH - 1);
  const int top = static_cast<int>(std::min(last, std::max(l, 0.0f)));
  const int t = static_cast<int>(std::fabs(l - static_cast<float>(top)) * 256.0f);
  const int bottom = static_cast<int>(std::min(last, std::max(h + 0.5f, 0.0f)));
  return {top, bottom, t};
}

// General bilinear step: exact horizontal sums, then (t*B + (256-t)*T + 32768) >> 16 rounded
// towards -infinity after the half is added.
template <typename T>
Img<T> bilinear(const Img<T>& s, int dw, int dh) {
  Img<T> d(dw, dh, s.ch);
  for (int y = 0; y < dh; ++y) {
    const Tap ty = bilinearRowTap(s.h, dh, y);
    for (int x = 0; x < dw; ++x) {
      const Tap tx = bilinearTap(s.w, dw, x);
      for (int k = 0; k < s.ch; ++k) {
        auto horiz = [&](int row) {
          return static_cast<int64_t>(256 - tx.w) * s.at(tx.lo, row, k) +
                 static_cast<int64_t>(tx.w) * s.at(tx.hi, row, k);
        };
        const int64_t v = static_cast<int64_t>(ty.w) * horiz(ty.hi) +
                          static_cast<int64_t>(256 - ty.w) * horiz(ty.lo) + 32768;
        // Floor division by 65536, also for negative sums.
        const int64_t q = v >= 0 ? v / 65536 : -((-v + 65535) / 65536);
        d.at(x, y, k) = static_cast<T>(q);
      }
    }
  }
  return d;
}

inline Img<uint8_t> halve(const Img<uint8_t>& s) {
  Img<uint8_t> d(s.w / 2, s.h / 2);
  for (int y = 0; y < d.h; ++y) {
    for (int x = 0; x < d.w; ++x) {
      const int sum = s.at(2 * x, 2 * y) + s.at(2 * x + 1, 2 * y) + s.at(2 * x, 2 * y + 1) +
                      s.at(2 * x + 1, 2 * y + 1);
      d.at(x, y) = static_cast<uint8_t>((sum + 2) >> 2);
    }
  }
  return d;
}

inline Img<uint8_t> quarter(const Img<uint8_t>& s) {
  Img<uint8_t> d(s.w / 4, s.h / 4);
  for (int y = 0; y < d.h; ++y) {
    for (int x = 0; x < d.w; ++x) {
      const int x2 = std::min(4 * x + 2, s.w - 1), y2 = std::min(4 * y + 2, s.h - 1);
      const int sum =
          s.at(4 * x + 1, 4 * y + 1) + s.at(x2, 4 * y + 1) + s.at(4 * x + 1, y2) + s.at(x2, y2);
      d.at(x, y) = static_cast<uint8_t>(sum >> 2);
    }
  }
  return d;
}

inline int m(int a, int b) { return (a + b + 1) >> 1; }

// 2x enlargement of a sequence: ends repeated, pairs m(a, m(a, b)), m(b, m(a, b)) between.
inline std::vector<int> double1d(const std::vector<int>& s) {
  const int n = static_cast<int>(s.size());
  std::vector<int> d(2 * n);
  d[0] = s[0];
  d[2 * n - 1] = s[n - 1];
  for (int i = 0; i + 1 < n; ++i) {
    d[2 * i + 1] = m(s[i], m(s[i], s[i + 1]));
    d[2 * i + 2] = m(s[i + 1], m(s[i], s[i + 1]));
  }
  return d;
}

// 4x enlargement of a sequence: two copies of each end, (v a + (8 - v) b + 4) >> 3 between.
inline std::vector<int> quadruple1d(const std::vector<int>& s) {
  const int n = static_cast<int>(s.size());
  std::vector<int> d(4 * n);
  d[0] = d[1] = s[0];
  d[4 * n - 2] = d[4 * n - 1] = s[n - 1];
  const int v[4] = {7, 5, 3, 1};
  for (int i = 0; i + 1 < n; ++i) {
    for (int k = 0; k < 4; ++k) d[4 * i + 2 + k] = (v[k] * s[i] + (8 - v[k]) * s[i + 1] + 4) >> 3;
  }
  return d;
}

// Separable enlargement: rows first, then each column of the enlarged rows.
inline Img<uint8_t> enlarge(const Img<uint8_t>& s, std::vector<int> (*f)(const std::vector<int>&),
                            int factor) {
  Img<int> rowsDone(s.w * factor, s.h);
  for (int y = 0; y < s.h; ++y) {
    std::vector<int> row(s.w);
    for (int x = 0; x < s.w; ++x) row[x] = s.at(x, y);
    const std::vector<int> e = f(row);
    for (int x = 0; x < s.w * factor; ++x) rowsDone.at(x, y) = e[x];
  }
  Img<uint8_t> d(s.w * factor, s.h * factor);
  for (int x = 0; x < d.w; ++x) {
    std::vector<int> col(s.h);
    for (int y = 0; y < s.h; ++y) col[y] = rowsDone.at(x, y);
    const std::vector<int> e = f(col);
    for (int y = 0; y < d.h; ++y) d.at(x, y) = static_cast<uint8_t>(e[y]);
  }
  return d;
}

}  // namespace model

/*
 * Scores how close one picture is to another, as PSNR and as SSIM. The frame forms first compare
 * the shapes of both frames and give NaN on a mismatch, then pass bare sample pointers to the
 * pointer forms, which trust the sizes they are given. PSNR goes through an integer sum of squared
 * differences that is turned into decibels at the end. SSIM slides a weighted window over the
 * plane and averages one score per position, or scores the plane in one piece when the window does
 * not fit. Nothing is kept between calls.
 */
#include "metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace nerktool {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kWindow = 11;

double squaredErrorSum(const uint16_t* a, const uint16_t* b, size_t count) {
  // Per-sample squares reach 2^32; 64-bit sums hold 2^32 of them.
  uint64_t sum = 0;
  for (size_t i = 0; i < count; ++i) {
    // Widened before the subtraction: the difference can be negative, and the square of 65535 is
    // 4294836225, too large for a 32-bit int.
    const int64_t d = static_cast<int64_t>(a[i]) - b[i];
    sum += static_cast<uint64_t>(d * d);
  }
  return static_cast<double>(sum);
}

// The empty case is tested before the zero error, so no samples give NaN and not a perfect score.
// Example: a mean squared error of 1 at peak 255 gives 10 log10(65025), about 48.13 dB.
double psnrFromSse(double sse, size_t count, int maxValue) {
  if (count == 0 || maxValue < 1) return kNaN;
  if (sse == 0) return std::numeric_limits<double>::infinity();
  const double mse = sse / static_cast<double>(count);
  const double peak = static_cast<double>(maxValue);
  return 10.0 * std::log10(peak * peak / mse);
}

// c1 and c2 keep the quotient defined where means or variances are zero, as in two black windows,
// which score 1. For identical input each factor above equals the one below.
double ssimOfMoments(double ma, double mb, double vaa, double vbb, double vab, double c1,
                     double c2) {
  return ((2 * ma * mb + c1) * (2 * vab + c2)) / ((ma * ma + mb * mb + c1) * (vaa + vbb + c2));
}

// One window over the whole plane, for planes smaller than a window.
double ssimWhole(const uint16_t* a, const uint16_t* b, size_t n, double c1, double c2) {
  double sa = 0, sb = 0;
  for (size_t i = 0; i < n; ++i) {
    sa += a[i];
    sb += b[i];
  }
  // The means must be complete before the second loop measures deviations from them. The caller
  // has ruled out n = 0.
  const double ma = sa / n, mb = sb / n;
  double vaa = 0, vbb = 0, vab = 0;
  for (size_t i = 0; i < n; ++i) {
    vaa += (a[i] - ma) * (a[i] - ma);
    vbb += (b[i] - mb) * (b[i] - mb);
    vab += (a[i] - ma) * (b[i] - mb);
  }
  return ssimOfMoments(ma, mb, vaa / n, vbb / n, vab / n, c1, c2);
}

// The luma size must also equal width times height, because ssim() walks the plane by those two
// numbers and not by the vector's size.
bool sameShape(const PlanarFrame& a, const PlanarFrame& b) {
  return a.width == b.width && a.height == b.height && a.bitDepth == b.bitDepth &&
         a.y.size() == b.y.size() && a.u.size() == b.u.size() && a.v.size() == b.v.size() &&
         a.y.size() == static_cast<size_t>(a.width) * a.height;
}

bool sameShape(const SemiPlanarFrame& a, const SemiPlanarFrame& b) {
  return a.width == b.width && a.height == b.height && a.wide == b.wide &&
         a.y.size() == b.y.size() && a.uv.size() == b.uv.size() &&
         a.y.size() == static_cast<size_t>(a.width) * a.height;
}

int peakOf(const SemiPlanarFrame& f) { return f.wide ? 65535 : 255; }

}  // namespace

double psnr(const uint16_t* a, const uint16_t* b, size_t count, int maxValue) {
  return psnrFromSse(squaredErrorSum(a, b, count), count, maxValue);
}

double ssim(const uint16_t* a, const uint16_t* b, int width, int height, int maxValue) {
  if (width < 1 || height < 1 || maxValue < 1) return kNaN;
  const double c1 = (0.01 * maxValue) * (0.01 * maxValue);
  const double c2 = (0.03 * maxValue) * (0.03 * maxValue);
  // From here on both sides are at least 11, which keeps outRows and outCols at 1 or more. A
  // 10x100 plane takes this branch as one window of 1000 samples.
  if (width < kWindow || height < kWindow) {
    return ssimWhole(a, b, static_cast<size_t>(width) * height, c1, c2);
  }
  double weights[kWindow];
  double total = 0;
  for (int i = 0; i < kWindow; ++i) {
    // Offsets run from -5 to 5 around the centre sample.
    const double d = i - kWindow / 2;
    weights[i] = std::exp(-d * d / (2 * 1.5 * 1.5));
    total += weights[i];
  }
  // With weights that sum to 1 the weighted sums below are means, which the variance formula
  // relies on.
  for (double& w : weights) w /= total;

  // Vertical pass into five rows of moments, then the horizontal pass per output row.
  const size_t w = static_cast<size_t>(width);
  // The 2-D window is the product of a column and a row of weights, so each moment costs 11 + 11
  // steps per position instead of 121.
  std::vector<double> ma(w), mb(w), maa(w), mbb(w), mab(w);
  double sum = 0;
  const int outRows = height - kWindow + 1;
  const int outCols = width - kWindow + 1;
  for (int y = 0; y < outRows; ++y) {
    // The rows accumulate over k, so they start from zero for each output row.
    std::fill(ma.begin(), ma.end(), 0.0);
    std::fill(mb.begin(), mb.end(), 0.0);
    std::fill(maa.begin(), maa.end(), 0.0);
    std::fill(mbb.begin(), mbb.end(), 0.0);
    std::fill(mab.begin(), mab.end(), 0.0);
    for (int k = 0; k < kWindow; ++k) {
      const uint16_t* ra = a + static_cast<size_t>(y + k) * w;
      const uint16_t* rb = b + static_cast<size_t>(y + k) * w;
      const double wk = weights[k];
      for (size_t x = 0; x < w; ++x) {
        const double va = ra[x], vb = rb[x];
        ma[x] += wk * va;
        mb[x] += wk * vb;
        maa[x] += wk * va * va;
        mbb[x] += wk * vb * vb;
        mab[x] += wk * va * vb;
      }
    }
    for (int x = 0; x < outCols; ++x) {
      double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      for (int k = 0; k < kWindow; ++k) {
        const double wk = weights[k];
        sa += wk * ma[x + k];
        sb += wk * mb[x + k];
        saa += wk * maa[x + k];
        sbb += wk * mbb[x + k];
        sab += wk * mab[x + k];
      }
      // Variance is the mean of the squares less the square of the mean; the covariance follows
      // the same pattern.
      sum += ssimOfMoments(sa, sb, saa - sa * sa, sbb - sb * sb, sab - sa * sb, c1, c2);
    }
  }
  return sum / (static_cast<double>(outRows) * outCols);
}

double lumaPsnr(const PlanarFrame& a, const PlanarFrame& b) {
  if (!sameShape(a, b)) return kNaN;
  return psnr(a.y.data(), b.y.data(), a.y.size(), a.maxValue());
}

double chromaPsnr(const PlanarFrame& a, const PlanarFrame& b) {
  if (!sameShape(a, b)) return kNaN;
  // Errors are added before the logarithm, so an identical U plane does not make the result
  // infinite when V differs.
  const double sse = squaredErrorSum(a.u.data(), b.u.data(), a.u.size()) +
                     squaredErrorSum(a.v.data(), b.v.data(), a.v.size());
  return psnrFromSse(sse, a.u.size() + a.v.size(), a.maxValue());
}

double lumaSsim(const PlanarFrame& a, const PlanarFrame& b) {
  if (!sameShape(a, b)) return kNaN;
  return ssim(a.y.data(), b.y.data(), a.width, a.height, a.maxValue());
}

double lumaPsnr(const SemiPlanarFrame& a, const SemiPlanarFrame& b) {
  if (!sameShape(a, b)) return kNaN;
  return psnr(a.y.data(), b.y.data(), a.y.size(), peakOf(a));
}

double chromaPsnr(const SemiPlanarFrame& a, const SemiPlanarFrame& b) {
  if (!sameShape(a, b)) return kNaN;
  return psnr(a.uv.data(), b.uv.data(), a.uv.size(), peakOf(a));
}

double lumaSsim(const SemiPlanarFrame& a, const SemiPlanarFrame& b) {
  if (!sameShape(a, b)) return kNaN;
  return ssim(a.y.data(), b.y.data(), a.width, a.height, peakOf(a));
}

}  // namespace nerktool

// nerk-flow [options] I0 I1 OUT.flo: dense optical flow from I0 to I1 (8-bit grayscale PGM or
// PNG) with the flow estimator, in the engine's configuration unless told otherwise.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dis_optical_flow.h"
#include "tnr_flow_settings.h"
#include "distinct_files.h"
#include "dru_image.h"
#include "flow_color.h"
#include "image_io.h"

namespace {

const char kUsage[] =
    "usage: nerk-flow [options] I0 I1 OUT.flo\n"
    "Dense optical flow from I0 to I1 (8-bit grayscale binary PGM or PNG, same size), written\n"
    "as a Middlebury .flo file (u, v in pixels; I1(x + u) ~ I0(x)).\n"
    "Defaults are the engine's configuration: finest scale 2, patch 8, stride 4, 12 descent\n"
    "iterations, mean normalisation on, spatial propagation off, no variational refinement.\n"
    "options:\n"
    "  --preset N                 preset 0..3 instead of the engine configuration\n"
    "                             (1..3 include 5 refinement iterations)\n"
    "  --finest-scale N           finest pyramid level computed\n"
    "  --patch-size N             patch side in pixels\n"
    "  --patch-stride N           distance between patches\n"
    "  --iterations N             gradient descent iterations per patch\n"
    "  --mean-normalization 0|1   match zero-mean patches\n"
    "  --spatial-propagation 0|1  two search passes with neighbour candidates\n"
    "  --refine N                 variational refinement iterations per level (0: none)\n"
    "  --png FILE                 also write a colour-coded picture of the flow\n"
    "  --help                     this text\n"
    "Exit status: 0 done, 1 bad input or an unwritable output, 2 a wrong command line (an\n"
    "output that is an input or the other output among them).\n";

constexpr int kExitUsage = 2;

// Hands the status back so that main can report and leave in a single return statement.
int fail(const std::string& message, int status = 1) {
  std::fprintf(stderr, "nerk-flow: %s\n", message.c_str());
  return status;
}

// Accepts a whole decimal number within lo..hi and leaves *out alone otherwise. The bounds must
// fit an int, since the cast does not check.
bool parseInt(const char* text, long lo, long hi, int* out) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it, so an old value would look like a
  // failure.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // end == text catches text without digits, and *end catches a tail such as the x in 12x.
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// An 8-bit image with the slack rows the estimator's vector loads may touch.
struct Plane8 {
  // image points into bytes, so the object has to outlive each use of image, and a copy's image
  // would still point at the first object's samples.
  std::vector<uint8_t> bytes;
  druImage image{};
  // Example: 640x480 takes 640 * 488 + 256 = 312576 bytes. Rows are packed without padding, and
  // the slack after the last one stays zero.
  explicit Plane8(const nerktool::Gray8& g)
      : bytes(static_cast<size_t>(g.width) * (g.height + 8) + 256) {
    std::memcpy(bytes.data(), g.pixels.data(), g.pixels.size());
    image.format = kDruFormatU8;
    image.width = g.width;
    image.height = g.height;
    image.data[0] = bytes.data();
    image.stride[0] = g.width;
  }
};

// Writes a 12-byte header, then the rows from the top with u and v interleaved, in the machine's
// own byte order. A 640x480 field makes 12 + 640 * 480 * 8 = 2457612 bytes. After a failed write
// the rest is skipped, but the file is still closed.
bool writeFlo(const std::string& path, const std::vector<float>& u, const std::vector<float>& v,
              int width, int height, std::string& err) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    err = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const float tag = 202021.25f;
  const int32_t size[2] = {width, height};
  bool ok = std::fwrite(&tag, sizeof tag, 1, f) == 1 && std::fwrite(size, sizeof size, 1, f) == 1;
  std::vector<float> row(2 * static_cast<size_t>(width));
  for (int y = 0; ok && y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      row[2 * x] = u[static_cast<size_t>(y) * width + x];
      row[2 * x + 1] = v[static_cast<size_t>(y) * width + x];
    }
    ok = std::fwrite(row.data(), sizeof(float), row.size(), f) == row.size();
  }
  // Flushing brings out errors, such as a full disk, that buffered writes have not met yet.
  ok = ok && std::fflush(f) == 0;
  // Saved now because fclose may change errno; the saved value is reported when a write or the
  // flush failed, the current one when only the close did.
  const int writeErrno = errno;
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed) {
    err = "cannot write " + path + ": " + std::strerror(ok ? errno : writeErrno);
    return false;
  }
  return true;
}

// Serves the return codes of both InitBuffers() and calc().
const char* calcMessage(int32_t rc) {
  switch (rc) {
    case 3:
      return "the estimator refused the images (invalid size or descriptor)";
    case 4:
      return "unsupported: image too small for the finest scale";
    case 5:
      return "out of memory";
    default:
      return "flow computation failed";
  }
}

}  // namespace

int main(int argc, char** argv) {
  druDisOpticalFlow flow;
  // The engine's settings go in first, and the options then change single fields in command-line
  // order, so the later of two that set the same field holds: --preset 1 --refine 0 ends without
  // refinement.
  tnrEngineFlowSettings(flow);

  std::vector<std::string> files;
  std::string pngPath;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Each option from here on takes the next argument as its value, even one that starts with
    // dashes. A bare -- or a word with a single dash, other than -h, counts as a file name.
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      if (i + 1 >= argc) return fail("option " + a + " needs a value");
      const char* value = argv[++i];
      int n = 0;
      // Prints its own message, so the callers below only return. On success the number is in n.
      auto needInt = [&](long lo, long hi) {
        if (!parseInt(value, lo, hi, &n)) {
          std::fprintf(stderr, "nerk-flow: bad value '%s' for %s\n", value, a.c_str());
          return false;
        }
        return true;
      };
      if (a == "--png") {
        pngPath = value;
      } else if (a == "--preset") {
        if (!needInt(0, 3)) return 1;
        flow.setPreset(n);
      } else if (a == "--finest-scale") {
        if (!needInt(0, kDisMaxLevels - 1)) return 1;
        flow.finestScale = n;
      } else if (a == "--patch-size") {
        if (!needInt(1, kDisMaxPatchSize)) return 1;
        // The border is the patch size rounded up to a multiple of 8, and at least 16: patch 8
        // gives 16, patch 17 gives 24.
        flow.patchSize = n;
        // The target's border must hold a whole patch.
        flow.borderWidth = std::max(16, (n + 7) / 8 * 8);
      } else if (a == "--patch-stride") {
        if (!needInt(1, 64)) return 1;
        flow.patchStride = n;
      } else if (a == "--iterations") {
        if (!needInt(0, 1000)) return 1;
        flow.gradientDescentIterations = n;
      } else if (a == "--mean-normalization") {
        if (!needInt(0, 1)) return 1;
        flow.useMeanNormalization = n != 0;
      } else if (a == "--spatial-propagation") {
        if (!needInt(0, 1)) return 1;
        flow.useSpatialPropagation = n != 0;
      } else if (a == "--refine") {
        if (!needInt(0, 1000)) return 1;
        flow.refinementIterations = n;
      } else {
        return fail("unknown option " + a + " (see --help)");
      }
      continue;
    }
    files.push_back(a);
  }
  // Counted after the loop, so options may stand before, between or after the file names.
  if (files.size() != 3) return fail("expected I0 I1 OUT.flo (see --help)", kExitUsage);

  std::string err;
  std::vector<nerktool::FileRole> outputs = {{"OUT", files[2]}};
  if (!pngPath.empty()) outputs.push_back({"--png", pngPath});
  // Done before a picture is read or an output is opened, so a clash ends the run with the files
  // as they were.
  if (!nerktool::checkDistinctFiles({{"I0", files[0]}, {"I1", files[1]}}, outputs, err)) {
    return fail(err, kExitUsage);
  }
  // Pictures larger than the estimator takes are refused from their headers.
  nerktool::Gray8 g0, g1;
  if (!nerktool::readGray8(files[0], g0, err, kDruMaxDim)) return fail(err);
  if (!nerktool::readGray8(files[1], g1, err, kDruMaxDim)) return fail(err);
  // The buffers, both flow planes and the outputs take their size from the first picture alone, so
  // the second has to match it.
  if (g0.width != g1.width || g0.height != g1.height) {
    return fail("images differ in size: " + std::to_string(g0.width) + "x" +
                std::to_string(g0.height) + " and " + std::to_string(g1.width) + "x" +
                std::to_string(g1.height));
  }
  const int w = g0.width, h = g0.height;
  // Comes after the option loop because the settings have to be final before the estimator
  // prepares for this size.
  int32_t rc = flow.InitBuffers(w, h, 0);
  if (rc != 0)
    return fail(std::string("cannot prepare for ") + std::to_string(w) + "x" + std::to_string(h) +
                ": " + calcMessage(rc));
  Plane8 p0(g0), p1(g1);
  std::vector<float> u(static_cast<size_t>(w) * h), v(u.size());
  // fx and fy are views of u and v, so neither vector may be resized while they are in use. The
  // stride is in bytes: 4 * w, or 2560 for a width of 640.
  druImage fx{kDruFormatF32, w, h, {reinterpret_cast<uint8_t*>(u.data())}, {4 * w}};
  druImage fy{kDruFormatF32, w, h, {reinterpret_cast<uint8_t*>(v.data())}, {4 * w}};
  rc = flow.calc(p0.image, p1.image, fx, fy, 0);
  if (rc != 0) return fail(calcMessage(rc));
  // The .flo file is written first, so it is already complete if the picture then fails and the
  // exit status is 1.
  if (!writeFlo(files[2], u, v, w, h, err)) return fail(err);
  if (!pngPath.empty() &&
      !nerktool::writePngRgb8(pngPath, w, h, nerktool::flowToRgb(u.data(), v.data(), w, h), err)) {
    return fail(err);
  }
  return 0;
}

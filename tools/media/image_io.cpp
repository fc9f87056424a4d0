/*
 * Reads grayscale pictures from PGM or PNG files and writes 8-bit gray or RGB PNGs. The reader
 * picks the format from the leading bytes, not the file name, then rewinds and hands the open file
 * to the matching decoder; the caller's picture is replaced only once decoding has succeeded. Both
 * writers go through one routine that checks the buffer size, encodes, and then flushes and closes
 * the file explicitly. libpng errors come back by longjmp, so its structures are owned by objects
 * that live in the callers of the encode and decode steps.
 */
#include "image_io.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "stream_io.h"

namespace nerktool {
namespace {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

constexpr long kMaxSide = kMaxPictureSide;

// Reads one PGM header token, skipping white space and '#' comments.
bool readPgmToken(FILE* f, long& value) {
  int c = std::fgetc(f);
  for (;;) {
    while (c != EOF && std::isspace(c)) c = std::fgetc(f);
    // A comment stops at its newline, which the next round skips as white space, so several
    // comment lines in a row are accepted.
    if (c != '#') break;
    while (c != EOF && c != '\n') c = std::fgetc(f);
  }
  if (c == EOF || !std::isdigit(c)) return false;
  value = 0;
  while (c != EOF && std::isdigit(c)) {
    value = value * 10 + (c - '0');
    // Checked after each digit, so value is at most 1000000 before the next multiplication and
    // cannot overflow even a 32-bit long.
    if (value > 1000000) return false;
    c = std::fgetc(f);
  }
  // Exactly one white-space character ends the last header token before the samples.
  if (c != EOF && !std::isspace(c)) return false;
  return true;
}

std::string sizeRefused(const std::string& path, const char* kind, long w, long h, long maxSide) {
  return path + ": " + kind + " size " + std::to_string(w) + "x" + std::to_string(h) +
         " out of range (1 to " + std::to_string(maxSide) + " pixels a side)";
}

bool readPgm(FILE* f, const std::string& path, long maxSide, Gray8& out, std::string& err) {
  long w = 0, h = 0, maxval = 0;
  if (!readPgmToken(f, w) || !readPgmToken(f, h) || !readPgmToken(f, maxval)) {
    err = path + ": malformed PGM header";
    return false;
  }
  if (w < 1 || h < 1 || w > maxSide || h > maxSide) {
    err = sizeRefused(path, "PGM", w, h, maxSide);
    return false;
  }
  // A maxval below 255 is accepted and the samples are kept as stored, not scaled up. The upper
  // limit guarantees one byte per sample, which the byte count below relies on.
  if (maxval < 1 || maxval > 255) {
    err = path + ": PGM maxval " + std::to_string(maxval) + " is not 8-bit";
    return false;
  }
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h);
  const long long left = bytesLeft(f);
  std::vector<uint8_t> pixels;
  // A negative left means the length is not known, and then only the read itself can show that
  // data is missing. When it is known, a 640x480 header with fewer than 307200 bytes after it
  // fails before any pixel is read.
  if ((left >= 0 && static_cast<unsigned long long>(left) < bytes) ||
      readGrowing(f, pixels, bytes) != bytes) {
    err = path + ": PGM data truncated";
    return false;
  }
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  out.pixels = std::move(pixels);
  return true;
}

struct PngReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Runs when readPng returns, outside the frame that longjmp lands in, so it also frees the
  // structures after a libpng error. info is still null if its creation failed.
  ~PngReadState() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct PngWriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriteState() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// libpng reports errors through longjmp; the handlers keep the message for err.
void pngError(png_structp png, png_const_charp msg) {
  // The error pointer is the message string given when the structure was created. libpng does not
  // allow an error handler to return, so this one ends in the jump to the setjmp of decodePng or
  // encodePng.
  auto* message = static_cast<std::string*>(png_get_error_ptr(png));
  if (message) *message = msg;
  png_longjmp(png, 1);
}
// Replaces libpng's default handler, which would print warnings to stderr.
void pngWarning(png_structp, png_const_charp) {}

// Decodes into rows; kept free of C++ objects with destructors between setjmp and longjmp.
bool decodePng(FILE* f, long maxSide, PngReadState& st, std::string& message, Gray8& out,
               std::string& why) {
  st.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, pngError, pngWarning);
  if (!st.png) return false;
  st.info = png_create_info_struct(st.png);
  if (!st.info) return false;
  // A libpng error in any call below resumes here with a nonzero value. why is then still empty,
  // so readPng reports the text kept by pngError.
  if (setjmp(png_jmpbuf(st.png))) return false;
  png_init_io(st.png, f);
  png_read_info(st.png, st.info);
  const png_uint_32 w = png_get_image_width(st.png, st.info);
  const png_uint_32 h = png_get_image_height(st.png, st.info);
  const int depth = png_get_bit_depth(st.png, st.info);
  const int type = png_get_color_type(st.png, st.info);
  // Other kinds are refused instead of converted, which makes a decoded row exactly w bytes, as
  // the buffer arithmetic below assumes.
  if (type != PNG_COLOR_TYPE_GRAY || depth != 8) {
    why = "PNG is not 8-bit grayscale";
    return false;
  }
  if (w < 1 || h < 1 || w > static_cast<png_uint_32>(maxSide) ||
      h > static_cast<png_uint_32>(maxSide)) {
    why = "PNG size " + std::to_string(w) + "x" + std::to_string(h) + " out of range (1 to " +
          std::to_string(maxSide) + " pixels a side)";
    return false;
  }
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  // Row by row so that no local with a destructor lives between setjmp and a longjmp. The
  // rows of a progressive picture take their memory as they are decoded, so that a header
  // claiming more than the data holds fails at the cost of what is there; an interlaced
  // picture needs all rows from the first pass on.
  const int passes = png_set_interlace_handling(st.png);
  // Must follow the interlace request, since it fixes the transformations the row reads will
  // apply.
  png_read_update_info(st.png, st.info);
  const size_t total = static_cast<size_t>(w) * h;
  if (passes > 1) out.pixels.assign(total, 0);
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < h; ++y) {
      const size_t end = static_cast<size_t>(y + 1) * w;
      // The buffer doubles up to the full size: a 1000x1000 picture takes 1000, 2000, 4000 and so
      // on to 512000, then 1000000 bytes. The row pointer is recomputed for each read because
      // resizing may move the pixels.
      if (out.pixels.size() < end) {
        out.pixels.resize(std::min(total, std::max(end, 2 * out.pixels.size())));
      }
      png_read_row(st.png, out.pixels.data() + static_cast<size_t>(y) * w, nullptr);
    }
  }
  // Reads the chunks up to the end marker, so a file cut off after its last row still fails.
  png_read_end(st.png, nullptr);
  return true;
}

bool readPng(FILE* f, const std::string& path, long maxSide, Gray8& out, std::string& err) {
  PngReadState st;
  std::string message, why;
  // Decoding goes into a local picture, because decodePng sets the size and some rows before it
  // can fail.
  Gray8 img;
  if (!decodePng(f, maxSide, st, message, img, why)) {
    err = path + ": " +
          (!why.empty()       ? why
           : !message.empty() ? "PNG: " + message
                              : "PNG read failed");
    return false;
  }
  out = std::move(img);
  return true;
}

bool encodePng(FILE* f, PngWriteState& st, std::string& message, int width, int height,
               int colorType, int channels, const uint8_t* data) {
  st.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, pngError, pngWarning);
  if (!st.png) return false;
  st.info = png_create_info_struct(st.png);
  if (!st.info) return false;
  // Built before setjmp so that a longjmp never skips its destructor. The const_cast below only
  // satisfies libpng's row type; writing does not change the pixels.
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    rows[static_cast<size_t>(y)] =
        const_cast<png_bytep>(data + static_cast<size_t>(y) * width * channels);
  }
  if (setjmp(png_jmpbuf(st.png))) return false;
  png_init_io(st.png, f);
  png_set_IHDR(st.png, st.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(st.png, st.info);
  png_write_image(st.png, rows.data());
  png_write_end(st.png, nullptr);
  return true;
}

bool writePng(const std::string& path, int width, int height, int colorType, int channels,
              const std::vector<uint8_t>& data, std::string& err) {
  // Refused before the file is opened, so a wrong call does not truncate an existing picture. A
  // 4x2 RGB picture must bring exactly 24 bytes.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
      data.size() != static_cast<size_t>(width) * height * channels) {
    err = path + ": picture size " + std::to_string(width) + "x" + std::to_string(height) +
          " does not match its " + std::to_string(data.size()) + " bytes";
    return false;
  }
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) {
    err = path + ": cannot open for writing: " + std::strerror(errno);
    return false;
  }
  // Declared before the libpng state because that state holds a pointer to it.
  std::string message;
  bool ok;
  {
    PngWriteState st;
    ok = encodePng(f.get(), st, message, width, height, colorType, channels, data.data());
  }
  if (!ok) {
    err = path + ": PNG write failed" + (message.empty() ? "" : ": " + message);
    return false;
  }
  // Encoded bytes may still sit in the stdio buffer, so a full disk can first show up here.
  if (std::fflush(f.get()) != 0 || std::ferror(f.get())) {
    err = path + ": write failed: " + std::strerror(errno);
    return false;
  }
  // release() hands over the stream so that the result of closing can be checked and FileCloser
  // does not close it a second time.
  if (std::fclose(f.release()) != 0) {
    err = path + ": write failed: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

bool readGray8(const std::string& path, Gray8& out, std::string& err, int maxSide) {
  // The caller can lower the limit but not raise it above kMaxSide.
  const long side = std::min<long>(maxSide, kMaxSide);
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    err = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  unsigned char magic[8] = {};
  const size_t got = std::fread(magic, 1, sizeof(magic), f.get());
  if (got >= 2 && magic[0] == 'P' && magic[1] == '5') {
    // The header parser starts right behind the two magic bytes. Input that cannot seek, such as a
    // pipe, is refused here.
    if (std::fseek(f.get(), 2, SEEK_SET) != 0) {
      err = path + ": cannot seek";
      return false;
    }
    return readPgm(f.get(), path, side, out, err);
  }
  if (got == 8 && png_sig_cmp(magic, 0, 8) == 0) {
    // decodePng does not tell libpng that signature bytes were consumed, so reading must restart
    // at the first byte.
    if (std::fseek(f.get(), 0, SEEK_SET) != 0) {
      err = path + ": cannot seek";
      return false;
    }
    return readPng(f.get(), path, side, out, err);
  }
  err = path + ": neither a binary PGM (P5) nor a PNG file";
  return false;
}

bool writePngGray8(const std::string& path, const Gray8& image, std::string& err) {
  return writePng(path, image.width, image.height, PNG_COLOR_TYPE_GRAY, 1, image.pixels, err);
}

bool writePngRgb8(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
                  std::string& err) {
  return writePng(path, width, height, PNG_COLOR_TYPE_RGB, 3, rgb, err);
}

}  // namespace nerktool

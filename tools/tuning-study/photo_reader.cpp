/*
 * Turns a photograph into float planes in three stages: the file extension picks the decoder, the
 * decoder yields packed 8-bit samples, and these are scaled into the planes. PNG goes through
 * R'G'B' and the matrix in storeRgb, while JPEG is taken as Y'CbCr directly. The planes are sized
 * only after decoding has succeeded, so a failed read leaves the old ones in place. The JPEG
 * branch exists only when NERK_HAVE_JPEG is defined.
 */
#include "photo_reader.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <memory>

#ifdef NERK_HAVE_JPEG
#include <jpeglib.h>
#endif

namespace tunestudy {
namespace {

// Large enough for any photograph the harness renders from, small enough that the planes of
// the largest one stay well under a gigabyte.
constexpr long kMaxSide = 1 << 14;

// The result includes the dot, so "IMG.JPG" gives ".jpg", and a name without an extension gives an
// empty string.
std::string lowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes;
  // hence the cast.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

void sizePlanes(Photo& photo, int width, int height) {
  photo.width = width;
  photo.height = height;
  // Widened before multiplying, so the product is not computed in int.
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  photo.y.assign(n, 0.0f);
  // 0.5 is neutral chroma, so a grey picture needs only its y plane filled.
  photo.cb.assign(n, 0.5f);
  photo.cr.assign(n, 0.5f);
}

// Full-range BT.601 Y'CbCr of 8-bit R'G'B', as JFIF defines it.
void storeRgb(Photo& photo, size_t i, int r, int g, int b) {
  // The luma weights add up to 1 and each chroma row to 0, so greys land on 0.5. Pure red (255, 0,
  // 0) gives y 0.299, cb 0.331 and cr 1.
  photo.y[i] = static_cast<float>((0.299 * r + 0.587 * g + 0.114 * b) / 255.0);
  photo.cb[i] = static_cast<float>((-0.168736 * r - 0.331264 * g + 0.5 * b) / 255.0 + 0.5);
  photo.cr[i] = static_cast<float>((0.5 * r - 0.418688 * g - 0.081312 * b) / 255.0 + 0.5);
}

bool readPng(const std::string& path, Photo& photo, std::string& err) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    err = path + ": " + image.message;
    return false;
  }
  if (image.width < 2 || image.height < 2 || image.width > kMaxSide || image.height > kMaxSide) {
    // After a successful begin, libpng holds read state that must be released when the read is
    // abandoned.
    png_image_free(&image);
    err = path + ": picture size out of range";
    return false;
  }
  // Set after the begin call, which fills in the file's own format. libpng then converts to 8-bit
  // RGB, and PNG_IMAGE_SIZE below depends on this choice.
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    err = path + ": " + image.message;
    png_image_free(&image);
    return false;
  }
  sizePlanes(photo, static_cast<int>(image.width), static_cast<int>(image.height));
  for (size_t i = 0; i < photo.y.size(); ++i) {
    storeRgb(photo, i, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
  }
  return true;
}

#ifdef NERK_HAVE_JPEG
// mgr must stay the first member: libjpeg knows only its address, and jpegFail casts that back to
// the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit never returns, and its default ends the process. This one
// stores the message and jumps back into decodeJpeg, whose frame is still active.
void jpegFail(j_common_ptr info) {
  auto* e = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, e->message);
  std::longjmp(e->jump, 1);
}

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};

// Decodes into rows of `components` bytes per pixel; kept apart from readJpeg so that no
// object with a destructor lives across the setjmp.
bool decodeJpeg(FILE* f, std::vector<uint8_t>& data, int& width, int& height, int& components,
                std::string& message) {
  // Zeroed, so that destroying it is harmless even if creation fails early.
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = jpegFail;
  // Returns 0 when first called; an error in a later libjpeg call arrives here again with 1. It
  // must come before the first call that can fail.
  if (setjmp(error.jump)) {
    message = error.message;
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, f);
  jpeg_read_header(&info, TRUE);
  if (info.image_width < 2 || info.image_height < 2 || info.image_width > kMaxSide ||
      info.image_height > kMaxSide) {
    jpeg_destroy_decompress(&info);
    message = "picture size out of range";
    return false;
  }
  // Grey files give one component per pixel and others three. A conversion libjpeg doesn't offer
  // ends in jpegFail.
  const bool gray = info.jpeg_color_space == JCS_GRAYSCALE;
  info.out_color_space = gray ? JCS_GRAYSCALE : JCS_YCbCr;
  jpeg_start_decompress(&info);
  width = static_cast<int>(info.output_width);
  height = static_cast<int>(info.output_height);
  components = info.output_components;
  data.resize(static_cast<size_t>(width) * height * components);
  while (info.output_scanline < info.output_height) {
    // output_scanline advances with each row read, so it serves as both loop counter and offset:
    // at width 4 with 3 components, row 2 starts at byte 24.
    JSAMPROW row = data.data() + static_cast<size_t>(info.output_scanline) * width * components;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

bool readJpeg(const std::string& path, Photo& photo, std::string& err) {
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    err = path + ": cannot open";
    return false;
  }
  std::vector<uint8_t> data;
  int width = 0, height = 0, components = 0;
  std::string message;
  if (!decodeJpeg(f.get(), data, width, height, components, message)) {
    err = path + ": " + message;
    return false;
  }
  sizePlanes(photo, width, height);
  for (size_t i = 0; i < photo.y.size(); ++i) {
    const uint8_t* p = data.data() + i * components;
    photo.y[i] = p[0] / 255.0f;
    // With one component, p[1] would belong to the next pixel; the chroma stays at the 0.5 set by
    // sizePlanes.
    if (components == 3) {
      photo.cb[i] = p[1] / 255.0f;
      photo.cr[i] = p[2] / 255.0f;
    }
  }
  return true;
}
#endif

}  // namespace

bool readsJpeg() {
#ifdef NERK_HAVE_JPEG
  return true;
#else
  return false;
#endif
}

// Goes by the extension alone, in any letter case. The name is set first, so it changes even when
// the read fails.
bool readPhoto(const std::string& path, Photo& photo, std::string& err) {
  photo.name = std::filesystem::path(path).filename().string();
  const std::string ext = lowerExtension(path);
  if (ext == ".png") return readPng(path, photo, err);
  if (ext == ".jpg" || ext == ".jpeg") {
#ifdef NERK_HAVE_JPEG
    return readJpeg(path, photo, err);
#else
    err = path +
          ": this build reads no JPEG (libjpeg was not found); convert the photographs "
          "to PNG (ffmpeg -i IN.jpg OUT.png) and pass their directory with --photos";
    return false;
#endif
  }
  err = path + ": not a .jpg, .jpeg or .png file";
  return false;
}

// Looks at the directory itself, not at its subdirectories. JPEG files are listed even in a build
// that can't decode them; readPhoto then gives the reason.
bool listPhotos(const std::string& dir, std::vector<std::string>& paths, std::string& err) {
  paths.clear();
  std::error_code ec;
  // With an error code, a missing directory doesn't throw: the loop is skipped and the message
  // below includes the system's reason.
  std::filesystem::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string ext = lowerExtension(it->path().string());
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg") paths.push_back(it->path().string());
  }
  // Directory order is unspecified; sorting gives the same sequence on each run.
  std::sort(paths.begin(), paths.end());
  if (paths.empty()) {
    err = "no photographs (.jpg, .jpeg, .png) in " + dir +
          (ec ? " (" + ec.message() + ")" : std::string()) +
          ". The harness renders its sequences from real photographs: install Debian's "
          "mate-backgrounds package (apt-get install mate-backgrounds, or scripts/setup.sh), "
          "which puts them in /usr/share/backgrounds/mate/nature, or pass a directory of your "
          "own with --photos DIR";
    return false;
  }
  return true;
}

}  // namespace tunestudy

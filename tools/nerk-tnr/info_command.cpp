// nerk-tnr info: the library build, the OpenCL device a handle of the library opens and the state
// of its program-binary cache file.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cache_file.h"
#include "commands.h"
#include "library_log.h"
#include "nerk_tnr.h"
#include "opencl_context.h"
#include "program_cache.h"
#include "regular_file.h"
#include "tnr_engine_inspect.h"
#include "tnr_tuning.h"
#include "tnr_xml_parser.h"
#include "tool_paths.h"

namespace nerktnr {
namespace {

constexpr const char* kName = "info";

const char kHelp[] =
    "usage: nerk-tnr info [options]\n"
    "\n"
    "Prints the library version and build date, the OpenCL platform and device the library\n"
    "opens with its family (Adreno, Mali or other), and the state of the program-binary\n"
    "cache file that a handle created with this tuning file and cache directory would use:\n"
    "missing, valid, or stale or invalid with the reason (the library then compiles the kernels\n"
    "again and rewrites the file; a path that is not a regular file is left alone). Nothing is\n"
    "created or changed.\n"
    "\n"
    "options:\n"
    "  --config FILE      tuning file naming the cache file (default as for denoise)\n"
    "  --cache-dir DIR    cache directory (default: $XDG_CACHE_HOME/nerk-tnr or\n"
    "                     ~/.cache/nerk-tnr)\n"
    "  -h, --help         this text\n"
    "\n"
    "example:\n"
    "  nerk-tnr info --cache-dir /data/vendor/camera/tnr\n";

const char* familyName(GpuType t) {
  switch (t) {
    case GpuType::Adreno:
      return "Adreno";
    case GpuType::Mali:
      return "Mali";
    default:
      return "other";
  }
}

std::string platformName(cl_platform_id id) {
  // The zeroed buffer is offered one byte short, so the name ends in a zero whatever the driver
  // writes.
  char name[256] = {};
  if (id == nullptr ||
      clGetPlatformInfo(id, CL_PLATFORM_NAME, sizeof name - 1, name, nullptr) != CL_SUCCESS) {
    return "?";
  }
  return name;
}

// "missing ...", "valid ..." or "stale: <why> ...".
std::string cacheState(const std::string& path, const OpenclContext* device) {
  // Read as the library reads it: only a regular file, and only up to the library's bound.
  std::vector<uint8_t> bytes;
  // Each status but Ok returns its own text, so the code below the switch works on bytes that were
  // read in full.
  switch (nerk::readRegularFile(path, nerk::kMaxCacheFileSize, bytes)) {
    case nerk::FileReadStatus::Ok:
      break;
    case nerk::FileReadStatus::CannotOpen:
      return "missing (the library compiles the kernels and writes it on the first start)";
    case nerk::FileReadStatus::NotRegular:
      return "invalid: not a regular file (the library compiles the kernels and leaves the path "
             "alone)";
    case nerk::FileReadStatus::TooLarge:
      // The shift by 20 turns bytes into MiB: 67108864 would print as 64.
      return "invalid: larger than " + std::to_string(nerk::kMaxCacheFileSize >> 20) +
             " MiB (the library compiles the kernels again and rewrites it)";
    case nerk::FileReadStatus::ReadError:
      return "invalid: cannot be read (the library compiles the kernels again and rewrites it)";
  }
  // The image is checked against the device's hash, so without a device a file that could be read
  // is reported as present and no more.
  if (!device) return "present, not checked (no OpenCL device to check it against)";
  nerk::ProgramBinaries binaries;
  std::string duplicate;
  // The image is compared with this library's build key and the hash of the device just opened; a
  // mismatch in either shows up as its own status below. The last argument receives the program
  // name that the DuplicateName text quotes.
  const auto status = nerk::parseCacheImage(bytes.data(), bytes.size(), programBuildKey(),
                                            device->deviceInfo.deviceHash, binaries, &duplicate);
  const std::string rebuilt = " (the library compiles the kernels again and rewrites it)";
  switch (status) {
    case nerk::CacheImageStatus::Ok:
      return "valid (" + std::to_string(binaries.size()) + " program(s), " +
             std::to_string(bytes.size()) + " bytes, built by this library for this device)";
    case nerk::CacheImageStatus::BadSize:
      return "stale: truncated or malformed (" + std::to_string(bytes.size()) + " bytes)" + rebuilt;
    case nerk::CacheImageStatus::BadDigest:
      return "stale: its digest does not match its contents (damaged)" + rebuilt;
    case nerk::CacheImageStatus::OldSources:
      return "stale: built from other kernel sources (another library build)" + rebuilt;
    case nerk::CacheImageStatus::OtherDevice:
      return "stale: built for another device or driver version" + rebuilt;
    case nerk::CacheImageStatus::DuplicateName:
      return "stale: program '" + duplicate + "' appears twice" + rebuilt;
  }
  // Reached just for a status outside the cases above.
  return "stale";
}

// A handle of the library made with the user's tuning file over a scratch work directory, so
// that what it opens is reported without touching the user's cache directory.
class ScratchHandle {
 public:
  explicit ScratchHandle(const std::string& configPath) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "nerk-tnr-info-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards. On
    // failure dir_ stays empty and handle_ null, and the destructor then has nothing to undo.
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    TnrCreateParam create{};
    // An empty path is passed as null, meaning no tuning file. Both pointers refer to strings that
    // outlive the create call.
    create.configPath = configPath.empty() ? nullptr : configPath.c_str();
    create.workDir = dir_.c_str();
    handle_ = nerkTnrCreate(&create);
  }
  ~ScratchHandle() {
    // The handle goes first, since the directory is its work directory and must not vanish under
    // it. The error_code form of remove_all reports a failure through ignored instead of throwing
    // a filesystem error out of the destructor.
    if (handle_) nerkTnrDestroy(handle_);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  // A copy would destroy the same handle and remove the same directory a second time.
  ScratchHandle(const ScratchHandle&) = delete;
  ScratchHandle& operator=(const ScratchHandle&) = delete;
  TnrHandle* get() const { return handle_; }

 private:
  std::string dir_;
  TnrHandle* handle_ = nullptr;
};

}  // namespace

// Opens the device through a throwaway handle, then judges the user's cache file separately by
// reading it. The order matters: the log is redirected before the library does any work, the
// report is printed while the handle and the log are both open, and the handle is destroyed before
// the log closes.
int runInfo(const std::vector<std::string>& args) {
  ParsedOptions opts;
  int exitCode = kExitOk;
  const std::vector<OptionSpec> specs = {{"config", true}, {"cache-dir", true}, {"help", false}};
  // A false return means the command ends here, with the status that parseCommandLine left in
  // exitCode.
  if (!parseCommandLine(kName, kHelp, args, specs, opts, exitCode)) return exitCode;
  std::string err;
  if (!opts.positionals.empty()) {
    reportError(kName, "takes no file arguments (see nerk-tnr info --help)");
    return kExitUsage;
  }
  std::string configPath;
  if (!resolveConfig(kName, opts, configPath, err)) {
    reportError(kName, err);
    return kExitFailed;
  }
  const std::string cacheDir = opts.has("cache-dir") ? opts.get("cache-dir") : defaultCacheDir();
  // Starts from the built-in values, which stay in force when there is no tuning file to parse.
  TnrTuning tuning = tnrDefaultTuning();
  // The library's lines (a malformed file, missing keys, the device it opens) go to a scratch
  // log, not the terminal.
  LibraryLog quiet;
  // A failure here does not end the command; it just decides below which stream gets the report.
  const bool quietOk = quiet.open("/dev/null", err);
  // No tuning file counts as 0, the same as a successful parse, so the "unreadable" note appears
  // just for a file that was given and failed.
  const int32_t parsed = configPath.empty() ? 0 : TnrXmlParser::parse(configPath.c_str(), tuning);
  auto handle = std::make_unique<ScratchHandle>(configPath);
  // The context is obtained from the handle, so the handle has to live until the last use of
  // context, in cacheState.
  const OpenclContext* context = tnrEngineContext(handle->get());
  std::string deviceError;
  if (context == nullptr) {
    // The library's first error line is the best reason at hand; the fixed text covers a log
    // without one. From here on an empty deviceError means that context is not null.
    deviceError =
        quiet.firstError().empty() ? "the library opened no OpenCL device" : quiet.firstError();
    // Keeps the first line so that the report stays one line per item; without a line break find
    // returns npos and the whole text is kept.
    deviceError = deviceError.substr(0, deviceError.find('\n'));
  }
  // While the log is open stdout leads to /dev/null, so the report has to use the log's own
  // terminal stream. If the redirection failed, stdout is still in place.
  FILE* out = quietOk ? quiet.terminal() : stdout;

  const TnrVersion v = nerkTnrGetVersion();
  std::fprintf(out, "library      %s, built %s\n", v.versionString, v.buildDate);
  std::fprintf(out, "tuning file  %s%s\n",
               configPath.empty() ? "none (built-in values)" : configPath.c_str(),
               parsed != 0 ? " (unreadable: built-in values apply)" : "");
  if (deviceError.empty()) {
    const DeviceInfo& d = context->deviceInfo;
    std::fprintf(out, "platform     %s\n", platformName(context->platformId).c_str());
    std::fprintf(out, "device       %s (%s, %s)\n", d.deviceName.c_str(), d.deviceVendor.c_str(),
                 d.deviceVersion.c_str());
    std::fprintf(out, "family       %s, %u compute units\n", familyName(d.gpuType),
                 d.maxComputeUnits);
  } else {
    std::fprintf(out, "device       none: %s\n", deviceError.c_str());
  }
  // An empty file name in the tuning means no cache, so no path is built from it.
  if (tuning.Reg_ocl_kernel_path.empty()) {
    std::fprintf(out, "cache file   none (the tuning file turns the cache off)\n");
  } else if (cacheDir.empty()) {
    std::fprintf(out, "cache file   unknown: set HOME or XDG_CACHE_HOME, or give --cache-dir\n");
  } else {
    // The path uses the user's cache directory, not the scratch one that the handle was given.
    const std::string path = cacheDir + "/" + tuning.Reg_ocl_kernel_path;
    std::fprintf(out, "cache file   %s\n", path.c_str());
    std::fprintf(out, "cache state  %s\n", cacheState(path, context).c_str());
  }
  // out may be the stream that quiet.close() closes, so nothing may be printed to it after that
  // call.
  std::fflush(out);
  handle.reset();  // its lines still go to the scratch log
  quiet.close();
  // The status depends on the device alone: a missing or stale cache file still exits with
  // kExitOk.
  return deviceError.empty() ? kExitOk : kExitFailed;
}

}  // namespace nerktnr

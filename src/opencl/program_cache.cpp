/*
 * Turns the embedded OpenCL C sources into device binaries once per process, either from a cache
 * file or by compiling. buildPrograms takes the mutex, tries the cache file, falls back to the
 * compiler and then writes a new cache file; both ways fill binaries_ and finish by setting
 * built_. A loaded file counts only after its programs build on the context's device and offer the
 * kernels that a token scan finds in the source text. Programs tested that way are handed to the
 * context, while the compile path leaves only binaries behind.
 */
#include "program_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "nerk_log.h"
#include "opencl_context.h"
#include "regular_file.h"

// Generated at build time from the kernel program file.
extern const unsigned char nerkTnrKernelSource[];
extern const size_t nerkTnrKernelSourceSize;
extern const char nerkProgramBuildKey[];

const std::map<std::string, std::string_view>& KernelSourceRegistry::sources() {
  static const std::map<std::string, std::string_view> registry = {
      {"tnr", std::string_view(reinterpret_cast<const char*>(nerkTnrKernelSource),
                               nerkTnrKernelSourceSize)},
  };
  return registry;
}

// The length is fixed at 64, so the array must hold at least that many characters but needs no
// terminator.
std::string_view programBuildKey() { return std::string_view(nerkProgramBuildKey, 64); }

namespace {

bool isIdentifierChar(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The source as tokens: identifiers and numbers whole, any other character that is not white
// space on its own; comments dropped.
std::vector<std::string_view> sourceTokens(std::string_view source) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < source.size()) {
    if (source.compare(i, 2, "//") == 0) {
      // Without a closing newline find gives npos, which is beyond size() and ends the loop.
      i = source.find('\n', i);
    } else if (source.compare(i, 2, "/*") == 0) {
      // Searching from i + 2 keeps the star of the opening mark from also closing the comment.
      i = source.find("*/", i + 2);
      // Adding 2 to npos would wrap round to 1 and scan the text again from there, so an unclosed
      // comment leaves i at npos.
      if (i != std::string_view::npos) i += 2;
    } else if (isIdentifierChar(source[i])) {
      size_t begin = i;
      while (i < source.size() && isIdentifierChar(source[i])) ++i;
      tokens.push_back(source.substr(begin, i - begin));
    } else {
      if (source[i] != ' ' && source[i] != '\t' && source[i] != '\n' && source[i] != '\r') {
        // One character per token means adjacent parentheses are counted separately, as the depth
        // counters in declaredKernelNames need.
        tokens.push_back(source.substr(i, 1));
      }
      ++i;
    }
  }
  return tokens;
}

}  // namespace

bool optionalKernel(std::string_view name) {
  return name.rfind("_kernel_tnr_warpCellAdaptBuf_", 0) == 0 ||
         name.rfind("_kernel_tnr_mapBlendAdaptBuf_", 0) == 0;
}

// Works in one pass: a kernel found in a macro body records the macro, and later uses of that
// macro yield the names. The returned strings are copies, while the tokens are only views into
// source.
std::vector<std::string> declaredKernelNames(std::string_view source) {
  const std::vector<std::string_view> tokens = sourceTokens(source);
  // A kernel may be declared by a function-like macro whose parameter is the kernel's name
  // (`#define K(NAME, T) __kernel void NAME(...)`): each use `K(realName, ...)` then declares
  // one. The parameters of the latest #define stand for such names until the next directive.
  struct KernelMacro {
    std::string_view name;
    // Zero-based position of the parameter that names the kernel: 0 for NAME in K(NAME, T).
    size_t argument;
  };
  std::vector<KernelMacro> kernelMacros;
  std::string_view macroName;
  std::vector<std::string_view> macroParams;
  std::vector<std::string> names;
  for (size_t k = 0; k < tokens.size(); ++k) {
    if (tokens[k] == "#") {
      macroParams.clear();
      macroName = {};
      if (k + 3 < tokens.size() && tokens[k + 1] == "define" && tokens[k + 3] == "(") {
        macroName = tokens[k + 2];
        // In # define K ( NAME , T ) the macro's name is at k + 2 and its first parameter at k +
        // 4. The loop stops on the closing parenthesis, and the outer loop then reads the macro
        // body as ordinary tokens, which is where its __kernel is met.
        for (k += 4; k < tokens.size() && tokens[k] != ")"; ++k) {
          if (tokens[k] != ",") macroParams.push_back(tokens[k]);
        }
      }
      continue;
    }
    for (const KernelMacro& m : kernelMacros) {
      if (tokens[k] != m.name || k + 1 >= tokens.size() || tokens[k + 1] != "(") continue;
      // The argument'th argument of this use, counting commas outside parentheses.
      size_t argument = 0;
      // The scan starts on the opening parenthesis, so depth is 1 among the arguments of the use
      // itself. With argument 1 wanted, K(f(a, b), blur) skips the comma at depth 2, counts the
      // next one and takes blur.
      int depth = 0;
      for (size_t a = k + 1; a < tokens.size(); ++a) {
        if (tokens[a] == "(") {
          ++depth;
        } else if (tokens[a] == ")") {
          if (--depth == 0) break;
        } else if (depth == 1 && tokens[a] == ",") {
          ++argument;
        } else if (depth == 1 && argument == m.argument && isIdentifierChar(tokens[a][0])) {
          names.emplace_back(tokens[a]);
          break;
        }
      }
    }
    if (tokens[k] != "__kernel" && tokens[k] != "kernel") continue;
    size_t next = k + 1;
    // __attribute__((...)) between the keyword and the return type.
    while (next + 1 < tokens.size() && tokens[next] == "__attribute__" && tokens[next + 1] == "(") {
      int depth = 0;
      ++next;
      // next is on the opening parenthesis, so the first pass raises depth to 1 and the loop ends
      // just past the matching one. For __attribute__((x)) depth goes 1, 2, 2, 1, 0.
      do {
        if (tokens[next] == "(") ++depth;
        if (tokens[next] == ")") --depth;
        ++next;
      } while (depth > 0 && next < tokens.size());
    }
    if (next + 2 < tokens.size() && tokens[next] == "void" &&
        isIdentifierChar(tokens[next + 1][0]) && tokens[next + 2] == "(") {
      const std::string_view name = tokens[next + 1];
      // A name that matches a macro parameter is only a placeholder, so the macro is remembered
      // instead. If param reaches the size, nothing matched and the name is real.
      size_t param = 0;
      while (param < macroParams.size() && macroParams[param] != name) ++param;
      if (param < macroParams.size()) {
        kernelMacros.push_back({macroName, param});
      } else {
        names.emplace_back(name);
      }
    }
  }
  return names;
}

ProgramBinaryRegistry& ProgramBinaryRegistry::instance() {
  static ProgramBinaryRegistry registry;
  return registry;
}

const std::vector<uint8_t>* ProgramBinaryRegistry::binary(const std::string& programName) const {
  // Takes no lock. The pointer refers to the map's own vector, so it holds only until a load or a
  // compile clears binaries_.
  auto it = binaries_.find(programName);
  return it == binaries_.end() ? nullptr : &it->second;
}

bool ProgramBinaryRegistry::buildPrograms(OpenclContext& context, const std::string& cachePath) {
  // Once built, calls return without the lock and put nothing into context.programs.
  if (built()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  // Another thread may have finished the work while this one waited for the mutex.
  if (built()) return true;
  if (!cachePath.empty() && loadProgramBinaries(context, cachePath)) return true;
  // A failed save does not change the result, because built_ is already set. After a failed
  // compile built_ stays false and a later call tries again.
  if (buildProgramsFromSource(context) && !cachePath.empty()) {
    saveProgramBinaries(context, cachePath);
  }
  return built();
}

bool ProgramBinaryRegistry::loadProgramBinaries(OpenclContext& context,
                                                const std::string& cachePath) {
  binaries_.clear();
  std::vector<uint8_t> image;
  switch (nerk::readRegularFile(cachePath, nerk::kMaxCacheFileSize, image)) {
    case nerk::FileReadStatus::Ok:
      break;
    case nerk::FileReadStatus::CannotOpen:
      TNR_LOGW("Failed to open %s. Trying to compile from sources.", cachePath.c_str());
      return false;
    case nerk::FileReadStatus::NotRegular:
      TNR_LOGW("%s is not a regular file. Trying to compile from sources.", cachePath.c_str());
      return false;
    case nerk::FileReadStatus::TooLarge:
      TNR_LOGW("Try to read file with illeagal size %s. Need to recompile.", cachePath.c_str());
      return false;
    case nerk::FileReadStatus::ReadError:
      TNR_LOGW("Failed to read %s. Trying to compile from sources.", cachePath.c_str());
      return false;
  }
  std::string duplicate;
  // saveProgramBinaries passes the same build key and device hash when it writes, so a cache from
  // other sources or for another device can be told apart here.
  switch (nerk::parseCacheImage(image.data(), image.size(), programBuildKey(),
                                context.deviceInfo.deviceHash, binaries_, &duplicate)) {
    case nerk::CacheImageStatus::Ok:
      break;
    case nerk::CacheImageStatus::BadSize:
      TNR_LOGW("Try to read file with illeagal size %s. Need to recompile.", cachePath.c_str());
      return false;
    case nerk::CacheImageStatus::BadDigest:
      TNR_LOGW("Try to read file with illeagal hash %s. Need to recompile.", cachePath.c_str());
      return false;
    case nerk::CacheImageStatus::OldSources:
      TNR_LOGW("Try to read file with old sources %s. Need to recompile.", cachePath.c_str());
      return false;
    case nerk::CacheImageStatus::OtherDevice:
      TNR_LOGW("Binary key does not match, Need to recompile.");
      return false;
    case nerk::CacheImageStatus::DuplicateName:
      TNR_LOGW("XYZ ---- Failed to insert program binariy %s", duplicate.c_str());
      return false;
  }
  if (!buildLoadedPrograms(context, cachePath)) return false;
  origin_ = Origin::Loaded;
  // Stored last with release order: a thread that sees built() true through its acquire load also
  // sees binaries_ and origin_ as set before.
  built_.store(true, std::memory_order_release);
  return true;
}

// The file's own checks cannot tell whether this driver accepts its binaries (a driver update
// that keeps the device's version text, a file copied from another installation): a binary the
// driver refuses, or one without a kernel, would leave the engine without kernels. So each
// program is built now, as the context would build it next anyway, and kept there.
bool ProgramBinaryRegistry::buildLoadedPrograms(OpenclContext& context,
                                                const std::string& cachePath) {
  cl_device_id device = context.device();
  // Programs wait here until all have passed, so a failure halfway releases them and leaves
  // context.programs as it was.
  std::map<std::string, cl::Program> programs;
  for (const auto& [name, source] : KernelSourceRegistry::sources()) {
    const auto entry = binaries_.find(name);
    if (entry == binaries_.end()) {
      TNR_LOGW("Program binary %s is missing from %s. Need to recompile.", name.c_str(),
               cachePath.c_str());
      return false;
    }
    size_t length = entry->second.size();
    const unsigned char* bytes = entry->second.data();
    cl_int status = CL_SUCCESS;
    // An empty binary is not offered to the driver; status then stays CL_SUCCESS and the null
    // program alone leads to the refusal below.
    cl::Program program(length == 0 ? nullptr
                                    : clCreateProgramWithBinary(context.context(), 1, &device,
                                                                &length, &bytes, nullptr, &status));
    if (program() == nullptr || status != CL_SUCCESS) {
      TNR_LOGW("Program binary %s in %s is refused by the driver (%s). Need to recompile.",
               name.c_str(), cachePath.c_str(),
               length == 0 ? "empty" : OpenclContext::errorName(status));
      return false;
    }
    // A program made from a binary must still be built before kernels can be created from it.
    status = clBuildProgram(program(), 1, &device, context.buildOptions.c_str(), nullptr, nullptr);
    if (status != CL_SUCCESS) {
      TNR_LOGW("Program binary %s in %s does not build (%s), build log: %s. Need to recompile.",
               name.c_str(), cachePath.c_str(), OpenclContext::errorName(status),
               programBuildLog(program(), device).c_str());
      return false;
    }
    // The expected names come from the embedded source, so a binary that builds but lacks one of
    // its required kernels is refused.
    for (const std::string& kernelName : declaredKernelNames(source)) {
      if (optionalKernel(kernelName)) continue;
      cl::Kernel kernel(clCreateKernel(program(), kernelName.c_str(), &status));
      if (kernel() == nullptr || status != CL_SUCCESS) {
        TNR_LOGW("Program binary %s in %s has no kernel %s. Need to recompile.", name.c_str(),
                 cachePath.c_str(), kernelName.c_str());
        return false;
      }
    }
    programs.emplace(name, std::move(program));
  }
  for (auto& [name, program] : programs) context.programs.emplace(name, std::move(program));
  return true;
}

bool ProgramBinaryRegistry::buildProgramsFromSource(OpenclContext& context) {
  // Drops what a refused cache file may have left, since emplace below would fail on a name
  // already there.
  binaries_.clear();
  cl_device_id device = context.device();
  for (const auto& [name, source] : KernelSourceRegistry::sources()) {
    const char* text = source.data();
    size_t length = source.size();
    cl_int status = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(context.context(), 1, &text, &length, &status);
    if (status != CL_SUCCESS || program == nullptr) {
      TNR_LOGE("Failed to create program from source: %s", name.c_str());
      return false;
    }
    cl::Program owner(program);  // released when this iteration ends
    status = clBuildProgram(program, 1, &device, context.buildOptions.c_str(), nullptr, nullptr);
    if (status != CL_SUCCESS) {
      std::string log = programBuildLog(program, device);
      TNR_LOGE("Failed to build program %s , build log: %s", name.c_str(), log.c_str());
      return false;
    }
    // Every kernel must be creatable; they are released again at once.
    cl_uint kernelCount = 0;
    // The first call only asks for the number of kernels; the second fills a vector of that size.
    status = clCreateKernelsInProgram(program, 0, nullptr, &kernelCount);
    std::vector<cl_kernel> kernels(kernelCount);
    if (status == CL_SUCCESS && kernelCount > 0) {
      status = clCreateKernelsInProgram(program, kernelCount, kernels.data(), nullptr);
    }
    if (status != CL_SUCCESS) {
      TNR_LOGE("Failed to create kernel %s", name.c_str());
      return false;
    }
    for (cl_kernel kernel : kernels) clReleaseKernel(kernel);

    size_t binarySize = 0;
    // There is room for one size only, so this relies on the program having a single device; with
    // more, the query fails.
    status =
        clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof binarySize, &binarySize, nullptr);
    std::vector<uint8_t> binary(binarySize);
    // CL_PROGRAM_BINARIES takes an array of pointers, one per device, and writes through them.
    // Hence the call gets the address of binaryPtr and the size of a pointer, not of the binary.
    unsigned char* binaryPtr = binary.data();
    if (status == CL_SUCCESS && binarySize > 0) {
      status =
          clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof binaryPtr, &binaryPtr, nullptr);
    }
    if (status != CL_SUCCESS || binarySize == 0) {
      TNR_LOGE("Failed to get program binaries %s", name.c_str());
      return false;
    }
    if (!binaries_.emplace(name, std::move(binary)).second) {
      TNR_LOGE("Failed to save program binaries %s", name.c_str());
      return false;
    }
  }
  origin_ = Origin::Compiled;
  built_.store(true, std::memory_order_release);
  return true;
}

void ProgramBinaryRegistry::saveProgramBinaries(OpenclContext& context,
                                                const std::string& cachePath) {
  // Renaming over a FIFO, a device or a link to one would replace what the caller put there.
  if (nerk::existsAsNonRegularFile(cachePath)) {
    TNR_LOGW("%s is not a regular file. Cannot write program files.", cachePath.c_str());
    return;
  }
  std::vector<uint8_t> image =
      nerk::serializeCacheImage(binaries_, programBuildKey(), context.deviceInfo.deviceHash);
  // Written beside the target and renamed into place, so a reader never sees half a file.
  std::string temp = cachePath + ".XXXXXX";
  // mkstemp replaces the X characters inside temp, so temp names the real file afterwards.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    TNR_LOGW("Failed to open %s . Cannot write program files.", cachePath.c_str());
    return;
  }
  bool ok = true;
  size_t done = 0;
  while (ok && done < image.size()) {
    // write may take fewer bytes than offered: of 5000 it may accept 4096, and the next pass
    // offers the other 904.
    ssize_t n = ::write(fd, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 counts as failure too, so the loop cannot spin without progress.
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // mkstemp creates the file for its owner only; mode 0644 lets other users read the cache. The
  // call stands before "&& ok" so that it, like close below, runs even after a failed write.
  ok = (::fchmod(fd, 0644) == 0) && ok;
  // close can report a late write error, so its result also decides whether the file is renamed
  // into place.
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temp.c_str(), cachePath.c_str()) != 0) {
    ::unlink(temp.c_str());
    TNR_LOGW("Failed to write %s . Cannot write program files.", cachePath.c_str());
  }
}

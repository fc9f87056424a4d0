// The program-binary cache across processes: written by a compiling process, loaded by the next
// one without compiling, and every refused file followed by a compile and, with a path, a
// rewrite. Each case runs the cache_probe helper as a new process.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cache_file.h"
#include "file_bytes.h"
#include "opencl_context.h"
#include "opencl_fixture.h"
#include "program_cache.h"

#ifndef NERK_CACHE_PROBE
#error "NERK_CACHE_PROBE must name the helper executable"
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Returns 64 lowercase hex digits, two for each of the 32 digest bytes. The cache file stores its
// digest as this text, not as raw bytes, so the result can be compared with or copied over the
// first 64 bytes directly.
std::string sha3(const uint8_t* data, size_t size) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(data, size, md, &n, EVP_sha3_256(), nullptr), 1);
  std::string hex;
  char buf[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", md[i]);
    hex += buf;
  }
  return hex;
}

// Reads a little-endian number by starting at the highest byte and shifting down to the lowest:
// bytes 01 02 00 00 00 00 00 00 give 0x0201, or 513. The checked at() throws on a file that is too
// short instead of reading past its end.
uint64_t getU64(const Bytes& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b.at(at + static_cast<size_t>(i));
  return v;
}

// The inverse of getU64: byte i receives bits 8i to 8i+7. The digest is not updated, so a case
// that wants to get past the digest check calls resign() after its last change.
void setU64(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    b.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
}

// Recomputes the digest so that only the field under test is wrong.
void resign(Bytes& b) {
  // The digest covers everything from byte 64 to the end, so this must come after all other edits,
  // including ones that change the length. The file must hold at least 64 bytes, or the size below
  // wraps.
  std::string d = sha3(b.data() + 64, b.size() - 64);
  std::copy(d.begin(), d.end(), b.begin());
}

using nerktest::readFileBytes;
using nerktest::writeFileBytes;

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Holds stdout and stderr of the helper together, so has() finds both the RESULT lines and the
// library's log messages.
struct ProbeRun {
  std::string output;
  bool has(const std::string& s) const { return output.find(s) != std::string::npos; }
};

// A probe that blocks (on a FIFO, say) is stopped and fails the case instead of the whole run.
ProbeRun runProbe(const std::string& cachePath, const char* mode = "") {
  // The quotes keep an empty cache path as a real argument, while the unquoted empty mode adds
  // none, so the helper sees argc 2 and runs one manager. On a timeout the command ends with a
  // nonzero status, which the pclose check reports.
  std::string cmd =
      std::string("timeout 300 '") + NERK_CACHE_PROBE + "' '" + cachePath + "' " + mode + " 2>&1";
  ProbeRun run;
  FILE* p = ::popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  if (p == nullptr) return run;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.output.append(buf, n);
  // The output has been read to its end by now, so the helper cannot be stuck on a full pipe. Its
  // exit status is 0 even when the manager did not initialize, which is why callers also look at
  // the RESULT line.
  EXPECT_EQ(::pclose(p), 0) << run.output;
  return run;
}

// Checks every field of a cache file against the build and the device.
void expectValidFile(const Bytes& b, const std::string& deviceHex) {
  // The layout checked here is digest text at 0, build key at 64, device hash at 128, entry count
  // at 136, then the entry at 144: an 8-byte length, a 64-byte name field and the binary from 216.
  // The ASSERT leaves only this helper; the calling test goes on.
  ASSERT_GE(b.size(), 144u + 72u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 64), sha3(b.data() + 64, b.size() - 64));
  EXPECT_EQ(std::string(b.begin() + 64, b.begin() + 128), std::string(programBuildKey()));
  // Sixteen digits and the terminator. The helper prints its device hash with the same zero-padded
  // width, so the two can be compared as text.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(getU64(b, 128)));
  EXPECT_EQ(hex, deviceHex);
  EXPECT_EQ(getU64(b, 136), 1u);
  uint64_t n = getU64(b, 144);
  EXPECT_GT(n, 0u);
  // The single entry must end exactly where the file ends, with no trailing bytes.
  EXPECT_EQ(b.size(), 144u + 72u + n);
  // This string stops at the first zero byte, so the loop after it checks that the rest of the
  // name field is zero-filled.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 152)), "tnr");
  for (size_t i = 152 + 3; i < 152 + 64; ++i) EXPECT_EQ(b[i], 0) << i;
}

// One compiling run in SetUpTestSuite serves the whole suite. Its file stays at good_ and its
// bytes in goodBytes_; the cases damage copies under other paths, so they do not depend on each
// other's order. The members are static because the suite setup runs before a test object exists.
class ProgramCache : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/nerk-cache-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    good_ = dir_ + "/good.bin";
    if (!nerktest::driverPresent()) {
      // Only a flag is set here; SetUp turns it into a skip for each test.
      skip_ = true;
      return;
    }
    ProbeRun first = runProbe(good_);
    ASSERT_TRUE(first.has("origin=compiled")) << first.output;
    ASSERT_TRUE(first.has("kernels=2")) << first.output;
    ASSERT_TRUE(first.has("Failed to open " + good_ + ". Trying to compile from sources."));
    size_t at = first.output.find("device=");
    // Takes the 16 hex digits that follow the 7 characters of "device=".
    device_ = first.output.substr(at + 7, 16);
    goodBytes_ = readFileBytes(good_);
  }
  static void TearDownTestSuite() {
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)std::system(cmd.c_str());
  }
  void SetUp() override {
    if (skip_) GTEST_SKIP() << "no OpenCL driver here";
  }
  static std::string dir_, good_, device_;
  static Bytes goodBytes_;
  static bool skip_;
};
std::string ProgramCache::dir_, ProgramCache::good_, ProgramCache::device_;
Bytes ProgramCache::goodBytes_;
bool ProgramCache::skip_ = false;

TEST_F(ProgramCache, CompilingProcessWritesAFileTheNextProcessLoads) {
  expectValidFile(goodBytes_, device_);
  ProbeRun second = runProbe(good_);
  EXPECT_TRUE(second.has("initialized=1 origin=loaded kernels=2")) << second.output;
  EXPECT_FALSE(second.has("Need to recompile")) << second.output;
  EXPECT_FALSE(second.has("Failed to open")) << second.output;
  // A process that loads the cache must leave it byte for byte as it was.
  EXPECT_EQ(readFileBytes(good_), goodBytes_);
  // No temporary file is left beside the cache.
  std::string leftovers = "ls '" + dir_ + "' | grep -v '^good.bin$' | grep -q .";
  // The status is that of the last grep: 0 would mean that some name other than good.bin was
  // listed, so nonzero is the good result.
  EXPECT_NE(std::system(leftovers.c_str()), 0);
}

TEST_F(ProgramCache, RefusedFilesAreCompiledAgainAndRewritten) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::string message;
  };
  // Spelled as in the library's log text, which has to match letter for letter.
  const std::string prefix = "Try to read file with illeagal ";
  // Cut to 135 or 136 bytes, the file ends before its count, which fills bytes 136 to 143; the
  // size is reported although the digest no longer fits either. The flipped bytes keep the old
  // digest and fail on it. The cases from the build key on are signed again, so that they reach
  // the check they are named for.
  const Case cases[] = {
      {"135 bytes", [](Bytes& b) { b.resize(135); }, "illeagal size"},
      {"header only", [](Bytes& b) { b.resize(136); }, "illeagal size"},
      {"byte flipped in the binary", [](Bytes& b) { b[b.size() - 1] ^= 0x40; }, "illeagal hash"},
      {"byte flipped in the key", [](Bytes& b) { b[70] ^= 1; }, "illeagal hash"},
      {"byte flipped in the digest", [](Bytes& b) { b[3] ^= 1; }, "illeagal hash"},
      {"other build key",
       [](Bytes& b) {
         // Picks a character that differs from the present one whatever the key starts with.
         b[64] = b[64] == 'a' ? 'b' : 'a';
         resign(b);
       },
       "Try to read file with old sources"},
      {"other device",
       [](Bytes& b) {
         setU64(b, 128, getU64(b, 128) ^ 1);
         resign(b);
       },
       "Binary key does not match, Need to recompile."},
      {"count past the end",
       [](Bytes& b) {
         // The count promises a second entry, but the first one already ends at the end of the
         // file.
         setU64(b, 136, 2);
         resign(b);
       },
       "illeagal size"},
      {"huge count",
       [](Bytes& b) {
         setU64(b, 136, ~0ull);
         resign(b);
       },
       "illeagal size"},
      {"entry past the end",
       [](Bytes& b) {
         // One byte more than the file holds, the smallest overrun there is.
         setU64(b, 144, getU64(b, 144) + 1);
         resign(b);
       },
       "illeagal size"},
      {"entry length wraps",
       [](Bytes& b) {
         // The length is 2^64 - 11. Adding the 72 bytes of the entry header wraps to 61, which a
         // plain comparison with the file size would accept.
         setU64(b, 144, ~0ull - 10);
         resign(b);
       },
       "illeagal size"},
      {"same name twice",
       [](Bytes& b) {
         // A separate copy is needed because a vector must not insert a range of itself. The copy
         // is a whole entry with length, name and binary, so the file is well formed and only the
         // repeated name is wrong.
         Bytes entry(b.begin() + 144, b.end());
         b.insert(b.end(), entry.begin(), entry.end());
         setU64(b, 136, 2);
         resign(b);
       },
       "XYZ ---- Failed to insert program binariy tnr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_ + "/refused.bin";
    Bytes damaged = goodBytes_;
    c.damage(damaged);
    writeFileBytes(path, damaged);
    ProbeRun run = runProbe(path);
    EXPECT_TRUE(run.has(c.message)) << run.output;
    // True for messages that start with the word; dropping its 9 characters with the space leaves
    // "size" or "hash", and the full line with the path can be checked.
    if (c.message.rfind("illeagal", 0) == 0) {
      EXPECT_TRUE(run.has(prefix + c.message.substr(9) + " " + path + ". Need to recompile."))
          << run.output;
    }
    EXPECT_TRUE(run.has("initialized=1 origin=compiled kernels=2")) << run.output;
    expectValidFile(readFileBytes(path), device_);
  }
}

// The device binary of the source, built by the driver for the device the runtime chooses.
Bytes deviceBinaryOf(const std::string& source) {
  // The device is picked by the library's own selection, since a binary made for another device
  // would be refused for that reason and not for the missing kernel.
  OpenclContext selected;
  selected.selectDevice();
  cl_device_id device = selected.device();
  cl_int status = CL_SUCCESS;
  cl::Context context(clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status));
  EXPECT_EQ(status, CL_SUCCESS);
  const char* text = source.c_str();
  size_t length = source.size();
  cl::Program program(clCreateProgramWithSource(context(), 1, &text, &length, &status));
  EXPECT_EQ(status, CL_SUCCESS);
  const std::string options = programBuildOptions(device);
  EXPECT_EQ(clBuildProgram(program(), 1, &device, options.c_str(), nullptr, nullptr), CL_SUCCESS);
  // The program has one device, so the size query fills one size_t, and the binary query takes an
  // array of one pointer. That is why its size argument is the size of the pointer and not of the
  // buffer.
  size_t size = 0;
  EXPECT_EQ(clGetProgramInfo(program(), CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr),
            CL_SUCCESS);
  Bytes binary(size);
  unsigned char* bytes = binary.data();
  EXPECT_EQ(clGetProgramInfo(program(), CL_PROGRAM_BINARIES, sizeof bytes, &bytes, nullptr),
            CL_SUCCESS);
  return binary;
}

// Files that pass every check of the file itself (digest, build key, device hash) but whose
// programs the driver cannot turn into the kernels: the process compiles and rewrites the file,
// and the next process loads that file.
TEST_F(ProgramCache, BinariesTheDriverCannotUseAreCompiledAgainAndRewritten) {
  const uint64_t deviceHash = getU64(goodBytes_, 128);
  // The binary starts at 216, after the 144-byte file header and the 72-byte entry header.
  const Bytes goodBinary(goodBytes_.begin() + 216, goodBytes_.end());
  auto signedFile = [&](const nerk::ProgramBinaries& binaries) {
    return nerk::serializeCacheImage(binaries, programBuildKey(), deviceHash);
  };
  // (A truncated PoCL binary is not among them: PoCL 3.1 asserts while reading it. A file this
  // library wrote cannot hold one, since the digest covers every byte.)
  Bytes garbage(goodBinary.size());
  // As long as the good binary, so only the content differs. The bytes run 11, 48, 85 and so on
  // modulo 256.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
  // An older program that lacks one kernel of this build but otherwise builds.
  std::string older(KernelSourceRegistry::sources().at("tnr"));
  // The opening parenthesis ties the search to this exact name, so a longer name that begins the
  // same way is not hit.
  const std::string kernel = "_kernel_tnr_box9x9(";
  ASSERT_NE(older.find(kernel), std::string::npos);
  older.replace(older.find(kernel), kernel.size(), "_kernel_tnr_box9x9_old(");
  const struct {
    const char* name;
    Bytes file;
    std::string message;
  } cases[] = {
      {"garbage binary", signedFile({{"tnr", garbage}}), " is refused by the driver (CL_INVALID_"},
      {"empty binary", signedFile({{"tnr", Bytes()}}), " is refused by the driver (empty)"},
      {"program without a kernel", signedFile({{"tnr", deviceBinaryOf(older)}}),
       "has no kernel _kernel_tnr_box9x9. Need to recompile."},
      {"no entries", signedFile({}), "Program binary tnr is missing from "},
      {"program under another name", signedFile({{"tnx", goodBinary}}),
       "Program binary tnr is missing from "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_ + "/unusable.bin";
    writeFileBytes(path, c.file);
    ProbeRun run = runProbe(path);
    EXPECT_TRUE(run.has(c.message)) << run.output;
    EXPECT_TRUE(run.has("initialized=1 origin=compiled kernels=2")) << run.output;
    expectValidFile(readFileBytes(path), device_);
    // A second process shows that the rewritten file can really be used, beyond having the right
    // layout.
    ProbeRun next = runProbe(path);
    EXPECT_TRUE(next.has("initialized=1 origin=loaded kernels=2")) << next.output;
    EXPECT_FALSE(next.has("Need to recompile")) << next.output;
  }
}

// What lstat says of the path: its type, and the target of a symbolic link.
std::string pathKind(const std::string& path) {
  // lstat describes a link itself; stat would follow it and report the device behind it.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) {
    char target[256] = {};
    // readlink adds no terminator and returns -1 on failure, so the string is built from the
    // count, with failure giving an empty target.
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return "link to " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
  }
  if (S_ISDIR(st.st_mode)) return "directory";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISREG(st.st_mode)) return "file of " + std::to_string(st.st_size) + " bytes";
  return "other";
}

// A cache path that is not a regular file is neither read (a FIFO would block, /dev/zero never
// ends) nor written through; a regular file beyond the size bound is refused unread and replaced.
TEST_F(ProgramCache, SpecialAndOversizedFilesAreNotReadAndTheProcessCompiles) {
  const std::string notRegular = " is not a regular file. Trying to compile from sources.";
  // The last size is 64 * 1024 * 1024 + 1. truncate creates sparse files, so even the 3 GiB case
  // needs hardly any disk space.
  const struct {
    const char* name;
    const char* make;  // shell command; $P is the path
    bool rewritten;
  } cases[] = {
      {"directory", "mkdir \"$P\"", false},
      {"fifo", "mkfifo \"$P\"", false},
      {"symlink to /dev/zero", "ln -s /dev/zero \"$P\"", false},
      {"symlink to /dev/null", "ln -s /dev/null \"$P\"", false},
      {"sparse 3 GiB file", "truncate -s 3G \"$P\"", true},
      {"one byte over 64 MiB", "truncate -s 67108865 \"$P\"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/special.bin";
    // Whatever the previous case left is removed first, since mkdir, mkfifo and ln fail on an
    // existing name. P is set in the same shell, where the case's command expands it.
    ASSERT_EQ(std::system(("rm -rf '" + path + "' && P='" + path + "' && " + c.make).c_str()), 0);
    const std::string before = pathKind(path);
    ProbeRun run = runProbe(path);
    EXPECT_TRUE(run.has("initialized=1 origin=compiled kernels=2")) << run.output;
    if (c.rewritten) {
      EXPECT_TRUE(run.has("Try to read file with illeagal size " + path + ". Need to recompile."))
          << run.output;
      expectValidFile(readFileBytes(path), device_);
    } else {
      EXPECT_TRUE(run.has(path + notRegular)) << run.output;
      EXPECT_TRUE(run.has(path + " is not a regular file. Cannot write program files."))
          << run.output;
      EXPECT_EQ(pathKind(path), before);
    }
    // The pattern needs one more character after the cache name, so special.bin itself does not
    // match but a name that extends it does.
    std::string leftovers = "ls '" + dir_ + "' | grep -q '^special.bin.'";
    EXPECT_NE(std::system(leftovers.c_str()), 0) << "a temporary file was left";
  }
  (void)std::system(("rm -rf '" + dir_ + "/special.bin'").c_str());
}

TEST_F(ProgramCache, WithoutAPathNothingIsReadOrWritten) {
  char tmpl[] = "/tmp/nerk-cache-cwd-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string cwd = tmpl;
  // Running inside a fresh directory makes a file written under a relative name show up in the
  // listing below. The helper is started after the cd, so its path must be absolute.
  std::string cmd = "cd '" + cwd + "' && '" + NERK_CACHE_PROBE + "' '' > out.txt 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Bytes out = readFileBytes(cwd + "/out.txt");
  std::string text(out.begin(), out.end());
  EXPECT_NE(text.find("initialized=1 origin=compiled kernels=2"), std::string::npos) << text;
  EXPECT_EQ(text.find("Failed to open"), std::string::npos) << text;
  std::string others = "ls '" + cwd + "' | grep -v '^out.txt$' | grep -q .";
  EXPECT_NE(std::system(others.c_str()), 0) << "a file was written without a path";
  std::string rm = "rm -rf '" + cwd + "'";
  (void)std::system(rm.c_str());
}

TEST_F(ProgramCache, UnwritableDirectoryOnlyWarnsAndTheNextProcessCompilesAgain) {
  // A missing parent directory stops the write for every user, whereas a read-only directory would
  // not stop root.
  std::string path = dir_ + "/no-such-dir/cache.bin";
  for (int i = 0; i < 2; ++i) {
    ProbeRun run = runProbe(path);
    EXPECT_TRUE(run.has("initialized=1 origin=compiled kernels=2")) << run.output;
    EXPECT_TRUE(run.has("Failed to open " + path + " . Cannot write program files.")) << run.output;
    EXPECT_FALSE(exists(path));
  }
}

TEST_F(ProgramCache, SecondManagerInAProcessDoesNotTouchTheFile) {
  // The helper deletes the file between its two managers, so it gets its own copy. With file=0 and
  // two kernels, the second manager took its programs from the registry in memory and did not
  // write the cache again.
  std::string path = dir_ + "/twice.bin";
  writeFileBytes(path, goodBytes_);
  ProbeRun run = runProbe(path, "twice");
  EXPECT_TRUE(run.has("initialized=1 origin=loaded kernels=2")) << run.output;
  EXPECT_TRUE(run.has("second initialized=1 kernels=2 file=0")) << run.output;
}

}  // namespace

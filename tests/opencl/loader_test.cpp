// The candidate search of the driver loader, run in a new process per library layout (the table
// is bound once per process). The layouts are directories of test drivers put first on
// LD_LIBRARY_PATH; none of them needs a working driver, because binding calls no entry point
// except clGetExtensionFunctionAddress.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#ifndef NERK_LOADER_PROBE
#error "NERK_LOADER_PROBE must name the helper executable"
#endif

namespace {

struct ProbeOutput {
  std::string output;
  bool has(const std::string& s) const { return output.find(s) != std::string::npos; }
  int count(const std::string& s) const {
    int n = 0;
    for (size_t at = output.find(s); at != std::string::npos; at = output.find(s, at + 1)) ++n;
    return n;
  }
};

ProbeOutput probe(const char* scenario, const char* mode = "") {
  std::string cmd = std::string("LD_LIBRARY_PATH='") + NERK_TD_ROOT + "/" + scenario + "' " +
                    NERK_PROBE_LAUNCHER + " '" + NERK_LOADER_PROBE + "' " + mode + " 2>&1";
  ProbeOutput run;
  FILE* p = ::popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  if (p == nullptr) return run;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.output.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << run.output;
  return run;
}

// Log lines reach standard output as "_N_EKT_TNR: <text>".
std::string line(const std::string& text) { return "_N_EKT_TNR: " + text + "\n"; }

TEST(CandidateSearch, NoLoadableCandidateLeavesEverySetMissing) {
  ProbeOutput run = probe("none", "mgr");
  EXPECT_TRUE(run.has("RESULT common=0 mali=0 adreno=0")) << run.output;
  EXPECT_TRUE(run.has("RESULT handles common=0 mali=0 adreno=0")) << run.output;
  for (const char* name :
       {"libOpenCL.so", "libGLES_mali.so", "libmali.so", "/system/vendor/lib64/libOpenCL.so",
        "/system/lib64/libOpenCL.so", "/system/vendor/lib64/egl/libGLES_mali.so",
        "/system/lib64/egl/libGLES_mali.so"}) {
    EXPECT_EQ(run.count(line(std::string("Failed to dlopen ") + name)), 3) << name;
  }
  // The GPU manager: both construction steps fail with 8 and nothing is made.
  EXPECT_TRUE(run.has("Errorcode = 0x8 catchinfo = Failed to load OPENCL symbols")) << run.output;
  EXPECT_TRUE(run.has("nerkGPUContextInit failed with 8!!!")) << run.output;
  EXPECT_TRUE(run.has("nerkGPUKernelsCreate failed with 8!!!")) << run.output;
  EXPECT_TRUE(run.has("RESULT mgr initialized=0 kernel=0")) << run.output;
  EXPECT_TRUE(run.has("can not find kernel name[_kernel_tnr_diffSum]")) << run.output;
  EXPECT_FALSE(run.has("nerkGPUContextUninit failed")) << run.output;
}

TEST(CandidateSearch, MaliSetMayComeFromALaterCandidate) {
  ProbeOutput run = probe("later");
  EXPECT_TRUE(run.has("RESULT common=1 mali=1 adreno=0")) << run.output;
  EXPECT_TRUE(run.has("RESULT handles common=1 mali=1 adreno=0")) << run.output;
  EXPECT_TRUE(run.has("RESULT from common=libOpenCL.so import=libGLES_mali.so")) << run.output;
  EXPECT_TRUE(run.has(line("parse common opencl symbols successfully in [libOpenCL.so]")));
  EXPECT_TRUE(run.has(line("Failed to load symbol clGetExtensionFunctionAddress in libOpenCL.so")));
  EXPECT_TRUE(
      run.has(line("parse mali-specific opencl symbols successfully in [libGLES_mali.so]")));
  EXPECT_EQ(run.count("_N_EKT_TNR: parse common opencl symbols successfully"), 1);
  // The Adreno set is looked for in every candidate.
  EXPECT_TRUE(run.has(line("Failed to dlopen /system/lib64/egl/libGLES_mali.so")));
}

TEST(CandidateSearch, ALibraryLackingOneCommonEntryIsPassedOver) {
  ProbeOutput run = probe("nofill");
  EXPECT_TRUE(run.has(line("Failed to load symbol clEnqueueFillImage in libOpenCL.so")))
      << run.output;
  EXPECT_TRUE(run.has("RESULT common=1 mali=1 adreno=0")) << run.output;
  EXPECT_TRUE(run.has("RESULT from common=libGLES_mali.so import=libGLES_mali.so")) << run.output;
  EXPECT_TRUE(run.has(line("parse common opencl symbols successfully in [libGLES_mali.so]")));
}

TEST(CandidateSearch, ExtensionLookupWithoutTheImportLeavesTheMaliSetMissing) {
  ProbeOutput run = probe("noimport");
  EXPECT_TRUE(run.has("RESULT common=1 mali=0 adreno=0")) << run.output;
  EXPECT_TRUE(run.has("RESULT handles common=1 mali=0 adreno=0")) << run.output;
  EXPECT_TRUE(run.has(line("Failed to load symbol clImportMemoryARM in libOpenCL.so")))
      << run.output;
}

}  // namespace

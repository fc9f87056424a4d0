// Compiles an OpenCL C file on the first device of the driver with the options the runtime
// chooses for it (or the given ones) and prints the build log. Registered as a test so a kernel
// that does not compile fails the test run instead of the first frame. Exit status: 0 built, 1
// refused, 77 no driver.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "opencl_context.h"
#include "opencl_loader.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kernel_build_check <file.cl> [options]\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!OpenclSymbols::instance().commonLoaded) return 77;
  cl_platform_id platform = nullptr;
  cl_uint count = 0;
  if (clGetPlatformIDs(1, &platform, &count) != CL_SUCCESS || count == 0) return 77;
  cl_device_id device = nullptr;
  if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, &count) != CL_SUCCESS) return 77;

  const std::string options = argc > 2 ? argv[2] : programBuildOptions(device);
  cl_int status = CL_SUCCESS;
  cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
  if (status != CL_SUCCESS) return 77;
  const char* text = source.c_str();
  size_t length = source.size();
  cl_program program = clCreateProgramWithSource(context, 1, &text, &length, &status);
  status = clBuildProgram(program, 1, &device, options.c_str(), nullptr, nullptr);
  std::string log = programBuildLog(program, device);
  std::printf("%s: %s with \"%s\"\n%s\n", argv[1], status == CL_SUCCESS ? "built" : "refused",
              options.c_str(), log.c_str());
  cl_uint kernels = 0;
  if (status == CL_SUCCESS) {
    status = clCreateKernelsInProgram(program, 0, nullptr, &kernels);
    std::printf("%u kernels\n", kernels);
  }
  clReleaseProgram(program);
  clReleaseContext(context);
  return status == CL_SUCCESS ? 0 : 1;
}

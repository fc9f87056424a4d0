/*
 * Brings up OpenCL for one context object and then serves kernels and launches from it. init runs
 * startUp under a process-wide lock: a device is chosen and its facts are read, the GPU family
 * found there decides the context properties and which vendor symbols must be present, and the
 * queue comes last; the program binaries are prepared after the lock is released. createKernel
 * looks in the programs map and falls back to createProgram, which fills that map using the
 * device, context and buildOptions left by startUp, so init has to succeed before kernels are
 * requested. enqueueKernel2D then puts a kernel on the queue without waiting for it. Errors that
 * stop one of these steps are raised, not returned.
 */
#include "opencl_context.h"

#include <cstdio>
#include <mutex>

#include "city_hash.h"
#include "hux_error.h"
#include "nerk_log.h"
#include "opencl_loader.h"
#include "program_cache.h"

namespace {

// Kernel printf output of Mali drivers goes to standard output.
void CL_CALLBACK printfCallback(const char* text, size_t length, size_t, void*) {
  // The text is printed by its length because the callback receives a count along with the
  // pointer; the precision in the format stops printf there even when no terminating zero follows.
  std::printf("%.*s", static_cast<int>(length), text);
}

// Devices of one type on one platform. A failed query and a platform without such devices both
// give an empty vector, which chooseDevice takes as the signal to try the next platform or a wider
// type.
std::vector<cl_device_id> devicesOf(cl_platform_id platform, cl_device_type type) {
  cl_uint count = 0;
  if (clGetDeviceIDs(platform, type, 0, nullptr, &count) != CL_SUCCESS || count == 0) return {};
  std::vector<cl_device_id> ids(count);
  if (clGetDeviceIDs(platform, type, count, ids.data(), nullptr) != CL_SUCCESS) return {};
  return ids;
}

// The text of a string query without its terminating zero; false when either query fails.
bool deviceText(cl_device_id device, cl_device_info param, std::string& out) {
  size_t length = 0;
  if (clGetDeviceInfo(device, param, 0, nullptr, &length) != CL_SUCCESS) return false;
  // The reported length includes the terminating zero, so the buffer is sized for it and the zeros
  // are trimmed afterwards. Left in place, they would end up inside the strings that
  // queryDeviceInfos joins and hashes.
  std::string text(length, '\0');
  if (length > 0 && clGetDeviceInfo(device, param, length, text.data(), nullptr) != CL_SUCCESS) {
    return false;
  }
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // Assigned only once both queries have succeeded, so a false return leaves the caller's string
  // as it was.
  out = text;
  return true;
}

// Held over the process-wide part of the OpenCL start-up: the platform and device queries and
// the context and queue creation. PoCL sets up its platform and devices on the first of these
// calls and is not safe against two threads making them at once (concurrent first handles got
// no device, -34 from init), so contexts are started one at a time.
std::mutex& startUpMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

uint64_t dmaMemFlags(GpuType gpuType) {
  switch (gpuType) {
    case GpuType::Adreno:
      // The extended host pointer flag belongs with the ion structure that createPlane passes as
      // the host pointer on this family.
      return CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR | CL_MEM_EXT_HOST_PTR_QCOM;
    case GpuType::Mali:
      // No host pointer flag here: on Mali createPlane builds the image over an imported buffer
      // and passes a null host pointer, which OpenCL rejects together with CL_MEM_USE_HOST_PTR.
      return CL_MEM_READ_WRITE;
    case GpuType::Other:
      break;
  }
  return CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR;
}

std::string programBuildOptions(cl_device_id device) {
  // PoCL reports OpenCL C 1.2 and, under -cl-std=CL2.0, declares vload/vstore only for the
  // generic address space it does not enable, so __global loads fail to compile. A device below
  // OpenCL C 2.0 builds for its own version instead.
  std::string version;
  int major = 0;
  int minor = 0;
  // All three conditions must hold to leave the default: the text is readable, both numbers parse,
  // and the major version is 1. "OpenCL C 1.2" gives "-cl-std=CL1.2 -cl-mad-enable", while "OpenCL
  // C 3.0" and a failed query both fall through to CL2.0.
  if (deviceText(device, CL_DEVICE_OPENCL_C_VERSION, version) &&
      std::sscanf(version.c_str(), "OpenCL C %d.%d", &major, &minor) == 2 && major < 2 &&
      major >= 1) {
    return "-cl-std=CL" + std::to_string(major) + "." + std::to_string(minor) + " -cl-mad-enable";
  }
  return "-cl-std=CL2.0 -cl-mad-enable";
}

// Meant for error paths: it reports its own failure as an empty string instead of raising, so
// createProgram can append the result to its message without losing the build error.
std::string programBuildLog(cl_program program, cl_device_id device) {
  size_t length = 0;
  if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &length) !=
      CL_SUCCESS) {
    return std::string();
  }
  std::string log(length, '\0');
  // A length of zero skips the second query and gives an empty log.
  if (length > 0 && clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, length, log.data(),
                                          nullptr) != CL_SUCCESS) {
    return std::string();
  }
  while (!log.empty() && log.back() == '\0') log.pop_back();
  return log;
}

// The first context of the process triggers the library search inside instance(). Checking here
// matters because the forwarding functions of the common set call their pointers unchecked, so no
// context may exist while one could be null.
OpenclContext::OpenclContext() {
  if (!OpenclSymbols::instance().commonLoaded) HUX_RAISE("Failed to load OPENCL symbols");
}

// Waits for queued work, then drops the OpenCL objects by assigning empty wrappers, each of which
// releases the reference held before.
OpenclContext::~OpenclContext() {
  // The queue is null when init was never called or raised before creating it; there is nothing to
  // wait for then.
  if (queue() != nullptr) clFinish(queue());
  // Released from the dependent objects back to what they were made from: programs and queue
  // before the context, the context before the device. Member destruction afterwards finds only
  // empty wrappers.
  programs.clear();
  queue = cl::CommandQueue();
  context = cl::Context();
  device = cl::Device();
}

void OpenclContext::selectDevice() {
  // The lock is taken here and not in chooseDevice because startUp calls chooseDevice with the
  // mutex already held by init, and a std::mutex must not be locked twice by one thread.
  std::lock_guard<std::mutex> lock(startUpMutex());
  chooseDevice();
}

// Sets device, platformId and deviceInfo together. The platform variable follows the search, so at
// the end it names the platform that supplied the device list, which need not be the first one.
void OpenclContext::chooseDevice() {
  cl_uint platformCount = 0;
  if (clGetPlatformIDs(0, nullptr, &platformCount) != CL_SUCCESS || platformCount == 0) {
    HUX_RAISE("Failed to get OPENCL platforms");
  }
  std::vector<cl_platform_id> platforms(platformCount);
  if (clGetPlatformIDs(platformCount, platforms.data(), nullptr) != CL_SUCCESS) {
    HUX_RAISE("Failed to get OPENCL platforms");
  }
  // The wrapper default is taken from the first platform before the search; platformId, set
  // further down, is the one that matches the chosen device and that startUp uses.
  cl::Platform::setDefault(cl::Platform(platforms[0]));

  // A GPU of the first platform; else the first GPU of any platform; else the first device of
  // any type (CPU drivers such as PoCL have no GPU).
  cl_platform_id platform = platforms[0];
  std::vector<cl_device_id> devices = devicesOf(platform, CL_DEVICE_TYPE_GPU);
  // Starts at 1 because platform 0 was tried just above. The empty test in the condition ends the
  // loop at the first platform with a GPU and leaves platform pointing at it. With three platforms
  // and a GPU only on the second, it runs once.
  for (size_t i = 1; devices.empty() && i < platforms.size(); ++i) {
    platform = platforms[i];
    devices = devicesOf(platform, CL_DEVICE_TYPE_GPU);
  }
  // Starts again at 0, as the first platform has so far been asked for GPUs only. When a GPU was
  // found the condition is false at once and the loop does nothing.
  for (size_t i = 0; devices.empty() && i < platforms.size(); ++i) {
    platform = platforms[i];
    devices = devicesOf(platform, CL_DEVICE_TYPE_ALL);
    if (!devices.empty())
      TNR_LOGI("no OpenCL GPU found, using the first device of platform %zu", i);
  }
  if (devices.empty()) HUX_RAISE("Failed to get OPENCL devices");
  // The second argument makes the wrapper retain the device, balancing the release it performs
  // when it is destroyed or reassigned.
  device = cl::Device(devices[0], true);
  if (device() == nullptr) HUX_RAISE("Failed to create cl::Device");
  platformId = platform;

  // Comes last because it reads the device member, and because startUp branches on the gpuType it
  // fills in.
  queryDeviceInfos();
}

// Two stages with different locking. The inner block limits the start-up lock to device, context
// and queue, so another thread can start its context while this one is still working through its
// programs.
void OpenclContext::init(const std::string& cachePath) {
  {
    std::lock_guard<std::mutex> lock(startUpMutex());
    startUp();
  }
  // Receives this object with its context, device and buildOptions already set; calling it before
  // startUp would hand over empty handles.
  if (!ProgramBinaryRegistry::instance().buildPrograms(*this, cachePath)) {
    HUX_RAISE("Failed to build OPENCL program sources\n");
  }
}

// The order is fixed by what each step reads: the device facts choose the context properties, the
// context is needed for the queue, and buildOptions has to be ready before a program is built. A
// raise part-way leaves the finished members set, and the destructor releases them.
void OpenclContext::startUp() {
  chooseDevice();
  cl_platform_id platform = platformId;
  std::vector<cl_context_properties> properties;
  // The property list holds name and value pairs closed by a zero. On the Other family it stays
  // empty, and a null list is passed to clCreateContext instead.
  if (deviceInfo.gpuType == GpuType::Mali) {
    properties = {CL_PRINTF_CALLBACK_ARM,
                  reinterpret_cast<cl_context_properties>(&printfCallback),
                  CL_PRINTF_BUFFERSIZE_ARM,
                  0x100000,
                  CL_CONTEXT_PLATFORM,
                  reinterpret_cast<cl_context_properties>(platform),
                  0};
  } else if (deviceInfo.gpuType == GpuType::Adreno) {
    properties = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform), 0};
  }
  cl_device_id deviceId = device();
  cl_int status = CL_SUCCESS;
  cl_context rawContext = clCreateContext(properties.empty() ? nullptr : properties.data(), 1,
                                          &deviceId, nullptr, nullptr, &status);
  if (status != CL_SUCCESS || rawContext == nullptr) HUX_RAISE("Failed to create cl::Context");
  // The wrapper takes over the reference from clCreateContext without adding one. rawContext
  // remains usable below because the context member keeps it alive.
  context = cl::Context(rawContext);

  // Stored once and reused by each createProgram call, so all programs of this context are built
  // for the same OpenCL C version.
  buildOptions = programBuildOptions(deviceId);

  const OpenclSymbols& symbols = OpenclSymbols::instance();
  // The vendor sets are optional for the process as a whole and become required only when the
  // chosen device belongs to that family. A device of the Other family passes both tests with
  // neither set loaded.
  if (deviceInfo.gpuType == GpuType::Mali && !symbols.maliLoaded) {
    HUX_RAISE("Failed to load Mali specific symbols");
  }
  if (deviceInfo.gpuType == GpuType::Adreno && !symbols.adrenoLoaded) {
    HUX_RAISE("Failed to load Adeno specific symbols");
  }

  // Profiling is enabled so that timestamps can be read from launch events. Out-of-order execution
  // is not requested, so commands run in the order in which they were enqueued.
  cl_command_queue rawQueue =
      clCreateCommandQueue(rawContext, deviceId, CL_QUEUE_PROFILING_ENABLE, &status);
  if (status != CL_SUCCESS || rawQueue == nullptr) HUX_RAISE("Failed to create cl::CommandQueue");
  queue = cl::CommandQueue(rawQueue);
}

// Fills deviceInfo from the device member, which must be set first. The numeric limits, name,
// vendor and version are required and raise when unreadable; the base address alignment and half
// precision are optional and keep a value that means absent.
void OpenclContext::queryDeviceInfos() {
  cl_device_id id = device();
  // Collects the results with &=, which does not short-circuit: each numeric query runs even after
  // a failure, and one raise further down covers them all.
  bool ok = true;
  ok &= clGetDeviceInfo(id, CL_DEVICE_MAX_COMPUTE_UNITS, 4, &deviceInfo.maxComputeUnits, nullptr) ==
        CL_SUCCESS;
  ok &= clGetDeviceInfo(id, CL_DEVICE_IMAGE2D_MAX_WIDTH, 8, &deviceInfo.image2dMaxWidth, nullptr) ==
        CL_SUCCESS;
  ok &= clGetDeviceInfo(id, CL_DEVICE_IMAGE2D_MAX_HEIGHT, 8, &deviceInfo.image2dMaxHeight,
                        nullptr) == CL_SUCCESS;
  // Returned as cl_uint by most drivers; the 8-byte destination was zeroed beforehand.
  ok &= clGetDeviceInfo(id, CL_DEVICE_IMAGE_PITCH_ALIGNMENT, 8, &deviceInfo.imagePitchAlignment,
                        nullptr) == CL_SUCCESS;
  ok &= clGetDeviceInfo(id, CL_DEVICE_MAX_WORK_GROUP_SIZE, 8, &deviceInfo.maxWorkGroupSize,
                        nullptr) == CL_SUCCESS;
  ok &= clGetDeviceInfo(id, CL_DEVICE_LOCAL_MEM_SIZE, 8, &deviceInfo.localMemSize, nullptr) ==
        CL_SUCCESS;
  size_t bytes = 0;
  // This first call only asks for the size, since the number of work-item dimensions is up to the
  // device. With 8-byte size_t, 24 bytes means three entries.
  ok &= clGetDeviceInfo(id, CL_DEVICE_MAX_WORK_ITEM_SIZES, 0, nullptr, &bytes) == CL_SUCCESS;
  if (ok) {
    std::vector<size_t> sizes(bytes / sizeof(size_t));
    if (clGetDeviceInfo(id, CL_DEVICE_MAX_WORK_ITEM_SIZES, sizes.size() * sizeof(size_t),
                        sizes.data(), nullptr) == CL_SUCCESS) {
      for (size_t s : sizes) deviceInfo.maxWorkItemSizes.push_back(static_cast<uint32_t>(s));
    } else {
      ok = false;
    }
  }
  if (!ok) HUX_RAISE("Failed to get device infos");

  cl_uint alignBits = 0;
  // The driver answers in bits and the field is kept in bytes: 1024 becomes 128. On failure the
  // field keeps its previous value and nothing is raised.
  if (clGetDeviceInfo(id, CL_DEVICE_MEM_BASE_ADDR_ALIGN, sizeof alignBits, &alignBits, nullptr) ==
      CL_SUCCESS)
    deviceInfo.memBaseAddrAlign = alignBits / 8;

  cl_device_fp_config half = 0;
  // A driver that does not know this query returns an error, which counts as no half-precision
  // support, the same as an empty capability mask.
  deviceInfo.fp16Supported =
      clGetDeviceInfo(id, CL_DEVICE_HALF_FP_CONFIG, 8, &half, nullptr) == CL_SUCCESS && half != 0;

  if (!deviceText(id, CL_DEVICE_NAME, deviceInfo.deviceName))
    HUX_RAISE("Failed to get device name");
  if (!deviceText(id, CL_DEVICE_VENDOR, deviceInfo.deviceVendor)) {
    HUX_RAISE("Failed to get device vendor");
  }
  if (!deviceText(id, CL_DEVICE_VERSION, deviceInfo.deviceVersion)) {
    HUX_RAISE("Failed to get device version");
  }

  // The family is decided by a case-sensitive search in the device name alone; vendor and version
  // play no part. Names containing neither word become Other, which selects the plain host pointer
  // path for images.
  const std::string& name = deviceInfo.deviceName;
  if (name.find("Adreno") != std::string::npos) {
    deviceInfo.gpuType = GpuType::Adreno;
  } else if (name.find("Mali") != std::string::npos) {
    deviceInfo.gpuType = GpuType::Mali;
  } else {
    deviceInfo.gpuType = GpuType::Other;
  }
  // The three strings are joined without separators, in this order. Changing the order or adding a
  // separator would change the hash of every device.
  std::string joined = name + deviceInfo.deviceVendor + deviceInfo.deviceVersion;
  deviceInfo.deviceHash = nerk::cityHash64(joined.data(), joined.size());
}

void OpenclContext::createKernel(const std::string& programName, const std::string& kernelName,
                                 cl::Kernel& kernel) {
  // A program is built at most once per name: a hit copies the wrapper, which shares the program
  // by reference count, and a miss goes to createProgram, which also stores it for the next call.
  auto it = programs.find(programName);
  cl::Program program = it != programs.end() ? it->second : createProgram(programName);
  cl_int status = CL_SUCCESS;
  cl_kernel raw = clCreateKernel(program(), kernelName.c_str(), &status);
  if (status != CL_SUCCESS || raw == nullptr) {
    HUX_RAISE("Failed to create kernel " + kernelName + ", program " + programName);
  }
  // The wrapper takes over the new reference, and assigning releases whatever kernel the caller's
  // object held. The local program may go out of scope, since a kernel keeps its program alive.
  kernel = cl::Kernel(raw);
}

// Loads the registered binary, builds it and records the result in programs. A name already in the
// map ends in a raise, so createKernel does its lookup first; direct callers must request each
// name only once.
cl::Program OpenclContext::createProgram(const std::string& programName) {
  const std::vector<uint8_t>* binary = ProgramBinaryRegistry::instance().binary(programName);
  if (binary == nullptr) HUX_RAISE("Failed to find program binary " + programName);
  cl_device_id id = device();
  size_t length = binary->size();
  const unsigned char* bytes = binary->data();
  cl_int status = CL_SUCCESS;
  // The arrays of lengths and binaries have one entry each, for the single device, so the
  // addresses of two locals are enough.
  cl_program raw = clCreateProgramWithBinary(context(), 1, &id, &length, &bytes, nullptr, &status);
  if (status != CL_SUCCESS || raw == nullptr) {
    HUX_RAISE("Failed to create program from binary, name: \n" + programName);
  }
  cl::Program program(raw);
  // A program made from a binary still has to be built before kernels can be created from it. The
  // wrapper above already owns raw, so a raise here releases the program.
  if (clBuildProgram(raw, 1, &id, buildOptions.c_str(), nullptr, nullptr) != CL_SUCCESS) {
    HUX_RAISE("Failed to build program binary " + programName +
              ", build log: " + programBuildLog(raw, id));
  }
  // emplace does not overwrite: it reports false for an existing name and keeps the stored
  // program.
  if (!programs.emplace(programName, program).second) {
    HUX_RAISE("Failed to save cl::Program " + programName);
  }
  return program;
}

// Launches without waiting for completion; a caller that needs the result must wait on the event
// or finish the queue. Both size vectors need exactly two positive entries.
void OpenclContext::enqueueKernel2D(const cl::Kernel& kernel,
                                    const std::vector<int32_t>& globalSize,
                                    const std::vector<int32_t>& localSize, cl::Event* event) {
  constexpr size_t N = 2;
  HUX_CHECK(N == globalSize.size());
  HUX_CHECK(N == localSize.size());
  size_t launch[N];
  size_t local[N];
  // The local size has to be positive before the division below, and the global size before the
  // conversion to an unsigned type.
  for (size_t i = 0; i < N; ++i) {
    HUX_CHECK(globalSize[i] > 0);
    HUX_CHECK(localSize[i] > 0);
    // In 64 bits: a global size near INT32_MAX must not wrap when rounded up.
    int64_t g = globalSize[i];
    int64_t l = localSize[i];
    // Integer division rounds up to a multiple of l: for g = 1000 and l = 16, 1015 / 16 is 63 and
    // the launch size is 1008. The kernel then also runs for ids 1000 to 1007, past the requested
    // size, so it must tolerate them.
    launch[i] = static_cast<size_t>((g + l - 1) / l * l);
    local[i] = static_cast<size_t>(l);
  }
  cl_event raw = nullptr;
  // An event is requested only when the caller wants one; otherwise a null is passed and there is
  // no event to release.
  cl_int status = clEnqueueNDRangeKernel(queue(), kernel(), 2, nullptr, launch, local, 0, nullptr,
                                         event != nullptr ? &raw : nullptr);
  if (status != CL_SUCCESS) HUX_RAISE("enqueueNDRangeKernel failed, err " + std::to_string(status));
  // The wrapper takes over the reference returned by the enqueue call and releases any event the
  // caller's object held before.
  if (event != nullptr) *event = cl::Event(raw);
}

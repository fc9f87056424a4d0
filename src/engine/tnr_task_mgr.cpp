// Kernel launchers of the temporal filter and the CPU frame operations on
// shared memory.
#include "tnr_task_mgr.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "frame_rows.h"
#include "nerk_log.h"

namespace {

// Returned by the launchers when they turn a launch down before anything reaches the queue: no
// manager, context or kernel, or planes whose storage or sizes the kernel cannot take. A
// launcher's 0 means that the launch was handed to enqueue; it says nothing about how the work
// ended on the device.
constexpr int32_t kNotReady = 6;
// Items across one work-group. finalBlend multiplies its tile count by this, so 256 pixels of a
// tile are shared by 32 items, eight pixels each as in the other buffer kernels.
constexpr int32_t kMaxLocal = 32;
// Rows per work-group of the buffer kernels: a 1080p map makes 136 work-groups
// of 32 x 4 items instead of 18 of 32 x 32, enough to keep every thread of a CPU driver busy
// to the end of the launch.
constexpr int32_t kBufferGroupRows = 4;
// Frame pixels per work-group of the specified mode's final step (FB_TILE_W x FB_TILE_H of
// the kernel).
constexpr int32_t kFinalTileW = 256;
// Has to agree with the kernel's own tile constants: the host counts tiles with these values, and
// a different size on one side would leave part of the plane without a group. With 32 x 4 items
// per group, a 256 x 32 tile comes to 8 x 8 pixels per item.
constexpr int32_t kFinalTileH = 32;

// Row step in elements; 0 for an object without an element size.
int32_t rowStep(const DmaObject &o) { return o.elementSize != 0 ? o.rowPitch / o.elementSize : 0; }

// Half of a dimension, as an arithmetic shift of the signed value.
int32_t half(int32_t d) { return d >> 1; }

// Memory objects bind their OpenCL handle; scalars are 4-byte floats or ints.
void bindArg(cl::Kernel &kernel, cl_uint index, const DmaObject &object) {
  // setArg wants the address of a cl_mem, and OpenCL copies the handle during the call, so a local
  // that dies at the return is enough.
  cl_mem mem = object.mem();
  kernel.setArg(index, sizeof(cl_mem), &mem);
}
// The C++ type of a scalar picks the overload and with it the kernel's parameter type. An int
// passed where the kernel expects a float would bind without complaint, four bytes either way, and
// be read as a different number; hence the explicit 255.0f and static_cast<float> in the
// launchers.
void bindArg(cl::Kernel &kernel, cl_uint index, float value) {
  kernel.setArg(index, sizeof(value), &value);
}
void bindArg(cl::Kernel &kernel, cl_uint index, const cl_float4 &value) {
  kernel.setArg(index, sizeof(value), &value);
}
void bindArg(cl::Kernel &kernel, cl_uint index, const cl_float2 &value) {
  kernel.setArg(index, sizeof(value), &value);
}
void bindArg(cl::Kernel &kernel, cl_uint index, uint32_t value) {
  kernel.setArg(index, sizeof(value), &value);
}
void bindArg(cl::Kernel &kernel, cl_uint index, int32_t value) {
  kernel.setArg(index, sizeof(value), &value);
}

// Binds the arguments in order from index `first`, or from 0.
template <typename... Args>
void bindArgsFrom(cl::Kernel &kernel, cl_uint first, const Args &...args) {
  // The fold below runs over the comma operator, which evaluates from left to right, so index++
  // gives the arguments consecutive positions in the order written. Inserting an argument in a
  // launcher shifts those after it, and with them the start index of a following bindArgsFrom.
  cl_uint index = first;
  (bindArg(kernel, index++, args), ...);
}
template <typename... Args>
void bindArgs(cl::Kernel &kernel, const Args &...args) {
  bindArgsFrom(kernel, 0, args...);
}

// Work-items of the buffer kernels, eight pixels each; sizes below 1 stay as they are, for the
// enqueue's size check.
int32_t itemsOf8(int32_t pixels) { return pixels > 0 ? (pixels + 7) / 8 : pixels; }

// The sample mode of a plane by its storage: 1 for 16-bit samples.
int planeMode(const DmaImage &plane) { return plane.elementSize == 2 ? 1 : 0; }

// Mode 1 takes the 16-bit name; other values fall to the 8-bit one, the same split that the
// element sizes of planeForm use.
const char *variant(int mode, const char *u16Name, const char *u8Name) {
  return mode == 1 ? u16Name : u8Name;
}

// Views the host memory of an object as samples of type T. Nothing compares T with elementSize
// here, so the caller picks T by the mode.
template <typename T>
T *samples(const DmaObject &o) {
  return static_cast<T *>(o.hostPtr);
}

// The adaptive warp's motion arguments: the fitted global motion (u = m0 + m1 x + m2 y in mu,
// v in mv; zero without a fit) with the squared tolerance and whether a fit exists in the
// fourth lanes.
struct MotionLanes {
  cl_float4 mu;
  cl_float4 mv;
};
// The two vectors are filled without a fit too: motion null gives zero motion and 0 in the last
// lane of mv, while the squared tolerance stays in mu. A tolerance of 1.5 travels as 2.25, which
// lets a squared distance be compared without a root.
MotionLanes motionLanes(const float *motion, float tolerance) {
  MotionLanes lanes{{{0.0f, 0.0f, 0.0f, tolerance * tolerance}}, {{0.0f, 0.0f, 0.0f, 0.0f}}};
  if (motion != nullptr) {
    lanes.mu = {{motion[0], motion[1], motion[2], tolerance * tolerance}};
    lanes.mv = {{motion[3], motion[4], motion[5], 1.0f}};
  }
  return lanes;
}

}  // namespace

// A null manager is accepted here; it shows up later, when isGpuMgrValid refuses the launches.
TnrTaskMgr::TnrTaskMgr(std::shared_ptr<GpuMgr> gpuMgr) : gpuMgr_(std::move(gpuMgr)) {}

// Logs on failure, so it suits launches that were expected to work. fusedAdaptive makes the same
// test silently because it is a mere query.
bool TnrTaskMgr::isGpuMgrValid() {
  if (gpuMgr_ == nullptr || !gpuMgr_->initialized) {
    TNR_LOGE_AT("[%s][%d][%s] gpu manager is not initialized.");
    return false;
  }
  return true;
}

// Switching recording off drops the records together with the events they hold; switching it on
// again starts from an empty map.
void TnrTaskMgr::setLaunchRecording(bool enabled) {
  recordLaunches_ = enabled;
  if (!enabled) launches_.clear();
}

// Finds the context and the kernel by name for one launch. A non-null result implies that context
// was set and is non-null, so the launchers test the kernel alone. The launcher argument is for
// the log line, which would otherwise name this helper.
cl::Kernel *TnrTaskMgr::prepareKernel(const char *launcher, const char *kernelName,
                                      OpenclContext *&context) {
  if (!isGpuMgrValid()) return nullptr;
  context = gpuMgr_->getContext("");
  cl::Kernel *kernel = context != nullptr ? gpuMgr_->getKernel(kernelName) : nullptr;
  if (kernel == nullptr) {
    TNR_LOGE("[%s][%d][%s] get kernel[%s] failed.", NERK_FILE_BASE, __LINE__, launcher, kernelName);
  }
  return kernel;
}

// The work is done on a pointer range because the overload for planes and flows fills an array at
// run time, which an initializer list cannot express.
TnrTaskMgr::Form TnrTaskMgr::planeForm(const char *launcher, std::initializer_list<PlaneUse> uses) {
  return planeForm(launcher, uses.begin(), uses.end());
}

// Decides which formulation of a kernel fits the planes: Images when none is a plain buffer,
// Buffers when all are and their element sizes match, Refused otherwise. Element sizes are
// compared for buffers only. Frame planes passed as DmaBuffer are bound as buffers in both
// formulations, so the launchers leave them out of the list.
TnrTaskMgr::Form TnrTaskMgr::planeForm(const char *launcher, const PlaneUse *begin,
                                       const PlaneUse *end) {
  bool images = false, buffers = false;
  // The conditional yields one of the two flags as an lvalue, so a single pass records whether
  // each kind occurs.
  for (const PlaneUse *u = begin; u != end; ++u) (u->plane->plainBuffer ? buffers : images) = true;
  if (images && buffers) {
    TNR_LOGE("[%s][%d][%s] planes mix images and plain buffers.", NERK_FILE_BASE, __LINE__,
             launcher);
    return Form::Refused;
  }
  if (images) return Form::Images;
  // A buffer kernel reads a plane with the element size of its storage kind: a plane of another
  // storage would be read beyond its end.
  for (const PlaneUse *u = begin; u != end; ++u) {
    // One mismatch refuses the launch: a 1-byte plane of 960 samples read as 2-byte samples would
    // take 1920 bytes per row.
    if (u->plane->elementSize != u->elementSize) {
      TNR_LOGE("[%s][%d][%s] plane storage (%d-byte elements) does not match the kernel's (%d).",
               NERK_FILE_BASE, __LINE__, launcher, u->plane->elementSize, u->elementSize);
      return Form::Refused;
    }
  }
  return Form::Buffers;
}

TnrTaskMgr::Form TnrTaskMgr::planeForm(const char *launcher,
                                       std::initializer_list<const DmaImage *> planes,
                                       std::initializer_list<const DmaImage *> flows, int mode) {
  // At most three planes and two flows per launch.
  PlaneUse uses[8] = {};
  // Counts the filled entries. The largest call in use passes five, three planes and two flows,
  // and the size tests below keep longer lists inside the array.
  size_t n = 0;
  // Sample planes follow the mode, 2 bytes in mode 1 and 1 byte otherwise, while the flow planes
  // are expected with 4-byte elements in both modes.
  const int32_t element = mode == 1 ? 2 : 1;
  for (const DmaImage *p : planes) {
    if (n < std::size(uses)) uses[n++] = {p, element};
  }
  for (const DmaImage *p : flows) {
    if (n < std::size(uses)) uses[n++] = {p, 4};
  }
  return planeForm(launcher, uses, uses + n);
}

// Common end of the launchers. The local size is the smaller of the global size and the group
// limit: 60 x 270 items with 4 group rows give 32 x 4. The global size need not be a multiple of
// it (270 is not one of 4) and is passed on as it is, as are sizes below 1. step keys the launch
// record, kernelName is the kernel that really runs.
void TnrTaskMgr::enqueue(OpenclContext &context, const char *step, const char *kernelName,
                         const cl::Kernel &kernel, int32_t globalX, int32_t globalY,
                         int32_t maxLocalY, int32_t maxLocalX) {
  // The size vectors are members so that a launch allocates nothing.
  globalSize_[0] = globalX;
  globalSize_[1] = globalY;
  // Without the minimum a small plane would ask for a group larger than the whole launch.
  localSize_[0] = std::min(globalX, maxLocalX);
  localSize_[1] = std::min(globalY, maxLocalY);
  if (!recordLaunches_) {
    // Cleared first, so that a launch that delivers no event leaves waitLast with nothing to wait
    // for instead of the event of an earlier launch.
    if (polledWaits_) lastEvent_ = cl::Event();
    context.enqueueKernel2D(kernel, globalSize_, localSize_, polledWaits_ ? &lastEvent_ : nullptr);
    return;
  }
  // Found without building a key string: only a kernel's first record allocates.
  auto it = launches_.find(step);
  // One record per step: a later launch of the same step overwrites it. For most steps the key is
  // the image kernel's name even when the buffer kernel runs, so tools find a step under one name
  // in both formulations.
  if (it == launches_.end()) it = launches_.emplace(step, LaunchRecord{}).first;
  LaunchRecord &record = it->second;
  record.kernel = kernelName;
  std::copy(globalSize_.begin(), globalSize_.end(), record.global);
  std::copy(localSize_.begin(), localSize_.end(), record.local);
  // The record is reused from frame to frame, so the previous launch's event has to go before the
  // new one is requested; a stale one would report old times.
  record.event = cl::Event();
  context.enqueueKernel2D(kernel, globalSize_, localSize_, &record.event);
  // Recording and polled waits can be on together; both then share the one event of the launch.
  if (polledWaits_) lastEvent_ = record.event;
}

// Changing the setting in either direction forgets the held event, so waitLast cannot pick up a
// launch made before the change.
void TnrTaskMgr::setPolledWaits(bool enabled) {
  polledWaits_ = enabled;
  lastEvent_ = cl::Event();
}

// Polls the last launch until it ends, as an alternative to a blocking wait. Returns at once when
// polling is off or no event is held, and also when the flush fails, in which case the event
// stays. It reports no error: a caller that needs the outcome has to get it elsewhere.
void TnrTaskMgr::waitLast(OpenclContext &context) {
  if (!polledWaits_ || lastEvent_() == nullptr) return;
  // A device that queues commands until a flush would never end the launch otherwise.
  if (context.queue.flush() != CL_SUCCESS) return;
  // OpenCL orders the states downwards: queued 3, submitted 2, running 1, complete 0, and a
  // negative value for a launch that failed. The loop goes on while the status is above
  // CL_COMPLETE, so a failed launch ends it too, as does a query that itself fails.
  cl_int status = CL_QUEUED;
  while (clGetEventInfo(lastEvent_(), CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof status, &status,
                        nullptr) == CL_SUCCESS &&
         status > CL_COMPLETE) {
    // Gives the processor to other threads between two queries; on a CPU driver those may be the
    // very threads that run the kernel.
    std::this_thread::yield();
  }
  // Dropping the event releases it and makes a second call return at once.
  lastEvent_ = cl::Event();
}

// The plain form, without a final blend. With sum null the difference plane is made but not
// summed.
int32_t TnrTaskMgr::warpBlendDiff(DmaImage &preY, DmaBuffer &curY, DmaImage &flowX, DmaImage &flowY,
                                  DmaImage &dstY, DmaImage &weight, int mode, float ratio,
                                  DmaBuffer *sum) {
  return warpLaunch(preY, curY, flowX, flowY, dstY, weight, mode, ratio, sum, nullptr);
}

// Warp, difference, sum and cut-off blend in one launch, for plain buffers. cut may live on the
// stack because warpLaunch reads it while binding and keeps no pointer to it.
int32_t TnrTaskMgr::warpCutBlend(DmaImage &preY, DmaBuffer &curY, DmaImage &flowX, DmaImage &flowY,
                                 DmaImage &blend, DmaImage &weight, DmaBuffer &dstY, int mode,
                                 float ratio, float skipCutOff, DmaBuffer &sum) {
  const CutBlend cut{&dstY, skipCutOff};
  return warpLaunch(preY, curY, flowX, flowY, blend, weight, mode, ratio, &sum, &cut);
}

// Shared body of warpBlendDiff and warpCutBlend. The argument list grows by blocks: 0 to 11 are
// common to the formulations, 12 to 17 add the buffer layouts, 18 to 20 the sum and 21 to 23 the
// cut-off blend. A kernel with a later block also takes the earlier ones, so the start indices
// have to move together when a block changes length.
int32_t TnrTaskMgr::warpLaunch(DmaImage &preY, DmaBuffer &curY, DmaImage &flowX, DmaImage &flowY,
                               DmaImage &dstY, DmaImage &weight, int mode, float ratio,
                               DmaBuffer *sum, const CutBlend *cut) {
  const char *cutKernel =
      variant(mode, "_kernel_tnr_warpCutBlendBuf_u16", "_kernel_tnr_warpCutBlendBuf_u8");
  // The one-launch cut-off branch has a record of its own.
  const char *step = cut != nullptr ? cutKernel
                                    : variant(mode, "_kernel_tnr_warpBlendDiff_u16",
                                              "_kernel_tnr_warpBlendDiff_u8");
  const Form form = planeForm(__func__, {&preY, &dstY, &weight}, {&flowX, &flowY}, mode);
  if (form == Form::Refused) return kNotReady;
  // Image planes leave the sum to a second launch, while the buffer kernels have a variant that
  // sums on the way, so the choice here depends on sum.
  const char *bufferKernel = sum != nullptr ? variant(mode, "_kernel_tnr_warpBlendDiffSumBuf_u16",
                                                      "_kernel_tnr_warpBlendDiffSumBuf_u8")
                                            : variant(mode, "_kernel_tnr_warpBlendDiffBuf_u16",
                                                      "_kernel_tnr_warpBlendDiffBuf_u8");
  // The cut-off blend exists as a buffer kernel only. Image callers get kNotReady and have to run
  // warpBlendDiff and weightBlend instead.
  if (cut != nullptr && form == Form::Images) {
    TNR_LOGE_AT("[%s][%d][%s] image planes take the separate launches of the cut-off branch.");
    return kNotReady;
  }
  const char *name = form == Form::Buffers ? (cut != nullptr ? cutKernel : bufferKernel) : step;
  OpenclContext *context = nullptr;
  cl::Kernel *kernel = prepareKernel(__func__, name, context);
  if (kernel == nullptr) return kNotReady;
  // Blocks of 2 x 2 pixels. The image kernel runs one item per block, the buffer kernel one item
  // per eight pixels of a row: a 960 x 540 plane makes 480 x 270 items or 120 x 540. With an odd
  // width of 961 both work on 960 columns.
  const int32_t xDims = half(dstY.width), yDims = half(dstY.height);
  bindArgs(*kernel, preY, curY, flowX, flowY, dstY, weight, ratio,
           1.0f / static_cast<float>(curY.width), 1.0f / static_cast<float>(curY.height),
           rowStep(curY), xDims, yDims);
  if (form == Form::Images) {
    enqueue(*context, step, name, *kernel, xDims, yDims);
    // The image path sums in a launch of its own, enqueued after the warp that writes the plane,
    // and the code of that launch becomes the result.
    return sum != nullptr ? diffSum(weight, *sum) : 0;
  }
  // The flow planes share one layout.
  bindArgsFrom(*kernel, 12, rowStep(preY), preY.width, preY.height, rowStep(flowX), rowStep(dstY),
               rowStep(weight));
  if (sum == nullptr) {
    enqueue(*context, step, name, *kernel, itemsOf8(2 * xDims), 2 * yDims, kBufferGroupRows);
    return 0;
  }
  // The sum covers the difference plane as diffSum's launch does; a plane narrower than 2
  // pixels fails the size check as that launch does.
  const int32_t sumWidth = 2 * half(weight.width), sumHeight = 2 * half(weight.height);
  // The kernel receives the extent of the sum apart from xDims and yDims because the difference
  // plane and the blend plane may differ in size; the launch below spans the larger of the two in
  // each direction.
  bindArgsFrom(*kernel, 18, *sum, sumWidth, sumHeight);
  if (cut != nullptr)
    bindArgsFrom(*kernel, 21, *cut->dstY, cut->skipCutOff / 255.0f, rowStep(*cut->dstY));
  // A difference plane under 2 pixels wide forces the width to 0, even if the blend plane is
  // wider, so that the launch is rejected rather than run without a sum.
  const int32_t pixelsX = half(weight.width) > 0 ? std::max(2 * xDims, sumWidth) : 0;
  enqueue(*context, step, name, *kernel, itemsOf8(pixelsX), std::max(2 * yDims, sumHeight),
          kBufferGroupRows);
  return 0;
}

// Adaptive counterpart of the warp: it also carries the per-pixel count plane along, from preCount
// to dstCount, and takes the global motion. motion points to six floats, or is null when there was
// no fit.
int32_t TnrTaskMgr::warpDiffAdapt(DmaImage &preY, DmaImage &preCount, DmaBuffer &curY,
                                  DmaImage &flowX, DmaImage &flowY, DmaImage &weight,
                                  DmaImage &dstCount, int mode, const float *motion,
                                  float tolerance) {
  const char *step = variant(mode, "_kernel_tnr_warpDiffAdapt_u16", "_kernel_tnr_warpDiffAdapt_u8");
  // The difference and count planes have 2-byte elements in both modes; only the previous result
  // follows the sample size. That is why the planes are listed one by one here and not checked by
  // mode.
  const Form form = planeForm(__func__, {{&preY, mode == 1 ? 2 : 1},
                                         {&preCount, 2},
                                         {&flowX, 4},
                                         {&flowY, 4},
                                         {&weight, 2},
                                         {&dstCount, 2}});
  if (form == Form::Refused) return kNotReady;
  const char *name = form == Form::Buffers ? variant(mode, "_kernel_tnr_warpDiffAdaptBuf_u16",
                                                     "_kernel_tnr_warpDiffAdaptBuf_u8")
                                           : step;
  OpenclContext *context = nullptr;
  cl::Kernel *kernel = prepareKernel(__func__, name, context);
  if (kernel == nullptr) return kNotReady;
  // Taken from the current luma, not from a destination plane as in warpLaunch, since this step
  // writes no blended picture.
  const int32_t xDims = half(curY.width), yDims = half(curY.height);
  const MotionLanes lanes = motionLanes(motion, tolerance);
  bindArgs(*kernel, preY, preCount, curY, flowX, flowY, weight, dstCount,
           1.0f / static_cast<float>(curY.width), 1.0f / static_cast<float>(curY.height),
           rowStep(curY), xDims, yDims, lanes.mu, lanes.mv);
  if (form == Form::Images) {
    enqueue(*context, step, name, *kernel, xDims, yDims);
    return 0;
  }
  // The count planes have the previous result's size; the flow planes share one layout.
  bindArgsFrom(*kernel, 14, rowStep(preY), preY.width, preY.height, rowStep(preCount),
               rowStep(flowX), rowStep(weight), rowStep(dstCount));
  enqueue(*context, step, name, *kernel, itemsOf8(2 * xDims), 2 * yDims, kBufferGroupRows);
  return 0;
}

// Number of partial results of cellMean, one per work-item. Cells are 4 x 4 pixels and an item
// covers eight of them in a row: a 960 x 540 plane has 240 x 135 cells, so 30 x 135 = 4050
// partials. Left-over pixels beyond a multiple of 4 do not count, and a plane below 4 pixels in
// either direction has none.
int32_t TnrTaskMgr::cellMeanPartials(int32_t weightWidth, int32_t weightHeight) {
  const int32_t cells = weightWidth / 4, rows = weightHeight / 4;
  return cells > 0 && rows > 0 ? itemsOf8(cells) * rows : 0;
}

// Reduces the difference plane to cell means in offset and leaves partial sums for the caller to
// finish. partials needs room for cellMeanPartials entries; that number equals the items launched
// below when offset is a quarter of weight each way.
int32_t TnrTaskMgr::cellMean(DmaImage &weight, DmaImage &offset, DmaBuffer &partials) {
  const char *step = "_kernel_tnr_cellMean";
  const Form form = planeForm(__func__, {{&weight, 2}, {&offset, 2}});
  if (form == Form::Refused) return kNotReady;
  const char *name = form == Form::Buffers ? "_kernel_tnr_cellMeanBuf" : step;
  OpenclContext *context = nullptr;
  cl::Kernel *kernel = prepareKernel(__func__, name, context);
  if (kernel == nullptr) return kNotReady;
  bindArgs(*kernel, weight, offset, partials, offset.width, offset.height);
  if (form == Form::Buffers) {
    bindArgsFrom(*kernel, 5, rowStep(weight), weight.width, weight.height, rowStep(offset));
  }
  // Both formulations: eight cells per item, in groups of 32 x 4 items.
  enqueue(*context, step, name, *kernel, itemsOf8(offset.width), offset.height, kBufferGroupRows);
  return 0;
}

// Derives the threshold map from the difference plane, the cell means and their box-filtered
// version. There is no mode parameter: the sample size is read from dst, the plane whose format
// varies.
int32_t TnrTaskMgr::boxSelectAdapt(DmaImage &weight, DmaImage &offset, DmaImage &offsetBox,
                                   DmaImage &dst, bool brightness, float pixelThresh,
                                   float minCutOff, float maxCutOff) {
  const char *step = "_kernel_tnr_boxSelectAdapt";
  const int mode = planeMode(dst);
  const Form form =
      planeForm(__func__, {{&weight, 2}, {&offset, 2}, {&offsetBox, 2}, {&dst, mode == 1 ? 2 : 1}});
  if (form == Form::Refused) return kNotReady;
  const char *name = form == Form::Buffers ? variant(mode, "_kernel_tnr_boxSelectAdaptBuf_u16",
                                                     "_kernel_tnr_boxSelectAdaptBuf_u8")
                                           : step;
  OpenclContext *context = nullptr;
  cl::Kernel *kernel = prepareKernel(__func__, name, context);
  if (kernel == nullptr) return kNotReady;
  // The thresholds arrive on the 8-bit scale and are bound as fractions of full range, in both
  // sample sizes: 51 becomes 0.2. A caller with 16-bit frames therefore does not scale them
  // itself.
  bindArgs(*kernel, weight, offset, offsetBox, dst, pixelThresh / 255.0f, minCutOff / 255.0f,
           maxCutOff / 255.0f, brightness ? 1 : 0, dst.width, dst.height);
  if (form == Form::Images) {
    enqueue(*context, step, name, *kernel, dst.width, dst.height);
    return 0;
  }
  bindArgsFrom(*kernel, 10, rowStep(weight), rowStep(offset), offset.width, offset.height,
               rowStep(offsetBox), rowStep(dst));
  enqueue(*context, step, name, *kernel, itemsOf8(dst.width), dst.height, kBufferGroupRows);
  return 0;
}

// The sample size comes from src, and dst has to share it: planeForm checks both buffers against
// the one mode.
int32_t TnrTaskMgr::boxAdapt(DmaImage &src, DmaImage &dst) {
  const char *step = "_kernel_tnr_boxAdapt";
  const int mode = planeMode(src);
  const Form form = planeForm(__func__, {&src, &dst}, {}, mode);
  if (form == Form::Refused) return kNotReady;
  const char *name = form == Form::Buffers ? variant(mode, "_kernel_tnr_boxAdaptBuf_u16",
                                                     "_kernel_tnr_boxAdaptBuf_u8")
                                           : step;
  OpenclContext *context = nullptr;
  cl::Kernel *kernel = prepareKernel(__func__, name, context);
  if (kernel == nullptr) return kNotReady;
  if (form == Form::Images) {
    // The argument lists of the two formulations part at index 2, so each is bound as a whole. A
    // single image kernel serves both sample sizes and is told the full-range value; the buffer
    // kernels have one variant per size and do not need it.
    bindArgs(*kernel, src, dst, mode == 1 ? 65535.0f : 255.0f, dst.width, dst.height);
    enqueue(*context, step, name, *kernel, dst.width, dst.height);
    return 0;
  }
  bindArgs(*kernel, src, dst, dst.width, dst.height, rowStep(src), src.width, src.height,
           rowStep(dst));
  enqueue(*context, step, name, *kernel, itemsOf8(dst.width), dst.height, kBufferGroupRows);
  return 0;
}

// Final blend of the adaptive mode with separate launches. It needs the planes that warpDiffAdapt,
// cellMean and the map steps wrote, and the host must already have chosen the branch, since cutOff
// is an input. It updates the count plane as well as writing dstY and blend.
int32_t TnrTaskMgr::blendAdapt(DmaBuffer &curY, DmaImage &weight, DmaImage &thresh,
                               DmaImage &offset, DmaImage &count, DmaBuffer &dstY, DmaImage &blend,
                               int mode, bool cutOff, float skipCutOff, float countCap,
                               float smoothLow) {
  const char *step = variant(mode, "_kernel_tnr_blendAdapt_u16", "_kernel_tnr_blendAdapt_u8");
  const int32_t element = mode == 1 ? 2 : 1;
  const Form form = planeForm(
      __func__, {{&weight, 2}, {&thresh, element}, {&offset, 2}, {&count, 2}, {&blend, element}});
  if (form == Form::Refused) return kNotReady;
  const char *name = form == Form::Buffers ? variant(mode, "_kernel_tnr_blendAdaptBuf_u16",
                                                     "_kernel_tnr_blendAdaptBuf_u8")
                                           : step;
  OpenclContext *context = nullptr;
  cl::Kernel *kernel = prepareKernel(__func__, name, context);
  if (kernel == nullptr) return kNotReady;
  const int32_t xDims = half(blend.width), yDims = half(blend.height);
  // The smooth weight's lower end stays below its upper end (the threshold).
  const float low = smoothLow < 0.0f ? -1.0f : std::min(smoothLow, 0.99f);
  // The lanes hold the skip threshold as a fraction, the count limit of at least 1, the lower end
  // of the smooth weight and the branch flag. A negative smoothLow is normalised to -1, 0.5 stays,
  // and 1.3 becomes 0.99.
  const cl_float4 settings = {
      {skipCutOff / 255.0f, std::max(countCap, 1.0f), low, cutOff ? 1.0f : 0.0f}};
  // Factor from a position in the difference plane to one in the map: 240 over 960 gives 0.25.
  // resizeThresh binds the inverse ratio because it walks the map and reads the difference plane.
  const float xScale = static_cast<float>(thresh.width) / static_cast<float>(weight.width);
  const float yScale = static_cast<float>(thresh.height) / static_cast<float>(weight.height);
  if (form == Form::Images) {
    // The count image is both the read-only source and the write-only result, as the blend
    // image of threshBlend.
    bindArgs(*kernel, curY, weight, thresh, offset, count, dstY, blend, count, xScale, yScale,
             settings, rowStep(curY), rowStep(dstY), xDims, yDims);
    enqueue(*context, step, name, *kernel, xDims, yDims);
    return 0;
  }
  // The count buffer is bound once and updated in place.
  bindArgs(*kernel, curY, weight, thresh, offset, count, dstY, blend, xScale, yScale, settings,
           rowStep(curY), rowStep(dstY), xDims, yDims, rowStep(weight), rowStep(thresh),
           thresh.width, thresh.height, rowStep(offset), rowStep(count), rowStep(blend));
  enqueue(*context, step, name, *kernel, itemsOf8(2 * xDims), 2 * yDims, kBufferGroupRows);
  return 0;
}

namespace {

// Indexed by the mode, 8-bit first. fusedAdaptive queries these same arrays, so the kernels it
// asks about are the ones that the launchers below request.
constexpr const char *kWarpCellAdapt[2] = {"_kernel_tnr_warpCellAdaptBuf_u8",
                                           "_kernel_tnr_warpCellAdaptBuf_u16"};
constexpr const char *kMapBlendAdapt[2] = {"_kernel_tnr_mapBlendAdaptBuf_u8",
                                           "_kernel_tnr_mapBlendAdaptBuf_u16"};
// Tiles of mapBlendAdapt (kernels/tnr.cl): at most this many items wide, this many pixel rows,
// the rows of the local planes (the box means of the map, of the change and the thresholds, the
// row sums), and the items of a work-group at most.
constexpr int32_t kAdaptTileItems = 512;
// Groups of eight pixels that one work-item handles across, so an item of mapBlendAdapt is 32
// pixels wide and the widest tile, 512 such groups, spans 4096 pixels.
constexpr int32_t kAdaptOctets = 4;
constexpr int32_t kAdaptTileRows = 24;
// The local row counts follow from the tile height: 24 pixel rows are 6 map rows, which gives 10
// rows here and 18 and 26 for the next two. The tile height has to stay a multiple of 4 for the
// division to be exact.
constexpr int32_t kAdaptBoxRows = kAdaptTileRows / 4 + 4;
constexpr int32_t kAdaptHaloRows = kAdaptBoxRows + 8;
constexpr int32_t kAdaptSumsRows = kAdaptHaloRows + 8;
constexpr int32_t kAdaptGroupItems = 4096;
// The words after the partials: groups done, decision.
constexpr int32_t kAdaptStatsWords = 2;

// Whether a map plane is a quarter of the difference plane each way, as the fused kernels' local
// planes are sized for.
bool quarterOf(const DmaImage &map, const DmaImage &weight) {
  // Compares products instead of dividing, so that a remainder is noticed: a 240 x 135 map fits a
  // 960 x 540 plane but not a 961 x 540 one. Empty maps are refused too.
  return map.width > 0 && map.height > 0 && 4 * map.width == weight.width &&
         4 * map.height == weight.height;
}

}  // namespace

// Tells a caller whether the two fused launches can replace the separate ones. It wants the
// kernels of both sample sizes, so the answer does not change with the frame format, and it logs
// nothing, since a missing kernel here is a reason to take the other path.
bool TnrTaskMgr::fusedAdaptive() const {
  if (gpuMgr_ == nullptr || !gpuMgr_->initialized) return false;
  for (const char *name :
       {kWarpCellAdapt[0], kWarpCellAdapt[1], kMapBlendAdapt[0], kMapBlendAdapt[1]}) {
    if (!gpuMgr_->hasKernel(name)) return false;
  }
  return true;
}

// Size of the statistics buffer in 4-byte elements: two values per partial and the two closing
// words. For a 960 x 540 difference plane that is 2 * 4050 + 2 = 8102.
int32_t TnrTaskMgr::adaptStatsFloats(int32_t weightWidth, int32_t weightHeight) {
  return 2 * cellMeanPartials(weightWidth, weightHeight) + kAdaptStatsWords;
}

// Reads back the branch that the device chose. The words are read through the host pointer, so the
// launch that writes them must have ended before the call. In the 960 x 540 example the partials
// end at 8100 and the decision is element 8101. A null pointer or a buffer too short gives 0, the
// same as a decision of 0.
int32_t TnrTaskMgr::adaptBranch(const DmaBuffer &stats, int32_t weightWidth, int32_t weightHeight) {
  const auto *words = static_cast<const uint32_t *>(stats.hostPtr);
  const int32_t at = 2 * cellMeanPartials(weightWidth, weightHeight);
  if (words == nullptr || stats.width < at + kAdaptStatsWords) return 0;
  return static_cast<int32_t>(words[at + 1]);
}

// warpDiffAdapt and cellMean in one launch. Arguments 0 to 20 are in the order of warpDiffAdapt's
// buffer form; the cell means, the statistics and the numbers for the branch decision follow from
// 21. mapBlendAdapt expects the same statistics buffer afterwards, so the two launches belong
// together in this order.
int32_t TnrTaskMgr::warpCellAdapt(DmaImage &preY, DmaImage &preCount, DmaBuffer &curY,
                                  DmaImage &flowX, DmaImage &flowY, DmaImage &weight,
                                  DmaImage &dstCount, DmaImage &offset, DmaBuffer &stats, int mode,
                                  const float *motion, float tolerance, float globalThresh,
                                  int32_t evenWidth, int32_t evenHeight) {
  const char *step = variant(mode, "_kernel_tnr_warpCellAdapt_u16", "_kernel_tnr_warpCellAdapt_u8");
  const Form form = planeForm(__func__, {{&preY, mode == 1 ? 2 : 1},
                                         {&preCount, 2},
                                         {&flowX, 4},
                                         {&flowY, 4},
                                         {&weight, 2},
                                         {&dstCount, 2},
                                         {&offset, 2}});
  // stats.width counts elements. A buffer sized for a smaller frame is refused here, because the
  // kernel finds the closing words behind the partials of the present size.
  if (form != Form::Buffers || stats.width < adaptStatsFloats(weight.width, weight.height)) {
    TNR_LOGE_AT("[%s][%d][%s] the fused launch takes plain-buffer planes and the statistics.");
    return kNotReady;
  }
  const char *name = kWarpCellAdapt[mode == 1 ? 1 : 0];
  OpenclContext *context = nullptr;
  cl::Kernel *kernel = prepareKernel(__func__, name, context);
  if (kernel == nullptr) return kNotReady;
  const int32_t xDims = half(curY.width), yDims = half(curY.height);
  const MotionLanes lanes = motionLanes(motion, tolerance);
  bindArgs(*kernel, preY, preCount, curY, flowX, flowY, weight, dstCount,
           1.0f / static_cast<float>(curY.width), 1.0f / static_cast<float>(curY.height),
           rowStep(curY), xDims, yDims, lanes.mu, lanes.mv, rowStep(preY), preY.width, preY.height,
           rowStep(preCount), rowStep(flowX), rowStep(weight), rowStep(dstCount));
  // globalThresh is bound as given, without the division by 255 that the pixel thresholds of the
  // other launches get.
  bindArgsFrom(*kernel, 21, offset, stats, offset.width, offset.height, rowStep(offset),
               weight.width, weight.height, evenWidth, evenHeight, globalThresh);
  // Whole cells per work-group: four items per item of the cell means, four rows per cell row.
  const int32_t items = std::max(itemsOf8(2 * xDims), 4 * itemsOf8(offset.width));
  const int32_t rows = std::max(2 * yDims, 4 * offset.height);
  enqueue(*context, step, name, *kernel, items, rows, kBufferGroupRows);
  return 0;
}

// Makes the threshold map, its box-filtered version and the final blend in a single launch, in
// place of boxSelectAdapt, boxAdapt and blendAdapt. It has no cutOff parameter: the kernel gets
// the statistics of warpCellAdapt with the index of their closing words, so the host need not wait
// between the two launches to choose the branch.
int32_t TnrTaskMgr::mapBlendAdapt(DmaBuffer &curY, DmaImage &weight, DmaImage &offset,
                                  DmaImage &offsetBox, DmaImage &thresh, DmaImage &threshBox,
                                  DmaImage &count, DmaBuffer &dstY, DmaImage &blend,
                                  DmaBuffer &stats, int mode, bool brightness, float pixelThresh,
                                  float minCutOff, float maxCutOff, float skipCutOff,
                                  float countCap, float smoothLow) {
  const char *step = variant(mode, "_kernel_tnr_mapBlendAdapt_u16", "_kernel_tnr_mapBlendAdapt_u8");
  const int32_t element = mode == 1 ? 2 : 1;
  const Form form = planeForm(__func__, {{&weight, 2},
                                         {&offset, 2},
                                         {&offsetBox, 2},
                                         {&thresh, element},
                                         {&threshBox, element},
                                         {&count, 2},
                                         {&blend, element}});
  // The local planes further down are sized from the pixel width with four pixels per map element,
  // so a map of another ratio would not fit them.
  const bool sizes = quarterOf(thresh, weight) && quarterOf(threshBox, weight) &&
                     quarterOf(offset, weight) && quarterOf(offsetBox, weight);
  if (form != Form::Buffers || !sizes ||
      stats.width < adaptStatsFloats(weight.width, weight.height)) {
    TNR_LOGE_AT(
        "[%s][%d][%s] the fused launch takes plain-buffer planes, maps of a quarter of the "
        "difference plane and the statistics.");
    return kNotReady;
  }
  const char *name = kMapBlendAdapt[mode == 1 ? 1 : 0];
  OpenclContext *context = nullptr;
  cl::Kernel *kernel = prepareKernel(__func__, name, context);
  if (kernel == nullptr) return kNotReady;
  const int32_t xDims = half(blend.width), yDims = half(blend.height);
  const float low = smoothLow < 0.0f ? -1.0f : std::min(smoothLow, 0.99f);
  // The same lanes as in blendAdapt, except that the last is a constant 0 where blendAdapt puts
  // the branch flag.
  const cl_float4 settings = {{skipCutOff / 255.0f, std::max(countCap, 1.0f), low, 0.0f}};
  const float xScale = static_cast<float>(thresh.width) / static_cast<float>(weight.width);
  const float yScale = static_cast<float>(thresh.height) / static_cast<float>(weight.height);
  bindArgs(*kernel, curY, weight, offset, offsetBox, thresh, threshBox, count, dstY, blend, stats,
           2 * cellMeanPartials(weight.width, weight.height), xScale, yScale, settings,
           pixelThresh / 255.0f, minCutOff / 255.0f, maxCutOff / 255.0f, brightness ? 1 : 0,
           rowStep(curY), rowStep(dstY), xDims, yDims, rowStep(weight), thresh.width, thresh.height,
           rowStep(offset), rowStep(offsetBox), rowStep(thresh), rowStep(threshBox), rowStep(count),
           rowStep(blend));
  // Whole rows of the planes per tile where they fit, as many rows of items as the group holds.
  const int32_t items = itemsOf8(2 * xDims);
  // Items across one tile, at least 1 so that the division below holds for an empty plane too. A
  // width of 960 gives 120 groups of eight and 30 items, so one tile spans the row; above 4096
  // pixels the value stops at 128 and the row takes several tiles.
  const int32_t groupX =
      std::clamp((items + kAdaptOctets - 1) / kAdaptOctets, 1, kAdaptTileItems / kAdaptOctets);
  // The group limit leaves 4096 / 128 = 32 rows even at the widest tile, so with the present
  // constants this is 24, one item row per pixel row. The minimum starts to matter if the tile is
  // made wider or taller.
  const int32_t itemRows = std::min(kAdaptTileRows, kAdaptGroupItems / groupX);
  // Row length of the local planes in elements: eight map elements per item and a margin of 16,
  // rounded up to a multiple of 8. For 30 items that is 240 + 16 = 256.
  const int32_t pitch = (2 * kAdaptOctets * groupX + 16 + 7) / 8 * 8;
  // cl::Local carries a size and no data; the memory exists per work-group while it runs. At a
  // pitch of 256 the largest plane, 26 rows of 4-byte elements, takes 26624 bytes, so larger tile
  // constants are paid for in the device's local memory.
  const auto local = [pitch](int32_t rows, int32_t more) {
    return cl::Local(sizeof(cl_int) * static_cast<size_t>(rows * pitch + more));
  };
  bindArgsFrom(*kernel, 31, pitch);
  // Bound by hand, as bindArg has no overload for local memory. The indices continue after the
  // pitch at 31, so an argument added to the long list above moves these five as well.
  kernel->setArg(32, local(kAdaptSumsRows, 0));
  kernel->setArg(33, local(kAdaptHaloRows, 0));
  kernel->setArg(34, local(kAdaptHaloRows, 8));
  kernel->setArg(35, local(kAdaptBoxRows, 0));
  kernel->setArg(36, local(1, 16));
  // Tiles down the plane, rounded up: 540 rows make 23 tiles of 24, the last one partly empty. A
  // yDims below 1 is passed through so that the launch is rejected for its size.
  const int32_t tiles = yDims > 0 ? (2 * yDims + kAdaptTileRows - 1) / kAdaptTileRows : yDims;
  // The height is a whole number of tiles by construction, 23 * 24 = 552 item rows in the example,
  // and the group is one tile: 30 x 24.
  enqueue(*context, step, name, *kernel,
          items > 0 ? (items + kAdaptOctets - 1) / kAdaptOctets : items, tiles * itemRows, itemRows,
          groupX);
  return 0;
}

// Adds up the difference plane into sum. warpLaunch calls it for image planes; its buffer kernels
// do the same sum on the way.
int32_t TnrTaskMgr::diffSum(DmaImage &weight, DmaBuffer &sum) {
  const char *step = "_kernel_tnr_diffSum";
  const int mode = planeMode(weight);
  const Form form = planeForm(__func__, {&weight}, {}, mode);
  if (form == Form::Refused) return kNotReady;
  const char *name = form == Form::Buffers
                         ? variant(mode, "_kernel_tnr_diffSumBuf_u16", "_kernel_tnr_diffSumBuf_u8")
                         : step;
  OpenclContext *context = nullptr;
  cl::Kernel *kernel = prepareKernel(__func__, name, context);
  if (kernel == nullptr) return kNotReady;
  const int32_t xDims = half(weight.width), yDims = half(weight.height);
  bindArgs(*kernel, weight, sum, xDims, yDims);
  if (form == Form::Images) {
    enqueue(*context, step, name, *kernel, xDims, yDims);
    return 0;
  }
  // The buffer form works row by row: one item across, which handles its whole row, and 2 * yDims
  // items down. An odd last row or column is left out, as in the image form.
  bindArgsFrom(*kernel, 4, rowStep(weight));
  // One work-item per row; a difference image narrower than 2 pixels fails the size check as
  // the image kernel's launch does.
  enqueue(*context, step, name, *kernel, xDims > 0 ? 1 : xDims, 2 * yDims, kBufferGroupRows);
  return 0;
}

// Shrinks the difference plane to the size of dst and picks a threshold per element from the three
// settings. The output is what box9x9 smooths before threshBlend reads it.
int32_t TnrTaskMgr::resizeThresh(DmaImage &src, DmaImage &dst, float pixelThresh, float minCutOff,
                                 float maxCutOff) {
  const char *step = "_kernel_tnr_resizeSelect";
  const int mode = planeMode(src);
  const Form form = planeForm(__func__, {&src, &dst}, {}, mode);
  if (form == Form::Refused) return kNotReady;
  const char *name = form == Form::Buffers ? variant(mode, "_kernel_tnr_resizeSelectBuf_u16",
                                                     "_kernel_tnr_resizeSelectBuf_u8")
                                           : step;
  OpenclContext *context = nullptr;
  cl::Kernel *kernel = prepareKernel(__func__, name, context);
  if (kernel == nullptr) return kNotReady;
  // Source over destination, so each element of the map finds its place in the larger plane: 960
  // over 240 is a step of 4.
  bindArgs(*kernel, src, dst, pixelThresh / 255.0f, minCutOff / 255.0f, maxCutOff / 255.0f,
           static_cast<float>(src.width) / static_cast<float>(dst.width),
           static_cast<float>(src.height) / static_cast<float>(dst.height), dst.width, dst.height);
  if (form == Form::Images) {
    enqueue(*context, step, name, *kernel, dst.width, dst.height);
    return 0;
  }
  bindArgsFrom(*kernel, 9, rowStep(src), src.width, src.height, rowStep(dst));
  enqueue(*context, step, name, *kernel, itemsOf8(dst.width), dst.height, kBufferGroupRows);
  return 0;
}

// Smooths the threshold map into a second plane. Each output element is computed from neighbours
// in the input, so src and dst have to be different planes.
int32_t TnrTaskMgr::box9x9(DmaImage &src, DmaImage &dst) {
  const char *step = "_kernel_tnr_box9x9";
  const int mode = planeMode(src);
  const Form form = planeForm(__func__, {&src, &dst}, {}, mode);
  if (form == Form::Refused) return kNotReady;
  const char *name = form == Form::Buffers
                         ? variant(mode, "_kernel_tnr_box9x9Buf_u16", "_kernel_tnr_box9x9Buf_u8")
                         : step;
  OpenclContext *context = nullptr;
  cl::Kernel *kernel = prepareKernel(__func__, name, context);
  if (kernel == nullptr) return kNotReady;
  // The reciprocals are the size of one element in normalised coordinates, for a map of 240 x 135
  // about 0.00417 x 0.00741.
  bindArgs(*kernel, src, dst, 1.0f / static_cast<float>(dst.width),
           1.0f / static_cast<float>(dst.height), dst.width, dst.height);
  if (form == Form::Images) {
    enqueue(*context, step, name, *kernel, dst.width, dst.height);
    return 0;
  }
  bindArgsFrom(*kernel, 6, rowStep(src), src.width, src.height, rowStep(dst));
  enqueue(*context, step, name, *kernel, itemsOf8(dst.width), dst.height, kBufferGroupRows);
  return 0;
}

// The blend for frames below the global threshold: it weighs the warped result in blend against
// curY with the smoothed map, and writes the outcome to dstY and back to blend, where it is at
// hand as the previous result for the next frame.
int32_t TnrTaskMgr::threshBlend(DmaBuffer &curY, DmaImage &blend, DmaImage &weight,
                                DmaImage &thresh, DmaBuffer &dstY, int mode) {
  const char *step = variant(mode, "_kernel_tnr_threshBlend_u16", "_kernel_tnr_threshBlend_u8");
  const Form form = planeForm(__func__, {&blend, &weight, &thresh}, {}, mode);
  if (form == Form::Refused) return kNotReady;
  const char *name = form == Form::Buffers ? variant(mode, "_kernel_tnr_threshBlendBuf_u16",
                                                     "_kernel_tnr_threshBlendBuf_u8")
                                           : step;
  OpenclContext *context = nullptr;
  cl::Kernel *kernel = prepareKernel(__func__, name, context);
  if (kernel == nullptr) return kNotReady;
  const int32_t xDims = half(blend.width), yDims = half(blend.height);
  const float xScale = static_cast<float>(thresh.width) / static_cast<float>(weight.width);
  const float yScale = static_cast<float>(thresh.height) / static_cast<float>(weight.height);
  if (form == Form::Images) {
    // The blend image is both the read-only source and the write-only result: each work-item
    // reads its four pixels before writing them, so the update is in place.
    bindArgs(*kernel, curY, blend, weight, thresh, dstY, blend, xScale, yScale, rowStep(curY),
             rowStep(dstY), xDims, yDims);
    enqueue(*context, step, name, *kernel, xDims, yDims);
    return 0;
  }
  // A buffer is bound once and read and written in place.
  bindArgs(*kernel, curY, blend, weight, thresh, dstY, xScale, yScale, rowStep(curY), rowStep(dstY),
           xDims, yDims, rowStep(blend), rowStep(weight), rowStep(thresh), thresh.width,
           thresh.height);
  enqueue(*context, step, name, *kernel, itemsOf8(2 * xDims), 2 * yDims, kBufferGroupRows);
  return 0;
}

// The blend of the cut-off branch: a single threshold for the whole frame replaces the map, so
// resizeThresh and box9x9 are not needed before it.
int32_t TnrTaskMgr::weightBlend(DmaBuffer &curY, DmaImage &blend, DmaImage &weight, DmaBuffer &dstY,
                                int mode, float skipCutOff) {
  const char *step = variant(mode, "_kernel_tnr_weightBlend_u16", "_kernel_tnr_weightBlend_u8");
  const Form form = planeForm(__func__, {&blend, &weight}, {}, mode);
  if (form == Form::Refused) return kNotReady;
  const char *name = form == Form::Buffers ? variant(mode, "_kernel_tnr_weightBlendBuf_u16",
                                                     "_kernel_tnr_weightBlendBuf_u8")
                                           : step;
  OpenclContext *context = nullptr;
  cl::Kernel *kernel = prepareKernel(__func__, name, context);
  if (kernel == nullptr) return kNotReady;
  const int32_t xDims = half(blend.width), yDims = half(blend.height);
  if (form == Form::Images) {
    // blend is bound twice, at 1 to be read and at 4 to be written, because an image argument has
    // one access direction. The buffer form below binds it once, which shifts the later indices,
    // so the two lists are kept apart.
    bindArgs(*kernel, curY, blend, weight, dstY, blend, skipCutOff / 255.0f, rowStep(curY),
             rowStep(dstY), xDims, yDims);
    enqueue(*context, step, name, *kernel, xDims, yDims);
    return 0;
  }
  bindArgs(*kernel, curY, blend, weight, dstY, skipCutOff / 255.0f, rowStep(curY), rowStep(dstY),
           xDims, yDims, rowStep(blend), rowStep(weight));
  enqueue(*context, step, name, *kernel, itemsOf8(2 * xDims), 2 * yDims, kBufferGroupRows);
  return 0;
}

// Final step in one launch for plain buffers: threshold map, smoothing and blend, with the branch
// left to the device. The kernel receives sum and compares against settings.cutFrom, an integer of
// the kind cutOffFrom computes; cutReachable covers the case in which no sum reaches the cut-off.
// Image planes have to go through resizeThresh, box9x9 and threshBlend, or weightBlend.
int32_t TnrTaskMgr::finalBlend(DmaBuffer &curY, DmaImage &blend, DmaImage &weight, DmaImage &thresh,
                               DmaImage &threshBox, DmaBuffer &dstY, int mode, DmaBuffer &sum,
                               const FinalBlend &settings) {
  const char *name = variant(mode, "_kernel_tnr_finalBlendBuf_u16", "_kernel_tnr_finalBlendBuf_u8");
  const Form form = planeForm(__func__, {&blend, &weight, &thresh, &threshBox}, {}, mode);
  if (form == Form::Refused) return kNotReady;
  if (form == Form::Images) {
    TNR_LOGE_AT("[%s][%d][%s] image planes take the separate launches of the final step.");
    return kNotReady;
  }
  // The tiles' cell ranges rest on these scales (4 and 0.25, exact).
  if (4 * thresh.width != weight.width || 4 * thresh.height != weight.height ||
      threshBox.width != thresh.width || threshBox.height != thresh.height) {
    TNR_LOGE_AT("[%s][%d][%s] a %d x %d map does not cover the %d x %d difference plane by 4.",
                thresh.width, thresh.height, weight.width, weight.height);
    return kNotReady;
  }
  // size is in bytes, unlike the width tests of the statistics buffer, and eight of them are
  // needed.
  if (sum.size < static_cast<int32_t>(2 * sizeof(cl_uint))) {
    TNR_LOGE_AT("[%s][%d][%s] the difference sum holds %d bytes, not the two words read.",
                sum.size);
    return kNotReady;
  }
  OpenclContext *context = nullptr;
  cl::Kernel *kernel = prepareKernel(__func__, name, context);
  if (kernel == nullptr) return kNotReady;
  const int32_t xDims = half(blend.width), yDims = half(blend.height);
  // One vector for the four settings that the separate launches bind as scalars, with the same
  // division by 255.
  const cl_float4 st = {{settings.pixelThresh / 255.0f, settings.minCutOff / 255.0f,
                         settings.maxCutOff / 255.0f, settings.skipCutOff / 255.0f}};
  // The scales of resizeThresh, box9x9 and threshBlend.
  const cl_float2 selScale = {
      {static_cast<float>(weight.width) / static_cast<float>(thresh.width),
       static_cast<float>(weight.height) / static_cast<float>(thresh.height)}};
  const cl_float2 boxScale = {
      {1.0f / static_cast<float>(threshBox.width), 1.0f / static_cast<float>(threshBox.height)}};
  const cl_float2 blendScale = {
      {static_cast<float>(threshBox.width) / static_cast<float>(weight.width),
       static_cast<float>(threshBox.height) / static_cast<float>(weight.height)}};
  bindArgs(*kernel, curY, blend, weight, thresh, threshBox, dstY, sum, settings.cutFrom,
           settings.cutReachable ? 1 : 0, st, selScale, boxScale, blendScale, rowStep(curY),
           rowStep(dstY), xDims, yDims, rowStep(blend), rowStep(weight), weight.width,
           weight.height, rowStep(thresh), rowStep(threshBox), thresh.width, thresh.height);
  // One work-group of kFinalGroupX x kBufferGroupRows items per tile of the difference plane,
  // which the map covers.
  const int32_t tilesX = (weight.width + kFinalTileW - 1) / kFinalTileW;
  const int32_t tilesY = (weight.height + kFinalTileH - 1) / kFinalTileH;
  enqueue(*context, name, name, *kernel, tilesX * kMaxLocal, tilesY * kBufferGroupRows,
          kBufferGroupRows);
  return 0;
}

// Mean over the pixels in single precision. pixels must be positive. Sums above 2^24 are rounded
// on conversion, so neighbouring large sums can give the same mean; code that has to agree with
// this decision should call it and not compute the mean in another way.
float TnrTaskMgr::meanDifference(uint32_t sum, int32_t pixels) {
  return static_cast<float>(sum) / static_cast<float>(pixels);
}

// The comparison is strict: a mean equal to the threshold keeps the threshold map. With 500 pixels
// and a threshold of 2, a sum of 1000 stays and 1001 cuts off.
bool TnrTaskMgr::cutOff(uint32_t sum, int32_t pixels, float globalThresh) {
  return meanDifference(sum, pixels) > globalThresh;
}

// Turns the floating-point test of cutOff into an integer limit, so a device can decide by
// comparing sums and still agree with the host to the last bit. Returns false and leaves from
// untouched when even the largest sum does not cut off. For 500 pixels and a threshold of 2 the
// limit is 1001; a negative threshold gives 0.
bool TnrTaskMgr::cutOffFrom(int32_t pixels, float globalThresh, uint32_t &from) {
  // cutOff is monotone in the sum (conversion, division by a positive count and rounding all
  // are): the least sum that takes it, by bisection.
  if (!cutOff(UINT32_MAX, pixels, globalThresh)) return false;
  // Kept through the loop: cutOff holds at hi, and it fails for the sums below lo. When the two
  // meet, that value is the least sum that cuts off, after at most 32 halvings.
  uint32_t lo = 0, hi = UINT32_MAX;
  while (lo < hi) {
    // Written this way because lo + hi could overflow 32 bits. mid is always below hi, so setting
    // hi to mid shrinks the range and the loop ends.
    const uint32_t mid = lo + (hi - lo) / 2;
    if (cutOff(mid, pixels, globalThresh)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  from = lo;
  return true;
}

// Halves the luma on the CPU, through the host pointers, so it enqueues nothing. The output has
// 8-bit samples in both modes; the 16-bit variant converts on the way. The size passed is that of
// the source, and dst must have room for half of it each way.
int32_t TnrTaskMgr::yPadDs2(DmaBuffer &src, DmaBuffer &dst, int mode) {
  if (mode == 1) {
    frame_rows::halveRowsU16(samples<const uint16_t>(src), rowStep(src), samples<uint8_t>(dst),
                             rowStep(dst), src.width, src.height);
  } else {
    frame_rows::halveRowsU8(samples<const uint8_t>(src), rowStep(src), samples<uint8_t>(dst),
                            rowStep(dst), src.width, src.height);
  }
  return 0;
}

// Passes a frame through unfiltered, on the CPU. The luma goes to the output and to blend in the
// same pass, so the next frame finds a previous result to warp. blend is written through its host
// pointer with the frame's sample size and has to be at least as large as the luma.
int32_t TnrTaskMgr::copyYuv(DmaBuffer &srcY, DmaBuffer &srcUV, DmaBuffer &dstY, DmaBuffer &dstUV,
                            DmaImage &blend, int mode) {
  // The luma size governs the chroma copy as well: the interleaved chroma of a 4:2:0 frame has as
  // many samples per row as the luma and half the rows. 1920 x 1080 copies 540 chroma rows of 1920
  // samples.
  const int32_t width = srcY.width, height = srcY.height;
  // Each plane by its own row step: a frame's chroma pitch need not be its luma pitch.
  if (mode == 1) {
    frame_rows::copyRows2U16(samples<const uint16_t>(srcY), rowStep(srcY), samples<uint16_t>(dstY),
                             rowStep(dstY), samples<uint16_t>(blend), rowStep(blend), width,
                             height);
    frame_rows::copyRowsU16(samples<const uint16_t>(srcUV), rowStep(srcUV),
                            samples<uint16_t>(dstUV), rowStep(dstUV), width, height / 2);
  } else {
    frame_rows::copyRows2U8(samples<const uint8_t>(srcY), rowStep(srcY), samples<uint8_t>(dstY),
                            rowStep(dstY), samples<uint8_t>(blend), rowStep(blend), width, height);
    frame_rows::copyRowsU8(samples<const uint8_t>(srcUV), rowStep(srcUV), samples<uint8_t>(dstUV),
                           rowStep(dstUV), width, height / 2);
  }
  return 0;
}

// Copies the chroma alone, for frames whose luma is written by the blend. The extent comes from
// srcUV itself, not from the luma as in copyYuv, so its width has to count samples, not pairs. The
// size of dstUV is not consulted, only its row step.
int32_t TnrTaskMgr::copyUv(DmaBuffer &srcUV, DmaBuffer &dstUV, int mode) {
  if (mode == 1) {
    frame_rows::copyRowsU16(samples<const uint16_t>(srcUV), rowStep(srcUV),
                            samples<uint16_t>(dstUV), rowStep(dstUV), srcUV.width, srcUV.height);
  } else {
    frame_rows::copyRowsU8(samples<const uint8_t>(srcUV), rowStep(srcUV), samples<uint8_t>(dstUV),
                           rowStep(dstUV), srcUV.width, srcUV.height);
  }
  return 0;
}

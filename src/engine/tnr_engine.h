// The object behind a handle: lifecycle (earlyInit, init, unInit, lateUnInit), bypass and the
// per-frame temporal filter, with the GPU objects it sizes once per init.
//
// Calling order: earlyInit -> init -> (process | bypass)* -> unInit -> [init ... unInit]* ->
// lateUnInit -> destructor. One thread at a time. Status codes: 0 success, 2 wrong state,
// 3 missing or unusable argument or object, else a code of the share-buffer service or OpenCL.
#pragma once

#include <cstdint>
#include <memory>

#include "dis_optical_flow.h"
#include "dma_types.h"
#include "dru_image.h"
#include "gpu_mgr.h"
#include "memory_allocator.h"
#include "nerk_tnr.h"
#include "side_task.h"
#include "tnr_adaptive.h"
#include "tnr_frame_report.h"
#include "tnr_task_mgr.h"
#include "tnr_tuning.h"

// process: a temporal frame whose GPU work failed (a kernel launch or a queue finish). The
// destination luma is then a copy of the source luma, the chroma is the source chroma, and the
// next frame starts a new sequence.
constexpr int32_t kTnrGpuFrameFailed = 9;

// How the engine makes its GPU planes (the blend results, flow, difference and threshold maps).
enum class PlaneForm { ByDevice, Images, Buffers };

// The adaptive mode's frame-count images store count / kTnrCountScale (COUNT_SCALE of the
// kernels).
constexpr float kTnrCountScale = 64.0f;

class TnrEngine {
 public:
  // Obtains the allocation handle and the flow estimator's defaults; sets no tuning values.
  TnrEngine();
  virtual ~TnrEngine();
  TnrEngine(const TnrEngine&) = delete;
  TnrEngine& operator=(const TnrEngine&) = delete;

  // Reads the tuning file (defaults for whatever it lacks), builds the cache path and creates
  // the GPU and task managers. 0; 3 without param or workDir; 2 when a manager is missing.
  virtual int32_t earlyInit(const TnrCreateParam* param);
  // Sizes every GPU object and the flow estimator for width x height and restarts the
  // sequence; a previous init's objects are released first. 0; 2 without managers; 3 without
  // param, context or allocation handle, or for a side outside 2..32760; else the OR of the
  // creation codes (the engine then does not process until the next successful init).
  virtual int32_t init(const TnrInitParam* param);
  // One frame: first frame of a sequence (copy through) or temporal filter. 0; 2 before a
  // successful init; 3 for missing records or planes, no context, or frames that do not fit
  // the init size; a mapping code; or kTnrGpuFrameFailed when a kernel launch (a code or a
  // raised error) or a queue finish of a temporal frame failed.
  virtual int32_t process(const TnrImage* src, const TnrProcessParam* param, TnrImage* dst);
  // CPU copy of the source planes into the destination's; touches no state. A plane of the
  // source's pitch gets dst.sizeY (sizeUV) bytes as they are, padding included (the source's
  // plane must hold as many), as do the planes of records without a frame size; a plane of
  // another pitch gets the frame's rows, each side at its own pitch. 0, or 3 for missing records or
  // planes, or planes that cannot take the frame (nothing is written then).
  virtual int32_t bypass(const TnrImage* src, const TnrProcessParam* param, TnrImage* dst);
  // Releases the GPU objects and the flow buffers; keeps the managers. 0, or 2 before init.
  virtual int32_t unInit();
  // Drops the GPU and task managers. Always 0.
  virtual int32_t lateUnInit();

  // Pipeline steps of process.
  int32_t updateParam(const TnrProcessParam* param);
  int32_t mapCLBuffer(const TnrImage& image, DmaBuffer& yBuf, DmaBuffer& uvBuf);
  int32_t firstFrame();
  int32_t motionEstimate();
  // The chroma of the source into the destination (CPU).
  void copyChroma();
  // The same copy on _m_chroma_side (or here when its thread is not running): startChroma()
  // posts it, finishChroma() waits for it. The chroma step's time is the caller's in both.
  void startChroma();
  void finishChroma();
  int32_t blendingWeight();
  int32_t threshMap();
  int32_t blendingThresh();
  // The specified mode on plain buffers: threshold map and blend, or the cut-off blend, in one
  // launch that picks the branch from the difference sum on the device.
  int32_t finalBlend();

  // Members, read by the tests.
  SimpleDMAMemoryAllocator _m_allocator;
  druDisOpticalFlow _m_dis;
  // Whether init made the flow's buffers (else every flow fails and the frames get none).
  bool _m_flow_buffers = false;
  // The threads that share the flow's stripes (Reg_flow_threads), started by init.
  dis::WorkerPool _m_flow_workers;
  // The adaptive mode's chroma copy while the flow runs, started by init; its copyUv status.
  SideTask _m_chroma_side;
  int32_t _m_chroma_ret = 0;
  std::shared_ptr<GpuMgr> _m_gpu_mgr;
  std::shared_ptr<TnrTaskMgr> _m_task_mgr;
  TnrTuning _m_tuning;
  bool _m_inited = false;
  int32_t _m_width = 0;
  int32_t _m_height = 0;
  int32_t _m_aligned_width = 0;
  int32_t _m_aligned_height = 0;
  uint64_t _m_mem_flags = 0;
  int32_t _m_frame_count = -1;
  int32_t _m_cur_idx = 0;
  int32_t _m_pre_idx = 1;
  int32_t _m_frame_idx = 0;
  int32_t _m_last_frame_idx = -1;
  int32_t _m_u16_mode = 1;
  DmaBuffer _m_src_y, _m_src_uv, _m_dst_y, _m_dst_uv;
  DmaImage _m_blend_y[2];
  DmaBuffer _m_ds_y[2];
  druImage _m_ds_y_view[2] = {};
  DmaImage _m_flow_x, _m_flow_y;
  druImage _m_flow_x_view = {};
  druImage _m_flow_y_view = {};
  DmaImage _m_weight;
  DmaBuffer _m_diff_sum;
  DmaImage _m_thresh, _m_thresh_box;
  // Adaptive mode only: the frame count of each slot's result (UNORM16, the count divided by
  // kTnrCountScale), and the cell means of the signed difference, raw and smoothed.
  DmaImage _m_count[2];
  DmaImage _m_offset, _m_offset_box;

  // Engine state beyond the record above.
  // GPU objects and flow estimator are ready for process (a successful init, no unInit since).
  bool _m_ready = false;
  // The slots hold the references of a running sequence; false after init, after a failed
  // mapping or recreation, and while an interrupted frame may have left slot C half written.
  bool _m_seq_valid = false;
  // Sample mode the mode-dependent images were created for (-1: none).
  int32_t _m_images_mode = -1;
  // Noise-adaptive mode (tnrAdaptive of the tuning): sigma, motion fit, and the thresholds and
  // caller's sigma of the frame in progress (the tuning values in the specified mode).
  TnrAdaptive _m_adapt;
  TnrThresholds _m_thresholds = {};
  float _m_caller_sigma = -1.0f;
  GlobalMotion _m_motion;
  // The current frame's adaptive GPU work went out as the two fused launches (plain buffers on a
  // driver that built them): the device took the cut decision and ran the blend.
  bool _m_adapt_fused = false;
  // First failure code of the current temporal frame's GPU work (0: none so far).
  int32_t _m_gpu_status = 0;
  // How the GPU planes are made: by the device family (plain buffers for the buffer kernels on
  // the generic family, images on Mali and Adreno), or forced for tests and benchmarks that
  // compare the two formulations. Read by init.
  PlaneForm _m_plane_form = PlaneForm::ByDevice;
  // The planes of the last init are plain buffers.
  bool _m_plane_buffers = false;
  // The specified mode on plain buffers guesses a frame's branch from the previous temporal
  // frame of the sequence: _m_last_cut is set when that frame took the cut-off blend (cleared
  // by a restart and by a frame whose GPU work failed), and _m_guess_cut says the frame in
  // progress runs the warp and the cut-off blend in one launch on that guess.
  bool _m_last_cut = false;
  bool _m_guess_cut = false;
  // What the last process or bypass call did.
  TnrFrameReport _m_report;

 private:
  // The manager's context, or null (also when its creation raises; logged).
  OpenclContext* context();
  // Creates the objects of init in order; the OR of the codes.
  int32_t createBuffers(OpenclContext* ctx);
  // (Re)creates the blend, difference and threshold images for a sample mode.
  int32_t createModeImages(OpenclContext* ctx, int32_t mode);
  // One GPU plane, an image or a plain buffer as _m_plane_buffers says.
  int32_t createPlane(DmaImage& plane, OpenclContext* ctx, void* handle, const DmaShapeInfo* shape);
  void releaseBuffers();
  // 0 when both frames have the init size, one format and planes that hold their rows.
  int32_t checkFrames(const TnrImage& src, const TnrImage& dst);
  // Reads the frame's global difference into the report and logs it; true when it takes the
  // cut-off blend.
  bool readDifference();
  // After the final wait of a frame whose branch the device picked: the branch and the codes
  // of the final step into the report (finalRet: its launch's code), and the branch the device
  // took checked against the host's (a mismatch fails the frame's GPU work).
  void reportDeviceBranch(int32_t finalRet);
  // The specified mode's warp with the difference sum (one launch on plain buffers); with
  // `cutBlend`, the cut-off blend in the same launch (plain buffers only).
  int32_t specifiedWarp(bool cutBlend);
  // After the wait of a frame that ran the one-launch cut-off guess (warpRet: its launch's
  // code): the branch and codes into the report; when the sum says threshold map, the frame
  // is done again by the warp and the final step of the regular path, with its wait.
  void settleCutGuess(OpenclContext* ctx, int32_t warpRet);
  // The frame's final wait (the latest launch, then the queue finish), timed into wait2Ms; its
  // code into the report's finish code. Returns that code.
  int32_t finishFrame(OpenclContext* ctx);
  // Copies the column and row that the 2 x 2 kernels leave out for an odd size.
  void copyOddEdges();
  // Copies the mapped source luma to the mapped destination luma, row by row.
  void copySourceLuma();
  void unmap();
  // Sets every 16-bit sample of an image to value.
  static void fillImage16(DmaImage& image, uint16_t value);
  // Zero flow in both flow planes, after a flow that failed (logged when the flow's buffers
  // exist).
  void clearFlow();
  // One plane of a bypass copy: the destination's bytes as they are (raw), or the frame's rows
  // of rowBytes, each side at its own pitch.
  struct BypassPlane {
    bool chroma = false;
    const char* name = "";
    const uint8_t* src = nullptr;
    uint8_t* dst = nullptr;
    int64_t srcSize = 0, dstSize = 0, srcPitch = 0, dstPitch = 0, rowBytes = 0;
    int32_t rows = 0;
    bool raw = true;
  };
  static BypassPlane bypassPlane(const TnrImage& src, const TnrImage& dst, bool chroma);
  // 0 when both planes can be copied as described, else 3 (logged); nothing is written.
  static int32_t checkBypass(const TnrImage& src, const TnrImage& dst,
                             const BypassPlane (&planes)[2]);
  // Adaptive mode: a frame count of 1 (the pixel holds the current sample) in slot `slot`.
  void resetCount(int32_t slot);
  // Adaptive mode: the fit of the global motion, the warp, the cell means of the brightness
  // change and the difference statistics of motionEstimate (on plain buffers with the fused
  // kernels, adaptiveFused: all of the frame's GPU work); the final blend (cut-off or
  // threshold map).
  int32_t adaptiveWarp();
  int32_t adaptiveBlend(bool cutOff);
  // The same GPU work in the two fused launches, the blend included.
  int32_t adaptiveFused();
  // Adaptive mode: the standard deviation of the signed differences around their frame mean
  // (8-bit scale), from the partial sums of the cell means, which the cut decision reads.
  float differenceSpread();
  // Halves the source luma into slot C; the adaptive mode also estimates the noise in the same
  // pass (on the flow's threads) and sets this frame's sigma and thresholds (`restart`: the
  // frame starts a sequence).
  int32_t halveLuma(bool restart);
};

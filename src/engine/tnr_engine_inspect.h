// What a tool, a benchmark or a test reads of the engine behind a handle: the report of the last
// frame, the intermediate planes, the tuning it runs with, the OpenCL context it opened and its
// task manager. Not part of the exported interface: a program that builds the exported functions
// in over the core (nerk_tnr_api) reads them from the handle those functions gave it.
#pragma once

#include <cstdint>

#include "nerk_tnr.h"
#include "tnr_frame_report.h"

class OpenclContext;
class TnrTaskMgr;
struct TnrTuning;

// One plane in share-buffer memory. dataType is a DmaDataType value: U8 and U16 planes hold plain
// samples, UNORM8 and UNORM16 planes normalised ones (0..255 or 0..65535 for 0..1), F32 planes
// floats.
struct TnrPlaneView {
  const uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t rowPitch = 0;  // bytes
  int32_t dataType = 0;
};

struct TnrEngineView {
  int32_t width = 0;  // frame size given to nerkTnrInit
  int32_t height = 0;
  TnrPlaneView flowX, flowY;       // half-size flow from the previous to the current frame
  TnrPlaneView difference;         // per-pixel absolute difference (weight image)
  TnrPlaneView thresh, threshBox;  // quarter-size threshold map, before and after smoothing
  TnrPlaneView result;             // luma result of the last frame (the next one's reference)
  // Adaptive mode only (empty otherwise): the frame count of each pixel of the result, UNORM16
  // holding count / countScale, and the cap of the count (Reg_adapt_frame_count_max).
  TnrPlaneView count;
  float countScale = 0;
  float countMax = 0;
};

// The report of the last nerkTnrProcess call on handle (see tnr_frame_report.h), valid until
// the handle is destroyed; null for a handle without an engine.
const TnrFrameReport* tnrFrameReport(const TnrHandle* handle);

// Fills view after a nerkTnrProcess call on handle has returned; the planes are made current
// for the CPU. The views stay valid until the next call on the handle. false for a handle
// without an initialised engine.
bool tnrInspectEngine(TnrHandle* handle, TnrEngineView& view);

// Whether nerkTnrCreate's early initialisation of handle succeeded (it returns a handle either
// way).
bool tnrEngineStarted(const TnrHandle* handle);

// The tuning the engine read at nerkTnrCreate (the cache name there is the full cache path);
// null for a handle without an engine.
const TnrTuning* tnrEngineTuning(const TnrHandle* handle);

// The OpenCL context the engine opened (platform, device, its information), or null when the
// engine has none: no engine, or no usable device.
const OpenclContext* tnrEngineContext(TnrHandle* handle);

// The engine's task manager (its launch records, for the pipeline benchmarks), or null for a
// handle without an engine.
TnrTaskMgr* tnrEngineTaskMgr(TnrHandle* handle);

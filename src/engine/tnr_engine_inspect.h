// Read-only views of the engine's intermediate planes, for tools that show what the filter did
// on a frame. Not part of the exported interface: a tool that builds the exported functions in
// over the core (nerk_tnr_api) reads them from the handle those functions gave it.
#pragma once

#include <cstdint>

#include "nerk_tnr.h"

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
  // holding count / TnrAdaptiveView::countScale.
  TnrPlaneView count;
};

// The noise-adaptive mode's per-frame state, read without touching the planes.
struct TnrAdaptiveView {
  bool adaptive = false;  // the tuning selects the mode; the rest is zero when it does not
  float sigma = 0;        // noise sigma the last frame used, 8-bit scale
  // Global motion fitted on the last temporal frame, in pixels of the halved luma with (x, y)
  // the pixel index there: u = a0 + a1 x + a2 y, v = a3 + a4 x + a5 y. fitted is false when
  // too few points carried weight: the warp then used the local vectors alone.
  float motion[6] = {0, 0, 0, 0, 0, 0};
  bool fitted = false;
  float countScale = 0;  // a normalised count of 1 is this many frames
  float countMax = 0;    // the cap of the frame count (Reg_adapt_frame_count_max)
};

// Fills view after a nerkTnrProcess call on handle has returned; the planes are made current
// for the CPU. The views stay valid until the next call on the handle. false for a handle
// without an initialised engine.
bool tnrInspectEngine(TnrHandle* handle, TnrEngineView& view);

// Fills view after a nerkTnrProcess call on handle has returned. false for a handle without an
// initialised engine.
bool tnrInspectAdaptive(TnrHandle* handle, TnrAdaptiveView& view);

#include "tnr_engine_inspect.h"

#include "tnr_engine.h"

namespace {

TnrPlaneView viewOf(DmaObject& obj) {
  obj.cpuSyncStart();
  TnrPlaneView v;
  v.data = static_cast<const uint8_t*>(obj.hostPtr);
  v.width = obj.width;
  v.height = obj.height;
  v.rowPitch = obj.rowPitch;
  v.dataType = obj.dataType;
  return v;
}

// The engine behind handle once it is initialised, else null.
TnrEngine* readyEngine(TnrHandle* handle) {
  if (handle == nullptr || handle->engine == nullptr) return nullptr;
  auto* engine = static_cast<TnrEngine*>(handle->engine);
  return engine->_m_ready ? engine : nullptr;
}

}  // namespace

bool tnrInspectEngine(TnrHandle* handle, TnrEngineView& view) {
  view = TnrEngineView();
  TnrEngine* engine = readyEngine(handle);
  if (engine == nullptr) return false;
  view.width = engine->_m_width;
  view.height = engine->_m_height;
  view.flowX = viewOf(engine->_m_flow_x);
  view.flowY = viewOf(engine->_m_flow_y);
  view.difference = viewOf(engine->_m_weight);
  view.thresh = viewOf(engine->_m_thresh);
  view.threshBox = viewOf(engine->_m_thresh_box);
  view.result = viewOf(engine->_m_blend_y[engine->_m_cur_idx & 1]);
  if (tnrAdaptive(engine->_m_tuning)) view.count = viewOf(engine->_m_count[engine->_m_cur_idx & 1]);
  return true;
}

bool tnrInspectAdaptive(TnrHandle* handle, TnrAdaptiveView& view) {
  view = TnrAdaptiveView();
  const TnrEngine* engine = readyEngine(handle);
  if (engine == nullptr) return false;
  if (!tnrAdaptive(engine->_m_tuning)) return true;
  view.adaptive = true;
  view.sigma = engine->_m_adapt.sigma();
  for (int i = 0; i < 6; ++i) view.motion[i] = engine->_m_motion.a[i];
  view.fitted = engine->_m_motion.valid;
  view.countScale = kTnrCountScale;
  view.countMax = engine->_m_tuning.Reg_adapt_frame_count_max;
  return true;
}

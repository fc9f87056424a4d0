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

}  // namespace

bool tnrInspectEngine(TnrHandle* handle, TnrEngineView& view) {
  view = TnrEngineView();
  if (handle == nullptr || handle->engine == nullptr) return false;
  auto* engine = static_cast<TnrEngine*>(handle->engine);
  if (!engine->_m_ready) return false;
  view.width = engine->_m_width;
  view.height = engine->_m_height;
  view.flowX = viewOf(engine->_m_flow_x);
  view.flowY = viewOf(engine->_m_flow_y);
  view.difference = viewOf(engine->_m_weight);
  view.thresh = viewOf(engine->_m_thresh);
  view.threshBox = viewOf(engine->_m_thresh_box);
  view.result = viewOf(engine->_m_blend_y[engine->_m_cur_idx & 1]);
  return true;
}

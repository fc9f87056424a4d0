/*
 * Reads state out of the engine behind a handle and runs no frame work itself. Each accessor
 * resolves the handle through engineOf, which maps a null handle to a null engine, and tests that
 * before touching a member. Planes go through viewOf, which syncs them for the CPU and lends their
 * memory without copying.
 */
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

const TnrEngine* engineOf(const TnrHandle* handle) {
  return handle != nullptr ? static_cast<const TnrEngine*>(handle->engine) : nullptr;
}

}  // namespace

const TnrFrameReport* tnrFrameReport(const TnrHandle* handle) {
  const TnrEngine* engine = engineOf(handle);
  // Points into the engine: process resets this report in place, so copy it to compare frames.
  return engine != nullptr ? &engine->_m_report : nullptr;
}

bool tnrInspectEngine(TnrHandle* handle, TnrEngineView& view) {
  // Cleared first, so a false return or a non-adaptive engine leaves no stale planes.
  view = TnrEngineView();
  auto* engine = const_cast<TnrEngine*>(engineOf(handle));
  if (engine == nullptr || !engine->_m_ready) return false;
  view.width = engine->_m_width;
  view.height = engine->_m_height;
  view.flowX = viewOf(engine->_m_flow_x);
  view.flowY = viewOf(engine->_m_flow_y);
  view.difference = viewOf(engine->_m_weight);
  view.thresh = viewOf(engine->_m_thresh);
  view.threshBox = viewOf(engine->_m_thresh_box);
  // process alternates two slots by frame count: frame 5 writes slot 1, which frame 6 reads as its
  // reference.
  view.result = viewOf(engine->_m_blend_y[engine->_m_cur_idx & 1]);
  if (tnrAdaptive(engine->_m_tuning)) {
    view.count = viewOf(engine->_m_count[engine->_m_cur_idx & 1]);
    view.countScale = kTnrCountScale;
    view.countMax = engine->_m_tuning.Reg_adapt_frame_count_max;
  }
  return true;
}

bool tnrEngineStarted(const TnrHandle* handle) {
  const TnrEngine* engine = engineOf(handle);
  // The task manager is the last object earlyInit makes before it succeeds.
  return engine != nullptr && engine->_m_task_mgr != nullptr;
}

const TnrTuning* tnrEngineTuning(const TnrHandle* handle) {
  const TnrEngine* engine = engineOf(handle);
  return engine != nullptr ? &engine->_m_tuning : nullptr;
}

const OpenclContext* tnrEngineContext(TnrHandle* handle) {
  const TnrEngine* engine = engineOf(handle);
  if (engine == nullptr || !engine->_m_gpu_mgr || !engine->_m_gpu_mgr->initialized) return nullptr;
  return engine->_m_gpu_mgr->getContext("");
}

TnrTaskMgr* tnrEngineTaskMgr(TnrHandle* handle) {
  const TnrEngine* engine = engineOf(handle);
  // Borrowed pointer; the engine keeps ownership.
  return engine != nullptr ? engine->_m_task_mgr.get() : nullptr;
}

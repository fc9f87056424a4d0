#include "tnr_flow_settings.h"

#include "dis_optical_flow.h"

void tnrEngineFlowSettings(druDisOpticalFlow& flow, bool adaptive) {
  flow.setPreset(0);
  flow.finestScale = adaptive ? 1 : 2;
  flow.patchSize = 8;
  flow.patchStride = 4;
  flow.gradientDescentIterations = 12;
  flow.refinementIterations = 0;
  flow.useMeanNormalization = true;
  flow.useSpatialPropagation = false;
}

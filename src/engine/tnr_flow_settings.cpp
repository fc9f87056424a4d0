#include "tnr_flow_settings.h"

#include "dis_optical_flow.h"

void tnrEngineFlowSettings(druDisOpticalFlow& flow, bool adaptive) {
  flow.setPreset(0);
  flow.finestScale = adaptive ? 1 : 2;
  flow.patchSize = 8;
  // The adaptive mode's finer levels hold four times the patches; stride 6 keeps a two-pixel
  // overlap of neighbouring patches at 0.44 times the patch count of stride 4.
  flow.patchStride = adaptive ? 6 : 4;
  flow.gradientDescentIterations = 12;
  flow.refinementIterations = 0;
  flow.useMeanNormalization = true;
  flow.useSpatialPropagation = false;
}

// The flow estimator's configuration the engine runs: the one definition that the engine, the
// flow tool, the flow benchmark and the flow tests share, so that "the motion the denoiser
// follows" is the motion they show.
#pragma once

class druDisOpticalFlow;

// Sets preset 0 with 8 x 8 patches, 12 descent iterations, mean normalisation, no propagation
// and no variational refinement; finest scale 2 (a quarter of the halved luma) and stride 4, or
// for the noise-adaptive mode finest scale 1 (half of it) and stride 6. Buffers are not touched.
void tnrEngineFlowSettings(druDisOpticalFlow& flow, bool adaptive = false);

#pragma once
// The two level meters and their dB scale as the main window and the CD
// player window show them: 16-bit stereo slices of 250 samples, two peaks
// falling at speed 1, step-up decay 7, the second colour band from point 60,
// and a -24 dB scale of 9 ticks beside them. Each window adds its own
// colours, spots and sizes.
#include "analysis/displays/level.h"
#include "analysis/displays/level_scale.h"

namespace velmaro {

void SetUpPlayerMeters(TMMLevel& left, TMMLevel& right, TMMLevelScale& scale);

}  // namespace velmaro

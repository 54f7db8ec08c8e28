#pragma once
// What every display the connector feeds offers, so the connector can hold a
// level meter or a spectrum analyser alike. This header needs no toolkit.
#include <cstdint>

#include "engine/buffers/display_sink.h"

namespace velmaro {

enum TMMDecayMode { dmNone, dmStepUp, dmExponential, dmUniform };
enum TMMSpectrumKind { skDots, skLines, skVLines, skBars, skPeaks, skScroll };

// The four operations are the connector's (engine/buffers/display_sink.h),
// so the connector feeds a meter or a spectrum analyser directly.
class TMMDisplay : public TMMDisplaySink {};

}  // namespace velmaro

/*
 * Turns a decay setting into the numbers ApplyDecay and AdvanceRing work with: a fade factor and
 * an average length.
 */
#include "analysis/displays/decay.h"

#include <algorithm>

namespace velmaro {

float DecayFactorFor(int decay) {
    float f = 0.0001f;
    for (int i = 0; i < decay; ++i) f = static_cast<float>(std::sqrt(static_cast<double>(f)));
    return f;
}

int32_t AverageCountFor(int decay, int32_t maxFrames) {
    return std::clamp<int32_t>((decay - 1) * 2, 1, std::max<int32_t>(maxFrames, 1));
}

}  // namespace velmaro

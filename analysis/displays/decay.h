#pragma once
// The one decay rule of the displays: a spectrum applies it to every FFT bin
// per frame, a level meter to its one value per update. Each value has its
// own state; for the uniform average the caller advances the ring position
// once per update (AdvanceRing) and passes the value's own ring slot.
#include <cmath>
#include <cstdint>

#include "analysis/displays/display.h"

namespace velmaro {

// 0.0001 with its square root taken `decay` times, every step held in single
// precision: 1 -> 0.01, 4 -> 0.5623, 7 -> 0.9306, 16 -> 0.99986.
float DecayFactorFor(int decay);
// (decay - 1) x 2, at least 1 and at most maxFrames.
int32_t AverageCountFor(int decay, int32_t maxFrames);

// Moves the ring position on and counts the frames in the average.
inline void AdvanceRing(int32_t& ringPos, int32_t& ringFill, int32_t averageCount) {
    if (++ringPos >= averageCount) ringPos = 0;
    if (++ringFill > averageCount) ringFill = averageCount;
}

// The value shown for v. state is the held single; sum and slot are the
// running sum and this value's ring entry at the current ring position.
inline int32_t ApplyDecay(TMMDecayMode mode, int32_t v, float factor, float& state, int32_t& sum,
                          int32_t& slot, int32_t ringFill) {
    switch (mode) {
        case dmNone:
            return v;
        case dmStepUp:
            state = state * factor;
            if (static_cast<float>(v) >= state) {
                state = static_cast<float>(v);
                return v;
            }
            return static_cast<int32_t>(state);
        case dmExponential:
            state = static_cast<float>(static_cast<double>(state) * factor +
                                       (1.0 - static_cast<double>(factor)) * v);
            return static_cast<int32_t>(std::floor(state));
        case dmUniform:
            sum = sum + v - slot;
            slot = v;
            return ringFill > 0 ? sum / ringFill : 0;
    }
    return v;
}

}  // namespace velmaro

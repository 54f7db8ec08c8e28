#pragma once
// What every display the connector feeds offers, so the connector can hold a
// level meter or a spectrum analyser alike. This header needs no toolkit.
//
// All four operations run on the main thread (the connector's update pass and
// the windows); none blocks.
#include <cstdint>

#include "engine/chain/wave_format.h"

namespace velmaro {

enum TMMDecayMode { dmNone, dmStepUp, dmExponential, dmUniform };
enum TMMSpectrumKind { skDots, skLines, skVLines, skBars, skPeaks, skScroll };

class TMMDisplay {
public:
    virtual ~TMMDisplay() = default;
    // Takes the PCM format of the slices to come; a format the display cannot
    // show raises its own exception and changes nothing.
    virtual void SetPCMWaveFormat(const WAVEFORMATEX* format) = 0;
    // Consumes one slice of NumDataBytes bytes starting at data.
    virtual void RefreshPCMData(const void* data) = 0;
    // Clears what is shown.
    virtual void Reset() = 0;
    // Bytes of PCM one RefreshPCMData reads.
    virtual int32_t NumDataBytes() const = 0;
};

}  // namespace velmaro

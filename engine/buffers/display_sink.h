#pragma once
// What the display connector needs of a display it feeds (a level meter, a
// spectrum analyser...). The engine knows no toolkit, so the displays offer
// this interface, directly or through a thin adapter.
//
// Every operation runs on the main thread (the connector's update pass, its
// start, its slot setters); none may block for long.
#include <cstdint>

#include "platform/core/wave_format.h"

namespace velmaro {

class TMMDisplaySink {
public:
    virtual ~TMMDisplaySink() = default;
    // Takes the PCM format of the slices to come (an 18-byte PCM record); a
    // format the display cannot show raises its own exception.
    virtual void SetPCMWaveFormat(const WAVEFORMATEX* format) = 0;
    // Consumes one slice of NumDataBytes bytes starting at data.
    virtual void RefreshPCMData(const void* data) = 0;
    // Clears what is shown.
    virtual void Reset() = 0;
    // Bytes of PCM one RefreshPCMData reads.
    virtual int32_t NumDataBytes() const = 0;
    // How far the connector moves on after handing over a slice: 0 means the
    // slice size. A scrolling oscilloscope or a spectrogram that wants
    // overlapping slices answers less.
    virtual int32_t SliceStep() const { return 0; }
};

}  // namespace velmaro

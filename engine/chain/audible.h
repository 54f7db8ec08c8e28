#pragma once
// What a component that plays its buffers itself (a wave output) tells a
// component downstream (the display connector) about the buffer audible now,
// so that the displays can follow the sound at their own pace instead of the
// pace at which the device hands played buffers back.
#include <cstdint>

namespace velmaro {

enum class TAudible {
    None,    // nothing is playing, or the device cannot say what
    Same,    // still the buffer the caller named
    Copied,  // another buffer: its bytes were copied
};

struct TAudibleCopy {
    uint64_t id = 0;       // of the buffer the caller holds; then of the one copied
    int32_t bytes = 0;     // copied
    int64_t heardUs = 0;   // how long the copied buffer has been audible
};

class IAudibleSource {
public:
    // Any thread but the one that refills the buffers. Copies from the start
    // of the buffer audible now at most cap bytes into dst, unless it is the
    // buffer copy.id names. Never blocks beyond a copy.
    virtual TAudible CopyAudible(void* dst, int32_t cap, TAudibleCopy& copy) = 0;
    // Any thread. Whether the component downstream asks for the audible
    // buffer at its own pace (CopyAudible) instead of taking it as played
    // buffers come back: only then may they come back in long batches.
    virtual void SetAudibleAsked(bool asked) = 0;

protected:
    ~IAudibleSource() = default;
};

}  // namespace velmaro

#pragma once
// What the wave output's two source files share and nobody else needs.
#include "engine/chain/dsp_component.h"
#include "engine/devices/device_common.h"
#include "engine/devices/wave_out.h"
#include "platform/core/dispatcher.h"
#include "platform/core/thread.h"

namespace velmaro {

// Counts the device operations running on the main thread, so work that the
// dispatcher runs while one of them waits (the end of data, a cycle's error)
// is held until the outermost one has finished.
class TMMWaveOut::OpScope {
public:
    explicit OpScope(TMMWaveOut& d) : d_(d) { ++d_.opDepth_; }
    ~OpScope() {
        if (--d_.opDepth_ != 0) return;
        TMMWaveOut* d = &d_;
        d_.RepostForeignErrors();
        if (d_.deferredError_) {
            std::exception_ptr e = std::move(d_.deferredError_);
            d_.deferredError_ = nullptr;
            mainDispatcher().post([d, e] { d->HandleCycleError(e); }, d);
        }
        if (d_.deferredEnd_) {
            d_.deferredEnd_ = false;
            const uint32_t run = d_.run_.load();
            mainDispatcher().post([d, run] { d->EndOfData(run); }, d);
        }
    }
    OpScope(const OpScope&) = delete;
    OpScope& operator=(const OpScope&) = delete;

private:
    TMMWaveOut& d_;
};

}  // namespace velmaro

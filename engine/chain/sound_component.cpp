/*
 * Carries a device operation to the rest of its chain by following the Input and Output links,
 * then applies the base operation to the device itself. The two main passes differ in when they
 * reach the next device downstream: last going forward, first when stopping. Operations travel as
 * pointers to virtual members, so each component's override runs. The next link is read after an
 * operation returns, so an operation must not unlink its component.
 */
#include "engine/chain/sound_component.h"

namespace velmaro {

TMMDSPComponent* TMMCustomSoundComponent::TopPulled(bool& deviceUpstream) const {
    deviceUpstream = false;
    TMMDSPComponent* top = const_cast<TMMCustomSoundComponent*>(this);
    for (TMMDSPComponent* c = GetInput(); c; c = c->GetInput()) {
        if (c->IsSoundDevice()) {
            deviceUpstream = true;
            break;
        }
        top = c;
    }
    return top;
}

TMMDSPComponent* TMMCustomSoundComponent::FindWalkStart(bool& deviceUpstream) const {
    TMMDSPComponent* top = TopPulled(deviceUpstream);
    return deviceUpstream ? const_cast<TMMCustomSoundComponent*>(this) : top;
}

void TMMCustomSoundComponent::ForwardPass(TMMDSPComponent* start, ChainOp op, bool setBufferSize) {
    // Read once: at this point the device is not opened, so this is the size
    // the user set, from which each component aligns its own.
    const int32_t bufferSize = GetBufferSize();
    for (TMMDSPComponent* c = start; c; c = c->GetOutput()) {
        // Must come before the device test below; otherwise a walk starting at this device would
        // end at once and miss everything downstream.
        if (c == this) continue;
        if (setBufferSize) c->SetBufferSize(bufferSize);
        (c->*op)();
        if (c->IsSoundDevice()) break;
    }
}

void TMMCustomSoundComponent::StoppingPass(ChainOp op) {
    // The next device downstream goes first, so it stops pulling before the
    // components it pulls through are stopped.
    for (TMMDSPComponent* c = GetOutput(); c; c = c->GetOutput()) {
        if (c->IsSoundDevice()) {
            (c->*op)();
            break;
        }
    }
    bool upstream = false;
    for (TMMDSPComponent* c = FindWalkStart(upstream); c; c = c->GetOutput()) {
        if (c == this) continue;
        // Ends before the operation, because the loop above has already applied it to that device.
        if (c->IsSoundDevice()) break;
        (c->*op)();
    }
}

void TMMCustomSoundComponent::PulledPass(ChainOp op) {
    bool upstream = false;
    // Starts from TopPulled, not FindWalkStart, so components below another device upstream are
    // covered too. With nothing above, the top is this device and the loop does not run.
    for (TMMDSPComponent* c = TopPulled(upstream); c && c != this; c = c->GetOutput()) (c->*op)();
}

void TMMCustomSoundComponent::Open() {
    bool upstream = false;
    deviceUpstream_ = false;
    TMMDSPComponent* start = FindWalkStart(upstream);
    deviceUpstream_ = upstream;
    ForwardPass(start, &TMMDSPComponent::Open, true);
    // The qualified call bypasses the override, so the walk is not entered again. It comes last:
    // if a component throws while opening, this step is not reached.
    TMMDSPComponent::Open();
}

void TMMCustomSoundComponent::Close() {
    StoppingPass(&TMMDSPComponent::Close);
    TMMDSPComponent::Close();
}

void TMMCustomSoundComponent::Start() {
    bool upstream = false;
    ForwardPass(FindWalkStart(upstream), &TMMDSPComponent::Start);
    TMMDSPComponent::Start();
}

void TMMCustomSoundComponent::Pause() {
    bool upstream = false;
    ForwardPass(FindWalkStart(upstream), &TMMDSPComponent::Pause);
    TMMDSPComponent::Pause();
}

void TMMCustomSoundComponent::Restart() {
    bool upstream = false;
    ForwardPass(FindWalkStart(upstream), &TMMDSPComponent::Restart);
    TMMDSPComponent::Restart();
}

void TMMCustomSoundComponent::Stop() {
    StoppingPass(&TMMDSPComponent::Stop);
    TMMDSPComponent::Stop();
}

void TMMCustomSoundComponent::Reset() {
    bool upstream = false;
    ForwardPass(FindWalkStart(upstream), &TMMDSPComponent::Reset);
    TMMDSPComponent::Reset();
}

void TMMCustomSoundComponent::Looped() {
    bool upstream = false;
    ForwardPass(FindWalkStart(upstream), &TMMDSPComponent::Looped);
    TMMDSPComponent::Looped();
}

}  // namespace velmaro

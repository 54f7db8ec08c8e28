#pragma once
// The base of the two sound devices (wave output and wave input).
//
// A device drives its chain: its Open, Start, Pause, Restart, Stop, Reset,
// Close and Looped are walks that do the same to every other component of its
// chain, and drive along the next device found downstream. A device's own
// device operations (OpenDevice, StartDevice...) call these walks explicitly,
// as TMMCustomSoundComponent::Open() and so on, while the device overrides
// Open/Close/... for the case where it is a member of another device's walk.
//
// Walk order. The start: follow Input links up to the head of the chain; when
// another device is met on the way, the walk starts at this device instead
// (only Open records that, in DeviceUpstream). Forward pass (Open, Start,
// Pause, Restart, Reset, Looped): from the start down the Output links, apply
// the operation to each non-device, pass over this device, apply it to the
// next other device and end there; then the base operation on this device.
// Open sets each treated component's buffer size to this device's first.
// Stopping pass (Stop, Close): first the next device downstream, then the
// forward pass without that device, then the base operation on this device.
// The walks catch nothing: an exception ends the walk where it was raised.
//
// Threads: the walks run on the caller's thread (the main thread; Stop also
// on a device thread ending after an error) and take no lock.
//
// Destruction: C++ runs no override from a base destructor. A device stops
// and closes itself (its own CloseDevice) in its own destructor, before this
// base and TMMDSPComponent unlink it; see dsp_component.h.
#include <cstdint>
#include <string>

#include "engine/chain/dsp_component.h"

namespace velmaro {

// A device number; -1 is the system's default device (the wave mapper).
using TMMDeviceId = int32_t;
inline constexpr TMMDeviceId WAVE_MAPPER = -1;

// Where the device's buffer work runs: the main thread (cmWindow), the driver
// callback (cmCallback) or a thread of the device's own (cmThread).
enum TMMCBMode { cmWindow, cmCallback, cmThread };

class TMMCustomSoundComponent : public TMMDSPComponent {
public:
    TMMCustomSoundComponent() = default;

    bool IsSoundDevice() const override { return true; }

    // Main thread. The devices' published properties read and write through
    // these; a device refuses changes while open (its own error).
    virtual void SetNumBuffers(int32_t value) = 0;
    virtual int32_t GetNumBuffers() const = 0;
    virtual void SetDeviceID(TMMDeviceId value) = 0;
    virtual TMMDeviceId GetDeviceID() const = 0;
    virtual void SetProductName(const std::string& value) = 0;
    virtual std::string GetProductName() const = 0;
    virtual void SetCallBackMode(TMMCBMode value) = 0;
    virtual TMMCBMode GetCallBackMode() const = 0;

    // The walks (see the top of this file).
    void Open() override;
    void Close() override;
    void Start() override;
    void Pause() override;
    void Restart() override;
    void Stop() override;
    void Reset() override;
    void Looped() override;

    // Set by the last Open when another device was found upstream.
    bool DeviceUpstream() const { return deviceUpstream_; }

protected:
    using ChainOp = void (TMMDSPComponent::*)();
    // The highest component this device pulls through: the chain's head, or
    // the one below another device upstream (deviceUpstream then tells so);
    // the device itself when nothing is above it.
    TMMDSPComponent* TopPulled(bool& deviceUpstream) const;
    // Where a walk starts: the top pulled, or the device itself when another
    // device drives the chain above it (deviceUpstream).
    TMMDSPComponent* FindWalkStart(bool& deviceUpstream) const;
    // The forward pass of op from start over the chain (not the device
    // itself); with setBufferSize each treated component first gets the
    // device's buffer size.
    void ForwardPass(TMMDSPComponent* start, ChainOp op, bool setBufferSize = false);
    // The stopping pass of op over the chain (not the device itself).
    void StoppingPass(ChainOp op);
    // op on the components this device pulls through, from the top down: its
    // Input and those above, up to the head or to another device. When
    // another device drives the chain the walks pass over them.
    void PulledPass(ChainOp op);

private:
    bool deviceUpstream_ = false;
};

}  // namespace velmaro

#pragma once
// The system mixer's output volume: the simple mixer element "Master" of the
// default sound card, its volume in percent of its range and its switch (on
// means sounding). Outside changes (another program, the keyboard's volume
// keys) arrive through poll descriptors: the owner watches them on its main
// loop and calls HandleEvents when one is readable, which raises OnChange.
//
// A machine without a card or without "Master" gets the null mixer:
// Available() is false and everything else does nothing. Main thread only.
#include <functional>
#include <memory>
#include <vector>

namespace velmaro {

class TMixer {
public:
    virtual ~TMixer() = default;
    virtual bool Available() const = 0;
    // 0 .. 100.
    virtual int Volume() const = 0;
    virtual void SetVolume(int percent) = 0;
    // The line's mute switch: true when muted.
    virtual bool Muted() const = 0;
    virtual void SetMuted(bool muted) = 0;
    // Descriptors to watch for reading; empty for the null mixer.
    virtual std::vector<int> PollDescriptors() const = 0;
    virtual void HandleEvents() = 0;

    // Raised from HandleEvents when the volume or the switch changed.
    std::function<void()> OnChange;
};

class TNullMixer final : public TMixer {
public:
    bool Available() const override { return false; }
    int Volume() const override { return 0; }
    void SetVolume(int) override {}
    bool Muted() const override { return false; }
    void SetMuted(bool) override {}
    std::vector<int> PollDescriptors() const override { return {}; }
    void HandleEvents() override {}
};

// The default card's "Master" element, or the null mixer when there is none
// (or VELMARO_AUDIO is "null" or "null-fast": a silent machine has no mixer).
std::unique_ptr<TMixer> OpenSystemMixer();

}  // namespace velmaro

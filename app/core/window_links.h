#pragma once
// How the windows around the equalizer window reach each other. The source
// switch of the equalizer window presses the CD player's Stop and moves the
// level meters and the volume to the CD player window, and back to the main
// window; the CD player's Play presses the equalizer window's "CD". Each
// window implements its side; the program wires them at start-up. Main
// thread only.

#include <cstdint>

namespace velmaro {

class TMMDisplaySink;

// Where MasterVolume's input comes from: the file chain or the sound card's
// input (the CD chain). The main window holds it; the equalizer window's
// source switch changes it.
enum class TSourceMode : int32_t { File = 1, Cd = 2 };

// The main window, as the equalizer window sees it.
class IEqlzMainWindow {
public:
    virtual ~IEqlzMainWindow() = default;
    virtual TSourceMode SourceMode() const = 0;
    virtual void SetSourceMode(TSourceMode mode) = 0;
    // Its Stop button: whether it is enabled, and pressing it (stops without
    // advancing to the next entry).
    virtual bool StopEnabled() const = 0;
    virtual void PressStop() = 0;
    // Its level meters, left and right, fed by the connector in file mode.
    virtual TMMDisplaySink* MainLevel1() = 0;
    virtual TMMDisplaySink* MainLevel2() = 0;
    // Its volume wheel, 0 .. 32768.
    virtual int VolumeWheelValue() const = 0;
};

// The CD player window, as the equalizer window sees it.
class ICdPlayerWindow {
public:
    virtual ~ICdPlayerWindow() = default;
    // Its Stop button, pressed in code (stops the disc).
    virtual void PressStop() = 0;
    // Its level meters, left and right, fed by the connector in CD mode.
    virtual TMMDisplaySink* CdLevel1() = 0;
    virtual TMMDisplaySink* CdLevel2() = 0;
    // Its CD volume wheel, 0 .. 32768.
    virtual int CdWheelValue() const = 0;
};

// The equalizer window, as the CD player window sees it.
class IEqualizerWindow {
public:
    virtual ~IEqualizerWindow() = default;
    // The source switch's "CD" and "PL" buttons, pressed in code.
    virtual void PressCd() = 0;
    virtual void PressPl() = 0;
};

}  // namespace velmaro

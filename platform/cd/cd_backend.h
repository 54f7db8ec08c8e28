#pragma once
// What a CD drive can do, as the drive layer asks it: the low-level side of
// platform/cd. A backend blocks while the drive works (a spinning-up disc can
// take seconds), so only the drive layer calls it, from one thread at a time:
// its own poll thread, or the caller's thread in the synchronous mode tests
// use. Addresses are absolute frames from 0:00:00 (75 frames per second, the
// first track of an audio disc usually at 0:02:00 = frame 150).
#include <cstdint>
#include <vector>

namespace velmaro {

inline constexpr uint32_t kCdFramesPerSecond = 75;
inline constexpr uint32_t kCdFramesPerMinute = 60 * kCdFramesPerSecond;

enum class TCdDriveStatus { NoInfo, NoDisc, TrayOpen, NotReady, DiscOk };
enum class TCdAudioStatus { None, Playing, Paused, Completed, Error };

struct TCdToc {
    // Start of each track (index 0 = track 1) and whether it holds audio.
    std::vector<uint32_t> start;
    std::vector<bool> audio;
    uint32_t leadOut = 0;  // first frame after the last track
};

struct TCdSubchannel {
    TCdAudioStatus status = TCdAudioStatus::None;
    uint32_t frame = 0;  // the absolute position while playing or paused
};

class ICdBackend {
public:
    virtual ~ICdBackend() = default;
    // Opening never closes an open tray. False when there is no such drive.
    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual TCdDriveStatus DriveStatus() = 0;
    virtual bool ReadToc(TCdToc& toc) = 0;
    virtual TCdSubchannel Subchannel() = 0;
    // Plays the frames [from, to).
    virtual bool PlayFrames(uint32_t from, uint32_t to) = 0;
    virtual bool Pause() = 0;
    virtual bool Resume() = 0;
    virtual bool Stop() = 0;
    // The handle stays open across both, so the door's closing is seen.
    virtual bool Eject() = 0;
    virtual bool CloseTray() = 0;
};

// A machine without a drive: nothing opens.
class TNoCdBackend final : public ICdBackend {
public:
    bool Open() override { return false; }
    void Close() override {}
    TCdDriveStatus DriveStatus() override { return TCdDriveStatus::NoInfo; }
    bool ReadToc(TCdToc&) override { return false; }
    TCdSubchannel Subchannel() override { return {}; }
    bool PlayFrames(uint32_t, uint32_t) override { return false; }
    bool Pause() override { return false; }
    bool Resume() override { return false; }
    bool Stop() override { return false; }
    bool Eject() override { return false; }
    bool CloseTray() override { return false; }
};

}  // namespace velmaro

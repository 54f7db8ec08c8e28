#pragma once
// What a CD drive can do, as the drive layer asks it: the low-level side of
// platform/cd. A backend blocks while the drive works (a spinning-up disc can
// take seconds), so only the drive layer calls it, from one thread at a time:
// its own poll thread, or the caller's thread in the synchronous mode tests
// use. Addresses are absolute frames from 0:00:00 (75 frames per second, the
// first track of an audio disc usually at 0:02:00 = frame 150).
//
// Opening and the commands answer 0 when the drive did what was asked, else
// the errno it was refused with (EBUSY, EACCES, ENOMEDIUM, ...).
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace velmaro {

inline constexpr uint32_t kCdFramesPerSecond = 75;
inline constexpr uint32_t kCdFramesPerMinute = 60 * kCdFramesPerSecond;

enum class TCdDriveStatus { NoInfo, NoDisc, TrayOpen, NotReady, DiscOk };
enum class TCdAudioStatus { None, Playing, Paused, Completed, Error };
// The commands a drive may refuse.
enum class TCdRequest { Play, Pause, Resume, Stop, Eject, CloseTray };

struct TCdToc {
    // Start of each track (index 0 = track 1) and whether it holds audio.
    std::vector<uint32_t> start;
    std::vector<bool> audio;
    uint32_t leadOut = 0;  // first frame after the last track
    bool operator==(const TCdToc&) const = default;
};

struct TCdSubchannel {
    TCdAudioStatus status = TCdAudioStatus::None;
    uint32_t frame = 0;  // the absolute position while playing or paused
};

class ICdBackend {
public:
    virtual ~ICdBackend() = default;
    // The drive as the user knows it (its device path), for messages.
    virtual std::string Name() const = 0;
    // The group that may open the device, for a refused open; empty when
    // unknown.
    virtual std::string AccessGroup() const { return {}; }
    // Opening never closes an open tray. ENODEV when there is no such drive.
    virtual int Open() = 0;
    virtual void Close() = 0;
    virtual TCdDriveStatus DriveStatus() = 0;
    virtual bool ReadToc(TCdToc& toc) = 0;
    virtual TCdSubchannel Subchannel() = 0;
    // Plays the frames [from, to).
    virtual int PlayFrames(uint32_t from, uint32_t to) = 0;
    virtual int Pause() = 0;
    virtual int Resume() = 0;
    virtual int Stop() = 0;
    // The handle stays open across both, so the door's closing is seen.
    virtual int Eject() = 0;
    virtual int CloseTray() = 0;
};

// A machine without a drive: nothing opens.
class TNoCdBackend final : public ICdBackend {
public:
    std::string Name() const override { return "none"; }
    int Open() override { return ENODEV; }
    void Close() override {}
    TCdDriveStatus DriveStatus() override { return TCdDriveStatus::NoInfo; }
    bool ReadToc(TCdToc&) override { return false; }
    TCdSubchannel Subchannel() override { return {}; }
    int PlayFrames(uint32_t, uint32_t) override { return ENODEV; }
    int Pause() override { return ENODEV; }
    int Resume() override { return ENODEV; }
    int Stop() override { return ENODEV; }
    int Eject() override { return ENODEV; }
    int CloseTray() override { return ENODEV; }
};

}  // namespace velmaro

#pragma once
// A simulated drive for tests and screenshots: a scripted disc and door, and a
// clock that moves the play position (inject a TManualClock to move it by
// hand). The script may change from any thread while the drive layer reads it.
#include <mutex>
#include <optional>

#include "platform/cd/cd_backend.h"
#include "platform/core/clock.h"

namespace velmaro {

class TSimulatedCdBackend final : public ICdBackend {
public:
    // clock: kept by the caller, outlives the backend; nullptr = the process's clock.
    explicit TSimulatedCdBackend(const TClock* clock = nullptr);

    // An audio disc of n tracks, each the given length, the first at 0:02:00.
    static TCdToc AudioDisc(int tracks, uint32_t secondsPerTrack = 200);
    // Tracks starting at the given frames, the disc ending at leadOut.
    static TCdToc Disc(std::vector<uint32_t> starts, uint32_t leadOut, bool firstIsData = false);

    // The script, as a user at the drive would change it.
    void SetPresent(bool present);            // the device node exists
    void InsertDisc(std::optional<TCdToc> disc);  // nullopt: no disc
    void SetTrayOpen(bool open);              // pushing the tray by hand
    bool TrayOpen() const;
    // Commands seen, for tests.
    int PlayCount() const;

    bool Open() override;
    void Close() override;
    TCdDriveStatus DriveStatus() override;
    bool ReadToc(TCdToc& toc) override;
    TCdSubchannel Subchannel() override;
    bool PlayFrames(uint32_t from, uint32_t to) override;
    bool Pause() override;
    bool Resume() override;
    bool Stop() override;
    bool Eject() override;
    bool CloseTray() override;

private:
    uint32_t positionLocked() const;
    bool readyLocked() const { return open_ && disc_ && !trayOpen_; }

    const TClock* clock_;
    mutable std::mutex mutex_;
    bool present_ = true;
    bool open_ = false;
    bool trayOpen_ = false;
    std::optional<TCdToc> disc_;
    TCdAudioStatus status_ = TCdAudioStatus::None;
    uint32_t from_ = 0, to_ = 0, pausedAt_ = 0;
    int64_t startedUs_ = 0;
    int playCount_ = 0;
};

}  // namespace velmaro

#pragma once
// A simulated drive for tests and screenshots: a scripted disc and door, and a
// clock that moves the play position (inject a TManualClock to move it by
// hand). The script may change from any thread while the drive layer reads it.
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "platform/cd/cd_backend.h"
#include "platform/core/clock.h"

namespace velmaro {

class TSimulatedCdBackend final : public ICdBackend {
public:
    // clock: kept by the caller, outlives the backend; nullptr = the process's clock.
    explicit TSimulatedCdBackend(const TClock* clock = nullptr);
    ~TSimulatedCdBackend() override;

    // An audio disc of n tracks, each the given length, the first at 0:02:00.
    static TCdToc AudioDisc(int tracks, uint32_t secondsPerTrack = 200);
    // Tracks starting at the given frames, the disc ending at leadOut.
    static TCdToc Disc(std::vector<uint32_t> starts, uint32_t leadOut, bool firstIsData = false);
    // An enhanced disc: n audio tracks as AudioDisc, then a data session of
    // dataSeconds, its track 11400 frames after the audio's end (the first
    // session's lead-out and the second's lead-in and pregap lie between).
    static TCdToc EnhancedDisc(int tracks, uint32_t secondsPerTrack, uint32_t dataSeconds);

    // The script, as a user at the drive would change it.
    void SetPresent(bool present);            // the device node exists
    // Opening fails with err (EACCES: a node the user may not open, owned by group).
    void SetOpenError(int err, std::string group = {});
    void InsertDisc(std::optional<TCdToc> disc);  // nullopt: no disc
    void SetTrayOpen(bool open);              // pushing the tray by hand
    bool TrayOpen() const;
    // A slot-loading drive: no tray to report; ejecting gives the disc out.
    void SetSlotLoading(bool on);
    // The drive refuses the request with err from now on (0: it obeys again).
    void Refuse(TCdRequest request, int err);
    // The next such request blocks inside the drive until Release(), as a
    // slow eject or spin-up does. WaitHeld waits (at most timeoutMs) until
    // one is blocked there.
    void HoldNext(TCdRequest request);
    bool WaitHeld(int timeoutMs);
    void Release();
    // Runs in the destructor, on whichever thread lets the backend go.
    std::function<void()> OnDestroyed;
    // Commands seen, for tests.
    int PlayCount() const;
    int CommandCount() const;  // every call that reached the drive

    std::string Name() const override { return "simulated drive"; }
    std::string AccessGroup() const override;
    int Open() override;
    void Close() override;
    TCdDriveStatus DriveStatus() override;
    bool ReadToc(TCdToc& toc) override;
    TCdSubchannel Subchannel() override;
    int PlayFrames(uint32_t from, uint32_t to) override;
    int Pause() override;
    int Resume() override;
    int Stop() override;
    int Eject() override;
    int CloseTray() override;

private:
    uint32_t positionLocked() const;
    bool readyLocked() const { return open_ && disc_ && !trayOpen_; }
    // Counts the call, blocks while it is held and answers a refusal.
    int enter(std::optional<TCdRequest> request);

    const TClock* clock_;
    mutable std::mutex mutex_;
    bool present_ = true;
    int openError_ = 0;
    std::string group_;
    bool open_ = false;
    bool trayOpen_ = false;
    bool slotLoading_ = false;
    std::optional<TCdToc> disc_;
    std::map<TCdRequest, int> refusals_;
    TCdAudioStatus status_ = TCdAudioStatus::None;
    uint32_t from_ = 0, to_ = 0, pausedAt_ = 0;
    int64_t startedUs_ = 0;
    int playCount_ = 0;
    int commandCount_ = 0;

    std::condition_variable gateCv_;
    std::optional<TCdRequest> hold_;
    bool held_ = false;
};

}  // namespace velmaro

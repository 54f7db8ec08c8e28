/*
 * Imitates a drive in memory, with the playing position worked out from a clock instead of
 * advanced by a thread. One mutex guards the state, because the setters may run on a different
 * thread from the drive calls. Queries and commands other than Open and Close first pass through
 * enter(), which counts them and can hold or refuse a command, and then lock again to act on the
 * state as it is by then. HoldNext, WaitHeld and Release, in that order, freeze a command midway.
 */
#include "platform/cd/cd_simulated.h"

#include <algorithm>
#include <chrono>

namespace velmaro {

// The clock is kept by pointer, so one passed in must outlive the backend.
TSimulatedCdBackend::TSimulatedCdBackend(const TClock* clock) : clock_(clock ? clock : &currentClock()) {}

TSimulatedCdBackend::~TSimulatedCdBackend() {
    if (OnDestroyed) OnDestroyed();
}

// The first track starts at two seconds, and f ends up as the lead-out: 3 tracks of 10 seconds
// start at 150, 900 and 1650, with the lead-out at 2400.
TCdToc TSimulatedCdBackend::AudioDisc(int tracks, uint32_t secondsPerTrack) {
    std::vector<uint32_t> starts;
    uint32_t f = 2 * kCdFramesPerSecond;
    for (int t = 0; t < tracks; ++t, f += secondsPerTrack * kCdFramesPerSecond) starts.push_back(f);
    return Disc(std::move(starts), f);
}

TCdToc TSimulatedCdBackend::Disc(std::vector<uint32_t> starts, uint32_t leadOut, bool firstIsData) {
    TCdToc toc;
    // Sized before starts is moved away, which would leave nothing to count.
    toc.audio.assign(starts.size(), true);
    if (firstIsData && !toc.audio.empty()) toc.audio[0] = false;
    toc.start = std::move(starts);
    toc.leadOut = leadOut;
    return toc;
}

// Appends a data track after the audio and moves the lead-out behind it. With 2 tracks of 10
// seconds the audio ends at 1650, data starts at 13050, and 20 seconds of it put the lead-out at
// 14550.
TCdToc TSimulatedCdBackend::EnhancedDisc(int tracks, uint32_t secondsPerTrack, uint32_t dataSeconds) {
    TCdToc toc = AudioDisc(tracks, secondsPerTrack);
    const uint32_t data = toc.leadOut + 11400;
    toc.start.push_back(data);
    toc.audio.push_back(false);
    toc.leadOut = data + dataSeconds * kCdFramesPerSecond;
    return toc;
}

void TSimulatedCdBackend::SetPresent(bool present) {
    std::lock_guard lk(mutex_);
    present_ = present;
}

void TSimulatedCdBackend::SetOpenError(int err, std::string group) {
    std::lock_guard lk(mutex_);
    openError_ = err;
    group_ = std::move(group);
}

std::string TSimulatedCdBackend::AccessGroup() const {
    std::lock_guard lk(mutex_);
    return group_;
}

// An empty optional takes the disc out. Either way playback ends, while the tray stays as it was.
void TSimulatedCdBackend::InsertDisc(std::optional<TCdToc> disc) {
    std::lock_guard lk(mutex_);
    disc_ = std::move(disc);
    status_ = TCdAudioStatus::None;
}

void TSimulatedCdBackend::SetTrayOpen(bool open) {
    std::lock_guard lk(mutex_);
    trayOpen_ = open;
    if (open) status_ = TCdAudioStatus::None;
}

bool TSimulatedCdBackend::TrayOpen() const {
    std::lock_guard lk(mutex_);
    return trayOpen_;
}

void TSimulatedCdBackend::SetSlotLoading(bool on) {
    std::lock_guard lk(mutex_);
    slotLoading_ = on;
}

// Stays in force for each later request of this kind; an err of 0 lets them through again.
void TSimulatedCdBackend::Refuse(TCdRequest request, int err) {
    std::lock_guard lk(mutex_);
    refusals_[request] = err;
}

// Must be set before the command arrives. There is one slot, so a second call replaces the first.
void TSimulatedCdBackend::HoldNext(TCdRequest request) {
    std::lock_guard lk(mutex_);
    hold_ = request;
}

// Returns at once if a command is already held, and false if none was within the timeout.
bool TSimulatedCdBackend::WaitHeld(int timeoutMs) {
    std::unique_lock lk(mutex_);
    return gateCv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [this] { return held_; });
}

void TSimulatedCdBackend::Release() {
    // Notified under the lock: the released command may end with the
    // backend's destruction.
    std::lock_guard lk(mutex_);
    hold_.reset();
    held_ = false;
    gateCv_.notify_all();
}

int TSimulatedCdBackend::PlayCount() const {
    std::lock_guard lk(mutex_);
    return playCount_;
}

int TSimulatedCdBackend::CommandCount() const {
    std::lock_guard lk(mutex_);
    return commandCount_;
}

// Returns 0 to go on, or the errno to refuse with. Call it without the mutex, which it takes
// itself and has released on return.
int TSimulatedCdBackend::enter(std::optional<TCdRequest> request) {
    std::unique_lock lk(mutex_);
    ++commandCount_;
    // Testing request first matters: two empty optionals compare equal, so a plain query would
    // otherwise be held whenever no hold is set.
    if (request && hold_ == request) {
        held_ = true;
        gateCv_.notify_all();
        // Waiting gives up the mutex, so the state and the refusals can be changed while the
        // command is held; the refusal is looked up afterwards.
        gateCv_.wait(lk, [this] { return !held_; });
    }
    if (!request) return 0;
    const auto r = refusals_.find(*request);
    return r == refusals_.end() ? 0 : r->second;
}

int TSimulatedCdBackend::Open() {
    std::lock_guard lk(mutex_);
    if (!present_) return ENODEV;
    if (openError_ != 0) return openError_;
    open_ = true;
    return 0;
}

void TSimulatedCdBackend::Close() {
    std::lock_guard lk(mutex_);
    open_ = false;
}

TCdDriveStatus TSimulatedCdBackend::DriveStatus() {
    enter(std::nullopt);
    std::lock_guard lk(mutex_);
    if (!open_) return TCdDriveStatus::NoInfo;
    // An open tray hides the disc lying in it.
    if (trayOpen_) return TCdDriveStatus::TrayOpen;
    return disc_ ? TCdDriveStatus::DiscOk : TCdDriveStatus::NoDisc;
}

bool TSimulatedCdBackend::ReadToc(TCdToc& toc) {
    enter(std::nullopt);
    std::lock_guard lk(mutex_);
    if (!readyLocked() || disc_->start.empty()) return false;
    toc = *disc_;
    return true;
}

// Needs the mutex held. Started at frame 150, after 2.5 seconds it gives 150 + 187 = 337, the half
// frame dropped. A clock that steps back counts as no time passed, and the result stops at to_.
uint32_t TSimulatedCdBackend::positionLocked() const {
    if (status_ == TCdAudioStatus::Paused) return pausedAt_;
    const int64_t us = std::max<int64_t>(0, clock_->NowMicroseconds() - startedUs_);
    return uint32_t(std::min<int64_t>(to_, from_ + us * kCdFramesPerSecond / 1000000));
}

TCdSubchannel TSimulatedCdBackend::Subchannel() {
    enter(std::nullopt);
    std::lock_guard lk(mutex_);
    TCdSubchannel r;
    if (!readyLocked()) return r;
    // The end of play is noticed only here, when somebody asks; until then status_ stays Playing.
    if (status_ == TCdAudioStatus::Playing && positionLocked() >= to_) {
        status_ = TCdAudioStatus::Completed;
        pausedAt_ = to_;
    }
    r.status = status_;
    r.frame = status_ == TCdAudioStatus::Playing ? positionLocked() : pausedAt_;
    return r;
}

int TSimulatedCdBackend::PlayFrames(uint32_t from, uint32_t to) {
    if (const int err = enter(TCdRequest::Play)) return err;
    std::lock_guard lk(mutex_);
    if (!readyLocked()) return ENOMEDIUM;
    if (to <= from) return EINVAL;
    from_ = from;
    // A range past the disc is cut: with the lead-out at 2400, a to of 3000 ends at 2400.
    to_ = std::min(to, disc_->leadOut);
    startedUs_ = clock_->NowMicroseconds();
    status_ = TCdAudioStatus::Playing;
    ++playCount_;
    return 0;
}

int TSimulatedCdBackend::Pause() {
    if (const int err = enter(TCdRequest::Pause)) return err;
    std::lock_guard lk(mutex_);
    if (!readyLocked() || status_ != TCdAudioStatus::Playing) return EINVAL;
    // Taken before the status changes, since positionLocked() answers the old pausedAt_ once
    // paused.
    pausedAt_ = positionLocked();
    status_ = TCdAudioStatus::Paused;
    return 0;
}

int TSimulatedCdBackend::Resume() {
    if (const int err = enter(TCdRequest::Resume)) return err;
    std::lock_guard lk(mutex_);
    if (!readyLocked() || status_ != TCdAudioStatus::Paused) return EINVAL;
    // Starts a new stretch from the pause point, so the paused time does not count as played; to_
    // keeps the original end.
    from_ = pausedAt_;
    startedUs_ = clock_->NowMicroseconds();
    status_ = TCdAudioStatus::Playing;
    return 0;
}

int TSimulatedCdBackend::Stop() {
    if (const int err = enter(TCdRequest::Stop)) return err;
    std::lock_guard lk(mutex_);
    if (!open_) return EBADF;
    status_ = TCdAudioStatus::None;
    return 0;
}

int TSimulatedCdBackend::Eject() {
    if (const int err = enter(TCdRequest::Eject)) return err;
    std::lock_guard lk(mutex_);
    if (!open_) return EBADF;
    // A slot drive has no tray to open, so the disc itself goes; otherwise it stays in the tray
    // and is back after CloseTray.
    if (slotLoading_) {
        disc_.reset();
    } else {
        trayOpen_ = true;
    }
    status_ = TCdAudioStatus::None;
    return 0;
}

int TSimulatedCdBackend::CloseTray() {
    if (const int err = enter(TCdRequest::CloseTray)) return err;
    std::lock_guard lk(mutex_);
    if (!open_) return EBADF;
    trayOpen_ = false;
    return 0;
}

}  // namespace velmaro

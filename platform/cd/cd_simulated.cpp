#include "platform/cd/cd_simulated.h"

#include <algorithm>

namespace velmaro {

TSimulatedCdBackend::TSimulatedCdBackend(const TClock* clock) : clock_(clock ? clock : &currentClock()) {}

TCdToc TSimulatedCdBackend::AudioDisc(int tracks, uint32_t secondsPerTrack) {
    std::vector<uint32_t> starts;
    uint32_t f = 2 * kCdFramesPerSecond;
    for (int t = 0; t < tracks; ++t, f += secondsPerTrack * kCdFramesPerSecond) starts.push_back(f);
    return Disc(std::move(starts), f);
}

TCdToc TSimulatedCdBackend::Disc(std::vector<uint32_t> starts, uint32_t leadOut, bool firstIsData) {
    TCdToc toc;
    toc.audio.assign(starts.size(), true);
    if (firstIsData && !toc.audio.empty()) toc.audio[0] = false;
    toc.start = std::move(starts);
    toc.leadOut = leadOut;
    return toc;
}

void TSimulatedCdBackend::SetPresent(bool present) {
    std::lock_guard lk(mutex_);
    present_ = present;
}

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

int TSimulatedCdBackend::PlayCount() const {
    std::lock_guard lk(mutex_);
    return playCount_;
}

bool TSimulatedCdBackend::Open() {
    std::lock_guard lk(mutex_);
    open_ = present_;
    return open_;
}

void TSimulatedCdBackend::Close() {
    std::lock_guard lk(mutex_);
    open_ = false;
}

TCdDriveStatus TSimulatedCdBackend::DriveStatus() {
    std::lock_guard lk(mutex_);
    if (!open_) return TCdDriveStatus::NoInfo;
    if (trayOpen_) return TCdDriveStatus::TrayOpen;
    return disc_ ? TCdDriveStatus::DiscOk : TCdDriveStatus::NoDisc;
}

bool TSimulatedCdBackend::ReadToc(TCdToc& toc) {
    std::lock_guard lk(mutex_);
    if (!readyLocked() || disc_->start.empty()) return false;
    toc = *disc_;
    return true;
}

uint32_t TSimulatedCdBackend::positionLocked() const {
    if (status_ == TCdAudioStatus::Paused) return pausedAt_;
    const int64_t us = std::max<int64_t>(0, clock_->NowMicroseconds() - startedUs_);
    return uint32_t(std::min<int64_t>(to_, from_ + us * kCdFramesPerSecond / 1000000));
}

TCdSubchannel TSimulatedCdBackend::Subchannel() {
    std::lock_guard lk(mutex_);
    TCdSubchannel r;
    if (!readyLocked()) return r;
    if (status_ == TCdAudioStatus::Playing && positionLocked() >= to_) {
        status_ = TCdAudioStatus::Completed;
        pausedAt_ = to_;
    }
    r.status = status_;
    r.frame = status_ == TCdAudioStatus::Playing ? positionLocked() : pausedAt_;
    return r;
}

bool TSimulatedCdBackend::PlayFrames(uint32_t from, uint32_t to) {
    std::lock_guard lk(mutex_);
    if (!readyLocked() || to <= from) return false;
    from_ = from;
    to_ = std::min(to, disc_->leadOut);
    startedUs_ = clock_->NowMicroseconds();
    status_ = TCdAudioStatus::Playing;
    ++playCount_;
    return true;
}

bool TSimulatedCdBackend::Pause() {
    std::lock_guard lk(mutex_);
    if (!readyLocked() || status_ != TCdAudioStatus::Playing) return false;
    pausedAt_ = positionLocked();
    status_ = TCdAudioStatus::Paused;
    return true;
}

bool TSimulatedCdBackend::Resume() {
    std::lock_guard lk(mutex_);
    if (!readyLocked() || status_ != TCdAudioStatus::Paused) return false;
    from_ = pausedAt_;
    startedUs_ = clock_->NowMicroseconds();
    status_ = TCdAudioStatus::Playing;
    return true;
}

bool TSimulatedCdBackend::Stop() {
    std::lock_guard lk(mutex_);
    if (!open_) return false;
    status_ = TCdAudioStatus::None;
    return true;
}

bool TSimulatedCdBackend::Eject() {
    std::lock_guard lk(mutex_);
    if (!open_) return false;
    trayOpen_ = true;
    status_ = TCdAudioStatus::None;
    return true;
}

bool TSimulatedCdBackend::CloseTray() {
    std::lock_guard lk(mutex_);
    if (!open_) return false;
    trayOpen_ = false;
    return true;
}

}  // namespace velmaro

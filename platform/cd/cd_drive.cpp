#include "platform/cd/cd_drive.h"

#include <chrono>

namespace velmaro {

TCdDrive::TCdDrive(std::unique_ptr<ICdBackend> backend, bool ownThread, int pollMs)
    : backend_(backend ? std::move(backend) : std::make_unique<TNoCdBackend>()),
      ownThread_(ownThread),
      pollMs_(pollMs > 0 ? pollMs : 250) {}

TCdDrive::~TCdDrive() {
    {
        std::lock_guard lk(stateMutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (backendOpen_) backend_->Close();
}

bool TCdDrive::Open() {
    if (!backendOpen_) {
        // O_NONBLOCK opening returns at once, so it may run here; everything
        // after it that can wait for the disc runs on the poll thread.
        if (!backend_->Open()) return false;
        backendOpen_ = true;
        if (ownThread_) thread_ = std::thread([this] { threadMain(); });
    }
    open_ = true;
    submit({TCmd::Reread});
    return true;
}

void TCdDrive::Close() { open_ = false; }

bool TCdDrive::IsOpen() const { return open_; }

void TCdDrive::Refresh() {
    if (ownThread_ || !backendOpen_) return;
    readDrive(work_, false);
    std::lock_guard lk(stateMutex_);
    published_ = work_;
}

void TCdDrive::submit(TCommand c) {
    if (!backendOpen_) return;
    if (ownThread_) {
        {
            std::lock_guard lk(stateMutex_);
            queue_.push_back(c);
            ++submitted_;
        }
        wake_.notify_all();
        return;
    }
    execute(work_, c);
    readDrive(work_, c.cmd == TCmd::Reread);
    std::lock_guard lk(stateMutex_);
    published_ = work_;
}

void TCdDrive::threadMain() {
    std::unique_lock lk(stateMutex_);
    while (!quit_) {
        wake_.wait_for(lk, std::chrono::milliseconds(pollMs_), [this] { return quit_ || !queue_.empty(); });
        if (quit_) break;
        std::deque<TCommand> cmds;
        cmds.swap(queue_);
        lk.unlock();
        bool reread = false;
        for (const TCommand& c : cmds) {
            execute(work_, c);
            reread = reread || c.cmd == TCmd::Reread;
        }
        readDrive(work_, reread);
        lk.lock();
        published_ = work_;
        done_ += cmds.size();
        ++generation_;
        publishedCv_.notify_all();
    }
}

bool TCdDrive::WaitIdle(int timeoutMs) {
    if (!ownThread_ || !thread_.joinable()) return true;
    std::unique_lock lk(stateMutex_);
    const uint64_t target = submitted_;
    // One whole pass after the call: a pass already running may have read
    // the drive before the last command.
    const uint64_t generation = generation_ + 2;
    wake_.notify_all();
    return publishedCv_.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                                 [&] { return quit_ || (done_ >= target && generation_ >= generation); });
}

TCdDrive::TState TCdDrive::snapshot() const {
    std::lock_guard lk(stateMutex_);
    return published_;
}

bool TCdDrive::ready(const TState& s) {
    return s.drive == TCdDriveStatus::DiscOk && s.tocValid && !s.toc.start.empty();
}

int TCdDrive::trackAt(const TState& s, uint32_t frame) {
    int t = 1;
    for (size_t i = 1; i < s.toc.start.size(); ++i) {
        if (s.toc.start[i] <= frame) t = int(i) + 1;
    }
    return t;
}

void TCdDrive::execute(TState& s, const TCommand& c) {
    ICdBackend& b = *backend_;
    const bool ok = ready(s);
    const uint32_t end = s.toc.leadOut;
    auto playFrom = [&](uint32_t f) {
        if (b.PlayFrames(f, end)) {
            s.audio = TCdAudioStatus::Playing;
            s.frame = f;
        }
    };
    switch (c.cmd) {
        case TCmd::Reread: break;
        case TCmd::StartPos: s.startPos = c.arg; break;
        case TCmd::Play:
            if (!ok) break;
            if (s.startPos) {
                playFrom(*s.startPos);
                s.startPos.reset();
            } else if (s.audio == TCdAudioStatus::Paused) {
                if (b.Resume()) s.audio = TCdAudioStatus::Playing;
            } else if (s.audio != TCdAudioStatus::Playing) {
                playFrom(s.frame);
            }
            break;
        case TCmd::Pause:
            if (!ok) break;
            if (s.audio == TCdAudioStatus::Playing) {
                if (b.Pause()) s.audio = TCdAudioStatus::Paused;
            } else if (s.audio == TCdAudioStatus::Paused) {
                if (s.startPos) {
                    playFrom(*s.startPos);
                    s.startPos.reset();
                } else if (b.Resume()) {
                    s.audio = TCdAudioStatus::Playing;
                }
            }
            break;
        case TCmd::Stop:
            b.Stop();
            s.audio = TCdAudioStatus::None;
            break;
        case TCmd::Next:
        case TCmd::Previous: {
            if (!ok) break;
            const int n = int(s.toc.start.size());
            int t = trackAt(s, s.frame);
            if (c.cmd == TCmd::Next) {
                if (t >= n) break;
                ++t;
            } else if (s.frame < s.toc.start[t - 1] + kCdFramesPerSecond && t > 1) {
                // Within the first second of a track, Previous goes one back;
                // later it returns to the track's start.
                --t;
            }
            const uint32_t f = s.toc.start[t - 1];
            if (s.audio == TCdAudioStatus::Playing) {
                playFrom(f);
            } else {
                if (s.audio == TCdAudioStatus::Paused) b.Stop();
                s.audio = TCdAudioStatus::None;
                s.frame = f;
            }
            break;
        }
        case TCmd::Eject:
            if (s.audio != TCdAudioStatus::None) b.Stop();
            s.audio = TCdAudioStatus::None;
            b.Eject();
            break;
        case TCmd::CloseTray: b.CloseTray(); break;
    }
}

void TCdDrive::readDrive(TState& s, bool rereadToc) {
    ICdBackend& b = *backend_;
    const TCdDriveStatus was = s.drive;
    s.drive = b.DriveStatus();
    if (s.drive != TCdDriveStatus::DiscOk) {
        s.tocValid = false;
        s.audio = TCdAudioStatus::None;
        s.startPos.reset();
        return;
    }
    if (rereadToc || was != TCdDriveStatus::DiscOk || !s.tocValid) {
        s.tocValid = b.ReadToc(s.toc) && !s.toc.start.empty();
        s.audio = TCdAudioStatus::None;
        s.frame = s.tocValid ? s.toc.start[0] : 0;
    }
    if (!s.tocValid) return;
    const TCdSubchannel sc = b.Subchannel();
    switch (sc.status) {
        case TCdAudioStatus::Playing:
        case TCdAudioStatus::Paused:
            s.audio = sc.status;
            s.frame = sc.frame;
            break;
        case TCdAudioStatus::Completed:
        case TCdAudioStatus::Error:
            // The disc ran out: the next Play starts it from the top.
            if (s.audio != TCdAudioStatus::None) s.frame = s.toc.start[0];
            s.audio = TCdAudioStatus::None;
            break;
        case TCdAudioStatus::None:
            // Stopped: the drive forgets where it was; the layer remembers
            // where the next Play starts.
            s.audio = TCdAudioStatus::None;
            break;
    }
}

TMPModes TCdDrive::Mode() const {
    if (!open_) return mpNotReady;
    const TState s = snapshot();
    if (s.drive == TCdDriveStatus::TrayOpen) return mpOpen;
    if (!ready(s)) return mpNotReady;
    switch (s.audio) {
        case TCdAudioStatus::Playing: return mpPlaying;
        case TCdAudioStatus::Paused: return mpPaused;
        default: return mpStopped;
    }
}

int TCdDrive::Tracks() const {
    if (!open_) return 0;
    const TState s = snapshot();
    return ready(s) ? int(s.toc.start.size()) : 0;
}

bool TCdDrive::MediaPresent() const {
    if (!open_) return false;
    return ready(snapshot());
}

bool TCdDrive::TrackIsAudio(int track) const {
    const TState s = snapshot();
    return open_ && ready(s) && track >= 1 && track <= int(s.toc.audio.size()) && s.toc.audio[track - 1];
}

uint32_t TCdDrive::TrackPosition(int track) const {
    const TState s = snapshot();
    if (!open_ || !ready(s) || track < 1 || track > int(s.toc.start.size())) return 0;
    return FramesToMSF(s.toc.start[track - 1]);
}

uint32_t TCdDrive::TrackLength(int track) const {
    const TState s = snapshot();
    const int n = int(s.toc.start.size());
    if (!open_ || !ready(s) || track < 1 || track > n) return 0;
    const uint32_t end = track < n ? s.toc.start[track] : s.toc.leadOut;
    return FramesToMSF(end > s.toc.start[track - 1] ? end - s.toc.start[track - 1] : 0);
}

uint32_t TCdDrive::Length() const {
    const TState s = snapshot();
    if (!open_ || !ready(s) || s.toc.leadOut < s.toc.start[0]) return 0;
    return FramesToMSF(s.toc.leadOut - s.toc.start[0]);
}

uint32_t TCdDrive::Position() const {
    const TState s = snapshot();
    if (!open_ || !ready(s)) return 0;
    const int t = trackAt(s, s.frame);
    const uint32_t start = s.toc.start[t - 1];
    const uint32_t rel = s.frame > start ? s.frame - start : 0;
    return MciMakeTMSF(t, rel / kCdFramesPerMinute, rel / kCdFramesPerSecond % 60, rel % kCdFramesPerSecond);
}

void TCdDrive::SetStartPos(uint32_t tmsf) {
    const TState s = snapshot();
    if (!ready(s)) return;
    const int n = int(s.toc.start.size());
    int t = MciTMSFTrack(tmsf);
    if (t < 1) t = 1;
    if (t > n) t = n;
    uint32_t f = s.toc.start[t - 1] + MciTMSFMinute(tmsf) * kCdFramesPerMinute +
                 MciTMSFSecond(tmsf) * kCdFramesPerSecond + MciTMSFFrame(tmsf);
    if (f >= s.toc.leadOut) f = s.toc.leadOut > 0 ? s.toc.leadOut - 1 : 0;
    submit({TCmd::StartPos, f});
}

void TCdDrive::Play() { submit({TCmd::Play}); }
void TCdDrive::Pause() { submit({TCmd::Pause}); }
void TCdDrive::Stop() { submit({TCmd::Stop}); }
void TCdDrive::Next() { submit({TCmd::Next}); }
void TCdDrive::Previous() { submit({TCmd::Previous}); }
void TCdDrive::OpenDoor() { submit({TCmd::Eject}); }
void TCdDrive::CloseDoor() { submit({TCmd::CloseTray}); }

}  // namespace velmaro

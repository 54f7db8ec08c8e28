#include "platform/cd/cd_drive.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace velmaro {
namespace {

// On an enhanced disc a data session follows the audio: between the audio's
// end and the data track lie the first session's lead-out (6750 frames), the
// second's lead-in (4500) and the data track's pregap (150).
constexpr uint32_t kSessionGap = 11400;

}  // namespace

// What the drive's thread works with. It lives as long as the drive object or
// the thread, whichever is longer: a thread left inside a slow command at
// destruction still finds it.
struct TCdDrive::TEngine {
    TEngine(std::unique_ptr<ICdBackend> b, int poll) : backend(std::move(b)), pollMs(poll) {}
    ~TEngine() {
        if (backendOpen) backend->Close();
    }

    void threadMain();
    // The backend's side: the poll thread, or the caller without one.
    void runBatch(TState& s, const std::deque<TCommand>& cmds, std::vector<TCdFailure>& failed);
    void execute(TState& s, const TCommand& c, std::vector<TCdFailure>& failed, bool& fresh);
    void readDrive(TState& s, bool rereadToc);
    void publish(const TState& s, std::vector<TCdFailure>& failed, size_t commands);

    std::unique_ptr<ICdBackend> backend;
    const int pollMs;
    // Set before the thread starts; then read only by the destructor.
    bool backendOpen = false;

    std::mutex m;
    std::condition_variable wake, publishedCv;
    uint64_t submitted = 0, done = 0, generation = 0;
    int kicks = 0;
    TState published;
    std::deque<TCommand> queue;
    std::vector<TCdFailure> failures;
    bool quit = false;
    bool busy = false;  // the thread is at the backend
    TState work;        // the poll thread's own copy (or the caller's without one)
};

TCdDrive::TCdDrive(std::unique_ptr<ICdBackend> backend, bool ownThread, int pollMs)
    : e_(std::make_shared<TEngine>(backend ? std::move(backend) : std::make_unique<TNoCdBackend>(),
                                   pollMs > 0 ? pollMs : 250)),
      ownThread_(ownThread),
      name_(e_->backend->Name()) {}

TCdDrive::~TCdDrive() {
    if (!thread_.joinable()) return;
    bool busy;
    {
        std::lock_guard lk(e_->m);
        e_->quit = true;
        busy = e_->busy;
    }
    e_->wake.notify_all();
    // An idle thread ends at once; one at the drive may stay there for
    // seconds, and the program's end must not wait for it.
    if (busy) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

bool TCdDrive::Open() {
    if (!e_->backendOpen) {
        // O_NONBLOCK opening returns at once, so it may run here; everything
        // after it that can wait for the disc runs on the poll thread.
        openError_ = e_->backend->Open();
        if (openError_ != 0) return false;
        e_->backendOpen = true;
        e_->work.polling = polling_;
        if (ownThread_) thread_ = std::thread([e = e_] { e->threadMain(); });
    }
    open_ = true;
    submit({TCmd::Reread});
    return true;
}

std::string TCdDrive::AccessGroup() const { return e_->backend->AccessGroup(); }

void TCdDrive::Close() { open_ = false; }

bool TCdDrive::IsOpen() const { return open_; }

void TCdDrive::SetPolling(bool on) {
    if (on == polling_) return;
    polling_ = on;
    if (!e_->backendOpen) e_->work.polling = on;
    submit({TCmd::Polling, on ? 1u : 0u});
}

void TCdDrive::Refresh() {
    if (ownThread_ || !e_->backendOpen) return;
    if (e_->work.polling) e_->readDrive(e_->work, false);
    std::vector<TCdFailure> none;
    e_->publish(e_->work, none, 0);
}

uint64_t TCdDrive::submit(TCommand c) {
    if (!e_->backendOpen) return 0;
    TEngine& e = *e_;
    {
        std::lock_guard lk(e.m);
        c.ticket = ++e.submitted;
        if (ownThread_) e.queue.push_back(c);
    }
    if (ownThread_) {
        e.wake.notify_all();
    } else {
        std::vector<TCdFailure> failed;
        e.runBatch(e.work, {c}, failed);
        e.publish(e.work, failed, 1);
    }
    return c.ticket;
}

void TCdDrive::TEngine::publish(const TState& s, std::vector<TCdFailure>& failed, size_t commands) {
    std::lock_guard lk(m);
    published = s;
    failures.insert(failures.end(), failed.begin(), failed.end());
    done += commands;
    ++generation;
    publishedCv.notify_all();
}

void TCdDrive::TEngine::threadMain() {
    std::unique_lock lk(m);
    while (!quit) {
        const auto due = [this] { return quit || !queue.empty() || kicks > 0; };
        // Not polling, the thread wakes only for commands.
        if (work.polling) {
            wake.wait_for(lk, std::chrono::milliseconds(pollMs), due);
        } else {
            wake.wait(lk, due);
        }
        if (quit) break;
        std::deque<TCommand> cmds;
        cmds.swap(queue);
        kicks = 0;
        busy = true;
        lk.unlock();
        std::vector<TCdFailure> failed;
        runBatch(work, cmds, failed);
        lk.lock();
        busy = false;
        published = work;
        failures.insert(failures.end(), failed.begin(), failed.end());
        done += cmds.size();
        ++generation;
        publishedCv.notify_all();
    }
}

bool TCdDrive::WaitIdle(int timeoutMs) {
    if (!ownThread_ || !thread_.joinable()) return true;
    std::unique_lock lk(e_->m);
    const uint64_t target = e_->submitted;
    // One whole pass after the call: a pass already running may have read
    // the drive before the last command.
    const uint64_t generation = e_->generation + 2;
    ++e_->kicks;
    e_->wake.notify_all();
    return e_->publishedCv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
        if (e_->quit || (e_->done >= target && e_->generation >= generation)) return true;
        if (e_->kicks == 0) {
            ++e_->kicks;
            e_->wake.notify_all();
        }
        return false;
    });
}

bool TCdDrive::Finished(uint64_t ticket) const {
    std::lock_guard lk(e_->m);
    return e_->done >= ticket;
}

std::vector<TCdFailure> TCdDrive::TakeFailures() {
    std::lock_guard lk(e_->m);
    return std::exchange(e_->failures, {});
}

TCdDrive::TState TCdDrive::snapshot() const {
    std::lock_guard lk(e_->m);
    return e_->published;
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

int TCdDrive::lastAudio(const TState& s) {
    for (size_t i = s.toc.audio.size(); i > 0; --i) {
        if (s.toc.audio[i - 1]) return int(i);
    }
    return 0;
}

uint32_t TCdDrive::audioEnd(const TState& s) {
    const int last = lastAudio(s);
    if (last == 0 || last >= int(s.toc.start.size())) return s.toc.leadOut;
    const uint32_t next = s.toc.start[size_t(last)];
    return next >= s.toc.start[size_t(last - 1)] + kSessionGap ? next - kSessionGap : next;
}

void TCdDrive::TEngine::runBatch(TState& s, const std::deque<TCommand>& cmds, std::vector<TCdFailure>& failed) {
    // A command that reads the drive itself leaves nothing to read after it.
    bool fresh = false;
    for (const TCommand& c : cmds) execute(s, c, failed, fresh);
    if (s.polling && !fresh) readDrive(s, false);
}

void TCdDrive::TEngine::execute(TState& s, const TCommand& c, std::vector<TCdFailure>& failed, bool& fresh) {
    ICdBackend& b = *backend;
    const bool ok = ready(s);
    const uint32_t end = audioEnd(s);
    const auto refused = [&](TCdRequest r, int err) {
        if (err != 0) failed.push_back({c.ticket, r, err});
        return err != 0;
    };
    const auto playFrom = [&](uint32_t f) {
        if (!refused(TCdRequest::Play, f < end ? b.PlayFrames(f, end) : EINVAL)) {
            s.audio = TCdAudioStatus::Playing;
            s.frame = f;
        }
    };
    const auto resume = [&] {
        if (!refused(TCdRequest::Resume, b.Resume())) s.audio = TCdAudioStatus::Playing;
    };
    if (c.cmd != TCmd::StartPos) fresh = false;
    switch (c.cmd) {
        case TCmd::Reread:
            if (s.polling) {
                readDrive(s, true);
                fresh = true;
            }
            break;
        case TCmd::Polling:
            if (c.arg != 0) {
                s.polling = true;
                readDrive(s, true);
                fresh = true;
            } else {
                // Nothing watches the disc now: what it held is unknown.
                const uint32_t serial = s.discSerial;
                s = TState{};
                s.discSerial = serial;
                s.polling = false;
            }
            break;
        case TCmd::StartPos: s.startPos = c.arg; break;
        case TCmd::Play:
            if (!ok) {
                refused(TCdRequest::Play, ENOMEDIUM);
            } else if (s.startPos) {
                playFrom(*s.startPos);
                s.startPos.reset();
            } else if (s.audio == TCdAudioStatus::Paused) {
                resume();
            } else if (s.audio != TCdAudioStatus::Playing) {
                playFrom(s.frame);
            }
            break;
        case TCmd::Pause:
            if (!ok) {
                refused(TCdRequest::Pause, ENOMEDIUM);
            } else if (s.audio == TCdAudioStatus::Playing) {
                if (!refused(TCdRequest::Pause, b.Pause())) s.audio = TCdAudioStatus::Paused;
            } else if (s.audio == TCdAudioStatus::Paused) {
                if (s.startPos) {
                    playFrom(*s.startPos);
                    s.startPos.reset();
                } else {
                    resume();
                }
            }
            break;
        case TCmd::Stop: {
            // A drive with nothing playing may refuse a stop (no disc):
            // that changes nothing the user sees.
            const int err = b.Stop();
            if (err == 0 || s.audio == TCdAudioStatus::None) {
                s.audio = TCdAudioStatus::None;
            } else {
                refused(TCdRequest::Stop, err);
            }
            break;
        }
        case TCmd::Next:
        case TCmd::Previous: {
            if (!ok) break;
            int t = trackAt(s, s.frame);
            const int last = lastAudio(s);
            if (c.cmd == TCmd::Next) {
                // Never onto a data track: the audio ends before it.
                int n = t + 1;
                while (n <= last && !s.toc.audio[size_t(n - 1)]) ++n;
                if (n > last) break;
                t = n;
            } else if (s.frame < s.toc.start[size_t(t - 1)] + kCdFramesPerSecond) {
                // Within the first second of a track, Previous goes one back;
                // later it returns to the track's start.
                int p = t - 1;
                while (p >= 1 && !s.toc.audio[size_t(p - 1)]) --p;
                if (p >= 1) t = p;
            }
            const uint32_t f = s.toc.start[size_t(t - 1)];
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
            if (s.audio != TCdAudioStatus::None && b.Stop() == 0) s.audio = TCdAudioStatus::None;
            if (!refused(TCdRequest::Eject, b.Eject())) {
                // The disc is leaving: nothing of it may be played until the
                // drive has been read again.
                s.drive = TCdDriveStatus::NoInfo;
                s.tocValid = false;
                s.audio = TCdAudioStatus::None;
                s.startPos.reset();
            }
            break;
        case TCmd::CloseTray: refused(TCdRequest::CloseTray, b.CloseTray()); break;
    }
}

void TCdDrive::TEngine::readDrive(TState& s, bool rereadToc) {
    ICdBackend& b = *backend;
    const TCdDriveStatus was = s.drive;
    s.drive = b.DriveStatus();
    if (s.drive != TCdDriveStatus::DiscOk) {
        s.tocValid = false;
        s.audio = TCdAudioStatus::None;
        s.startPos.reset();
        return;
    }
    if (rereadToc || was != TCdDriveStatus::DiscOk || !s.tocValid) {
        const bool hadToc = s.tocValid;
        const TCdToc before = s.toc;
        s.tocValid = b.ReadToc(s.toc) && !s.toc.start.empty();
        s.audio = TCdAudioStatus::None;
        s.frame = s.tocValid ? s.toc.start[0] : 0;
        if (s.tocValid && (!hadToc || s.toc != before)) ++s.discSerial;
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

int TCdDrive::AudioTracks() const {
    if (!open_) return 0;
    const TState s = snapshot();
    return ready(s) ? lastAudio(s) : 0;
}

bool TCdDrive::MediaPresent() const {
    if (!open_) return false;
    return ready(snapshot());
}

uint32_t TCdDrive::DiscSerial() const { return snapshot().discSerial; }

bool TCdDrive::TrackIsAudio(int track) const {
    const TState s = snapshot();
    return open_ && ready(s) && track >= 1 && track <= int(s.toc.audio.size()) && s.toc.audio[size_t(track - 1)];
}

uint32_t TCdDrive::TrackPosition(int track) const {
    const TState s = snapshot();
    if (!open_ || !ready(s) || track < 1 || track > int(s.toc.start.size())) return 0;
    return FramesToMSF(s.toc.start[size_t(track - 1)]);
}

uint32_t TCdDrive::TrackLength(int track) const {
    const TState s = snapshot();
    const int n = int(s.toc.start.size());
    if (!open_ || !ready(s) || track < 1 || track > n) return 0;
    const uint32_t end = track == lastAudio(s) ? audioEnd(s) : track < n ? s.toc.start[size_t(track)] : s.toc.leadOut;
    const uint32_t start = s.toc.start[size_t(track - 1)];
    return FramesToMSF(end > start ? end - start : 0);
}

uint32_t TCdDrive::Length() const {
    const TState s = snapshot();
    if (!open_ || !ready(s) || audioEnd(s) < s.toc.start[0]) return 0;
    return FramesToMSF(audioEnd(s) - s.toc.start[0]);
}

uint32_t TCdDrive::Position() const {
    const TState s = snapshot();
    if (!open_ || !ready(s)) return 0;
    const int t = trackAt(s, s.frame);
    const uint32_t start = s.toc.start[size_t(t - 1)];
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
    uint32_t f = s.toc.start[size_t(t - 1)] + MciTMSFMinute(tmsf) * kCdFramesPerMinute +
                 MciTMSFSecond(tmsf) * kCdFramesPerSecond + MciTMSFFrame(tmsf);
    const uint32_t end = audioEnd(s);
    if (f >= end) f = end > 0 ? end - 1 : 0;
    submit({TCmd::StartPos, f});
}

uint64_t TCdDrive::Play() { return submit({TCmd::Play}); }
uint64_t TCdDrive::Pause() { return submit({TCmd::Pause}); }
uint64_t TCdDrive::Stop() { return submit({TCmd::Stop}); }
uint64_t TCdDrive::Next() { return submit({TCmd::Next}); }
uint64_t TCdDrive::Previous() { return submit({TCmd::Previous}); }
uint64_t TCdDrive::OpenDoor() { return submit({TCmd::Eject}); }
uint64_t TCdDrive::CloseDoor() { return submit({TCmd::CloseTray}); }

}  // namespace velmaro

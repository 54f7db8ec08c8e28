#pragma once
// The CD audio device as the player uses it: MCI-like queries and commands
// over a backend (a real drive, the simulated drive, or no drive).
//
// Threads: every member is called on the main thread and never blocks on the
// drive. With an own thread (the program), commands are queued to the drive
// layer's poll thread, which runs them in order and re-reads the drive every
// poll period; queries answer from the state it last published. Without one
// (tests), commands run at once on the caller's thread and Refresh() re-reads
// the drive, so a test steps the drive deterministically.
//
// Lock rules: stateMutex_ guards the published state and the command queue and
// is held only to copy them; the backend is touched by one thread at a time
// (the poll thread, or the caller without one) and never under stateMutex_.
//
// Positions come back packed as MCI packs them, from the low byte up:
// MSF = minute, second, frame; TMSF = track, minute, second, frame, where the
// time of a TMSF value counts from the start of its track.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/cd/cd_backend.h"

namespace velmaro {

inline constexpr uint32_t MciMakeMSF(uint32_t m, uint32_t s, uint32_t f) {
    return (m & 0xFF) | (s & 0xFF) << 8 | (f & 0xFF) << 16;
}
inline constexpr uint32_t MciMakeTMSF(uint32_t t, uint32_t m, uint32_t s, uint32_t f) {
    return (t & 0xFF) | (m & 0xFF) << 8 | (s & 0xFF) << 16 | (f & 0xFF) << 24;
}
inline constexpr int MciMSFMinute(uint32_t v) { return int(v & 0xFF); }
inline constexpr int MciMSFSecond(uint32_t v) { return int(v >> 8 & 0xFF); }
inline constexpr int MciMSFFrame(uint32_t v) { return int(v >> 16 & 0xFF); }
inline constexpr int MciTMSFTrack(uint32_t v) { return int(v & 0xFF); }
inline constexpr int MciTMSFMinute(uint32_t v) { return int(v >> 8 & 0xFF); }
inline constexpr int MciTMSFSecond(uint32_t v) { return int(v >> 16 & 0xFF); }
inline constexpr int MciTMSFFrame(uint32_t v) { return int(v >> 24 & 0xFF); }
// Frames as MSF (minutes above 255 wrap, as a byte does).
inline constexpr uint32_t FramesToMSF(uint32_t frames) {
    return MciMakeMSF(frames / kCdFramesPerMinute, frames / kCdFramesPerSecond % 60, frames % kCdFramesPerSecond);
}

// The device's mode; mpOpen while the door is open.
enum TMPModes { mpNotReady, mpStopped, mpPlaying, mpRecording, mpSeeking, mpPaused, mpOpen };

class TCdDrive {
public:
    // ownThread: poll the drive on a thread of its own every pollMs.
    TCdDrive(std::unique_ptr<ICdBackend> backend, bool ownThread, int pollMs = 250);
    ~TCdDrive();
    TCdDrive(const TCdDrive&) = delete;
    TCdDrive& operator=(const TCdDrive&) = delete;

    // Opens the device; false when there is no drive. Opening an open device
    // again asks for the disc to be read afresh.
    bool Open();
    void Close();
    // The device is open (MCI's device identifier is not 0).
    bool IsOpen() const;
    // Without an own thread: runs nothing queued, only re-reads the drive.
    void Refresh();
    // With an own thread: waits at most timeoutMs until the thread has run
    // every command given so far and re-read the drive since; true when it
    // has. Without one: true at once. (Tests; the program never waits.)
    bool WaitIdle(int timeoutMs);

    TMPModes Mode() const;
    int Tracks() const;
    bool MediaPresent() const;
    bool TrackIsAudio(int track) const;  // 1-based
    uint32_t TrackPosition(int track) const;  // MSF, from the disc's start
    uint32_t TrackLength(int track) const;    // MSF
    uint32_t Length() const;                  // MSF, from track 1 to the end
    uint32_t Position() const;                // TMSF

    // Where the next Play (or resume from pause) starts, as TMSF; used once.
    void SetStartPos(uint32_t tmsf);
    void Play();
    // Pauses a playing disc, resumes a paused one.
    void Pause();
    void Stop();
    void Next();
    void Previous();
    void OpenDoor();
    void CloseDoor();

private:
    enum class TCmd { Play, Pause, Stop, Next, Previous, Eject, CloseTray, StartPos, Reread };
    struct TCommand {
        TCmd cmd;
        uint32_t arg = 0;
    };
    struct TState {
        TCdDriveStatus drive = TCdDriveStatus::NoInfo;
        bool tocValid = false;
        TCdToc toc;
        TCdAudioStatus audio = TCdAudioStatus::None;
        uint32_t frame = 0;  // the position; while stopped, where Play starts
        std::optional<uint32_t> startPos;  // absolute frame
    };

    void submit(TCommand c);
    // The backend's side: the poll thread, or the caller without one.
    void execute(TState& s, const TCommand& c);
    void readDrive(TState& s, bool rereadToc);
    void threadMain();
    TState snapshot() const;
    static int trackAt(const TState& s, uint32_t frame);
    static bool ready(const TState& s);

    std::unique_ptr<ICdBackend> backend_;
    const bool ownThread_;
    const int pollMs_;
    bool backendOpen_ = false;
    bool open_ = false;

    mutable std::mutex stateMutex_;
    std::condition_variable wake_;
    std::condition_variable publishedCv_;
    uint64_t submitted_ = 0, done_ = 0, generation_ = 0;
    TState published_;
    std::deque<TCommand> queue_;
    bool quit_ = false;
    std::thread thread_;
    TState work_;  // the poll thread's own copy (or the caller's without one)
};

}  // namespace velmaro

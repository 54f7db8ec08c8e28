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
// Commands answer later: each returns a ticket; Finished(ticket) tells when it
// has run and the drive has been read after it, and TakeFailures() hands over
// what the drive refused, with the system's reason.
//
// Lock rules: the engine's mutex guards the published state, the command
// queue and the failures, and is held only to copy them; the backend is
// touched by one thread at a time (the poll thread, or the caller without one)
// and never under that mutex. The engine is shared with the poll thread, so a
// thread left inside a slow command at destruction finishes with state that
// is still there.
//
// Positions come back packed as MCI packs them, from the low byte up:
// MSF = minute, second, frame; TMSF = track, minute, second, frame, where the
// time of a TMSF value counts from the start of its track.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// A command the drive refused: its ticket, what was asked and the errno.
struct TCdFailure {
    uint64_t ticket = 0;
    TCdRequest request = TCdRequest::Play;
    int error = 0;
};

class TCdDrive {
public:
    // ownThread: poll the drive on a thread of its own every pollMs.
    TCdDrive(std::unique_ptr<ICdBackend> backend, bool ownThread, int pollMs = 250);
    // Never waits on the drive: a poll thread inside a slow command (an
    // eject, a spin-up) is left to finish it alone and lets the backend go.
    ~TCdDrive();
    TCdDrive(const TCdDrive&) = delete;
    TCdDrive& operator=(const TCdDrive&) = delete;

    // Opens the device; false when there is no drive or it may not be
    // opened. Opening an open device again asks for the disc to be read afresh.
    bool Open();
    // The errno of the last Open that failed; 0 after one that worked.
    int OpenError() const { return openError_; }
    // The drive's name (its device path) and the group that may open it.
    const std::string& Name() const { return name_; }
    std::string AccessGroup() const;
    void Close();
    // The device is open (MCI's device identifier is not 0).
    bool IsOpen() const;
    // While polling is off the drive is sent nothing but the commands given
    // (a drive left alone can sleep), and it answers as a drive without a
    // disc: what it held may change unseen. Turning it on reads the drive.
    void SetPolling(bool on);
    bool Polling() const { return polling_; }
    // Without an own thread: runs nothing queued, only re-reads the drive.
    void Refresh();
    // With an own thread: waits at most timeoutMs until the thread has run
    // every command given so far and re-read the drive since; true when it
    // has. Without one: true at once. (Tests; the program never waits.)
    bool WaitIdle(int timeoutMs);

    TMPModes Mode() const;
    int Tracks() const;
    // The tracks up to the last audio track, those Play and Next reach.
    int AudioTracks() const;
    bool MediaPresent() const;
    bool TrackIsAudio(int track) const;  // 1-based
    uint32_t TrackPosition(int track) const;  // MSF, from the disc's start
    uint32_t TrackLength(int track) const;    // MSF
    uint32_t Length() const;                  // MSF, from track 1 to the audio's end
    uint32_t Position() const;                // TMSF
    // Counts the discs read: it moves when a disc (another, or the same one
    // again) has been read after the drive held none or a different one.
    uint32_t DiscSerial() const;

    // Where the next Play (or resume from pause) starts, as TMSF; used once.
    void SetStartPos(uint32_t tmsf);
    // The commands answer their ticket (0: not sent, there is no drive).
    uint64_t Play();
    // Pauses a playing disc, resumes a paused one.
    uint64_t Pause();
    uint64_t Stop();
    uint64_t Next();
    uint64_t Previous();
    uint64_t OpenDoor();
    uint64_t CloseDoor();
    bool Finished(uint64_t ticket) const;
    std::vector<TCdFailure> TakeFailures();

private:
    enum class TCmd { Play, Pause, Stop, Next, Previous, Eject, CloseTray, StartPos, Reread, Polling };
    struct TCommand {
        TCmd cmd;
        uint32_t arg = 0;
        uint64_t ticket = 0;
    };
    struct TState {
        TCdDriveStatus drive = TCdDriveStatus::NoInfo;
        bool tocValid = false;
        TCdToc toc;
        TCdAudioStatus audio = TCdAudioStatus::None;
        uint32_t frame = 0;  // the position; while stopped, where Play starts
        std::optional<uint32_t> startPos;  // absolute frame
        uint32_t discSerial = 0;
        bool polling = true;
    };
    struct TEngine;

    uint64_t submit(TCommand c);
    TState snapshot() const;
    static int trackAt(const TState& s, uint32_t frame);
    static int lastAudio(const TState& s);
    static uint32_t audioEnd(const TState& s);
    static bool ready(const TState& s);

    std::shared_ptr<TEngine> e_;
    const bool ownThread_;
    const std::string name_;
    bool open_ = false;
    bool polling_ = true;
    int openError_ = 0;
    std::thread thread_;
};

}  // namespace velmaro

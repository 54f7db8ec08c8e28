#pragma once
// A wave driver that tests steer: buffers come back when the test says so (on
// the test's thread), any call can be made to fail, the open and close notices
// can be held back, and the position counter can start anywhere and wrap at
// any width. Every call is logged.
//
// Lock rules: the driver's mutex guards its script, log and port list; a
// port's own state is under the port's lock (wave_port.h). The driver's mutex
// is never held while a port's is taken.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wave/wave_driver.h"
#include "platform/wave/wave_port.h"

namespace velmaro {

class ScriptedWavePort;

class ScriptedWaveDriver final : public WaveDriver {
public:
    enum class Call { Caps, Query, Open, Close, Prepare, Unprepare, Write, Pause, Restart, Reset, Position };
    enum class Notice { Immediate, Never };

    // Devices named by names; an empty list means no device at all.
    explicit ScriptedWaveDriver(std::vector<std::string> names = {"Scripted wave output"});
    ~ScriptedWaveDriver() override;

    std::string name() const override { return "scripted"; }
    uint32_t numOutputDevices() override;
    MMRESULT outputCaps(int deviceId, WAVEOUTCAPS* caps) override;
    MMRESULT queryOutput(int deviceId, const WAVEFORMATEX& format) override;
    MMRESULT openOutput(int deviceId, const WAVEFORMATEX& format, uint32_t flags, uint32_t queueBytes,
                        WaveOutProc callback, uintptr_t instance, std::unique_ptr<WaveOutPort>& port) override;

    // --- the script; any thread ---
    // The next count calls of kind c fail with code (count -1: every call).
    void failNext(Call c, MMRESULT code, int count = 1);
    // Which formats the devices play (default: isPlainPcm).
    void setFormatFilter(std::function<bool(const WAVEFORMATEX&)> f);
    void setOpenNotice(Notice n);
    void setCloseNotice(Notice n);
    // Ports opened from now on start their position counter here and wrap it
    // at 2^bits (bits 1 .. 32).
    void setCounterStart(uint32_t samples);
    void setCounterBits(unsigned bits);
    // Ports answer a position asked in samples in bytes instead.
    void setPositionInBytes(bool on);

    // --- what happened ---
    std::vector<Call> calls() const;
    int count(Call c) const;
    void clearCalls();
    // The port opened last and not closed yet; nullptr when none.
    ScriptedWavePort* port() const;
    int openCount() const;
    // Flags, device id and announced queue of the last open (not queries).
    uint32_t lastOpenFlags() const;
    int lastOpenDevice() const;
    uint32_t lastOpenQueueBytes() const;

private:
    friend class ScriptedWavePort;
    // Logs c and answers the failure scripted for it, or MMSYSERR_NOERROR.
    MMRESULT record(Call c);
    void portClosed(ScriptedWavePort* p);

    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    std::vector<Call> calls_;
    std::map<Call, std::pair<MMRESULT, int>> failures_;
    std::function<bool(const WAVEFORMATEX&)> filter_;
    Notice openNotice_ = Notice::Immediate;
    Notice closeNotice_ = Notice::Immediate;
    uint32_t counterStart_ = 0;
    unsigned counterBits_ = 32;
    bool positionInBytes_ = false;
    ScriptedWavePort* port_ = nullptr;
    int opens_ = 0;
    uint32_t lastFlags_ = 0;
    int lastDevice_ = -2;
    uint32_t lastQueueBytes_ = 0;
};

class ScriptedWavePort final : public WaveOutPort {
public:
    ScriptedWavePort(ScriptedWaveDriver& driver, const WAVEFORMATEX& f, WaveOutProc cb, uintptr_t inst);
    ~ScriptedWavePort() override;

    MMRESULT prepare(WAVEHDR* header) override;
    MMRESULT unprepare(WAVEHDR* header) override;
    MMRESULT write(WAVEHDR* header) override;
    MMRESULT pause() override;
    MMRESULT restart() override;
    MMRESULT reset() override;
    MMRESULT position(MMTIME* time) override;
    MMRESULT close() override;
    // Unsupported until answerTakes; then hands back what handBackOnTake
    // asked for, on the calling thread, and answers the wait given.
    MMRESULT takeDone(uint32_t* nextMs, uint32_t batchMs) override;

    // --- for the test ---
    // Plays and returns up to n buffers from the head of the queue, on the
    // calling thread; the counter moves on by their frames. Returns how many.
    // Buffers come back even while paused: the test decides.
    int complete(int n = 1);
    // Moves the position counter on by samples (it wraps at its width).
    void advance(uint32_t samples);
    void setCounter(uint32_t samples);
    uint32_t counter() const;
    // Writes so far, and a bounded wait for a total (false on time-out).
    int writes() const;
    bool waitForWrites(int total, std::chrono::milliseconds timeout);
    // Every byte written, in the order written (the bytes each write carried).
    std::vector<char> writtenBytes() const;
    void keepWrittenBytes(bool on);
    // takeDone answers nextMs from now on.
    void answerTakes(uint32_t nextMs);
    // The next takeDone calls hand back n buffers in all (as far as queued).
    void handBackOnTake(int n);
    // takeDone calls so far, the thread and the batch asked by the last.
    int takes() const;
    uint32_t takeBatchMs() const;
    std::thread::id taker() const;

protected:
    void droppingLocked(std::unique_lock<std::mutex>& /*lk*/) override { counter_ = 0; }
    uint64_t playedFramesLocked() override { return counter_; }
    bool openNoticeWanted() const override { return openNotice_; }
    bool closeNoticeWanted() const override { return closeNotice_; }

private:
    ScriptedWaveDriver& driver_;
    uint32_t mask_;
    uint32_t counter_;  // under mutex_
    bool inBytes_;
    bool openNotice_ = true;   // set at construction
    bool closeNotice_ = true;  // set by close, on the closing thread
    int writes_ = 0;    // under mutex_
    bool keepBytes_ = false;
    std::vector<char> bytes_;
    // Under mutex_: the takeDone script and what it saw.
    bool answerTakes_ = false;
    uint32_t takeWaitMs_ = 0;
    int handBack_ = 0;
    int takes_ = 0;
    uint32_t takeBatchMs_ = 0;
    std::thread::id taker_;
};

}  // namespace velmaro

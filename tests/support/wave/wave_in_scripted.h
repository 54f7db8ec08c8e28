#pragma once
// A wave input that tests steer: data is recorded when the test hands it over
// (on the test's thread, which then also runs the notices), any call can be
// made to fail, the open and close notices can be held back, and the full-
// duplex answer is a setting. Every call is counted.
//
// Lock rules: the driver's mutex guards its script and counts; a port's own
// state is under the port's lock (wave_in.h). The driver's mutex is never
// held while a port's is taken.
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/wave/wave_in.h"

namespace velmaro {

class ScriptedWaveInPort;

class ScriptedWaveInDriver final : public WaveInDriver {
public:
    enum class Call { Caps, Query, Open, Close, Prepare, Unprepare, AddBuffer, Start, Stop, Reset };

    explicit ScriptedWaveInDriver(std::vector<std::string> names = {"Scripted wave input"});
    ~ScriptedWaveInDriver() override;

    std::string name() const override { return "scripted"; }
    uint32_t numInputDevices() override;
    MMRESULT inputCaps(int deviceId, WAVEINCAPS* caps) override;
    MMRESULT queryInput(int deviceId, const WAVEFORMATEX& format) override;
    MMRESULT openInput(int deviceId, const WAVEFORMATEX& format, WaveInProc callback, uintptr_t instance,
                       std::unique_ptr<WaveInPort>& port) override;
    bool fullDuplex(int deviceId) override;

    // --- the script; any thread ---
    void failNext(Call c, MMRESULT code, int count = 1);
    void setFormatFilter(std::function<bool(const WAVEFORMATEX&)> f);
    // Capability bits answered by inputCaps (default: every PCM class).
    void setCapsFormats(uint32_t bits);
    void setOpenNotice(bool delivered);
    void setFullDuplex(bool on);

    // --- what happened ---
    int count(Call c) const;
    // The threads that made calls of kind c.
    std::set<std::thread::id> callers(Call c) const;
    // The port opened last and not closed yet; nullptr when none.
    ScriptedWaveInPort* port() const;

private:
    friend class ScriptedWaveInPort;
    MMRESULT record(Call c);
    void portClosed(ScriptedWaveInPort* p);

    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    std::map<Call, int> counts_;
    std::map<Call, std::set<std::thread::id>> callers_;
    std::map<Call, std::pair<MMRESULT, int>> failures_;
    std::function<bool(const WAVEFORMATEX&)> filter_;
    uint32_t capsFormats_ = 0xFFF;
    bool openNotice_ = true;
    bool fullDuplex_ = true;
    ScriptedWaveInPort* port_ = nullptr;
};

class ScriptedWaveInPort final : public WaveInPort {
public:
    ScriptedWaveInPort(ScriptedWaveInDriver& driver, const WAVEFORMATEX& f, WaveInProc cb, uintptr_t inst,
                       bool openNotice);
    ~ScriptedWaveInPort() override;

    MMRESULT prepare(WAVEHDR* header) override;
    MMRESULT unprepare(WAVEHDR* header) override;
    MMRESULT addBuffer(WAVEHDR* header) override;
    MMRESULT start() override;
    MMRESULT stop() override;
    MMRESULT reset() override;
    MMRESULT close() override;

    // --- for the test; the notices run on the calling thread ---
    // Records bytes into the queued buffers (only while started); returns
    // the bytes taken.
    uint32_t feed(const std::vector<char>& bytes);
    // Records bytes of value byte until n buffers have come back (or the
    // queue runs out); returns how many came back.
    int fill(int n, char byte = 0);

protected:
    bool openNoticeWanted() const override { return openNotice_; }

private:
    ScriptedWaveInDriver& driver_;
    const bool openNotice_;
};

}  // namespace velmaro

/*
 * Stands in for a wave input device whose errors, formats and recorded data are set by a test.
 * Driver and port requests that go through record are counted with their calling thread, then
 * either get the scripted error or carry on. An open hands the port to the caller and keeps a
 * plain pointer so the test can find it; close or destruction clears that pointer. Recording
 * itself is left to the base port, and data moves only when feed or fill is called.
 */
#include "tests/support/wave/wave_in_scripted.h"

#include <algorithm>

#include "platform/wave/wave_driver.h"

namespace velmaro {

ScriptedWaveInDriver::ScriptedWaveInDriver(std::vector<std::string> names) : names_(std::move(names)) {}

ScriptedWaveInDriver::~ScriptedWaveInDriver() = default;

uint32_t ScriptedWaveInDriver::numInputDevices() {
    std::lock_guard lk(mutex_);
    return static_cast<uint32_t>(names_.size());
}

// Takes mutex_ itself, so callers must not hold it already. Count and thread are noted before the
// failure lookup, so failed calls show up too.
MMRESULT ScriptedWaveInDriver::record(Call c) {
    std::lock_guard lk(mutex_);
    ++counts_[c];
    callers_[c].insert(std::this_thread::get_id());
    auto it = failures_.find(c);
    if (it == failures_.end() || it->second.second == 0) return MMSYSERR_NOERROR;
    // Only a positive count runs down: with 2, two calls fail and the third finds 0 and succeeds.
    // A negative count is left as it is and fails every call.
    if (it->second.second > 0) --it->second.second;
    return it->second.first;
}

MMRESULT ScriptedWaveInDriver::inputCaps(int deviceId, WAVEINCAPS* caps) {
    if (const MMRESULT r = record(Call::Caps)) return r;
    std::lock_guard lk(mutex_);
    caps->szPname = names_.at(deviceId < 0 ? 0 : static_cast<std::size_t>(deviceId));
    caps->dwFormats = capsFormats_;
    caps->wChannels = 2;
    caps->vDriverVersion = 0x0100;
    return MMSYSERR_NOERROR;
}

MMRESULT ScriptedWaveInDriver::queryInput(int, const WAVEFORMATEX& format) {
    if (const MMRESULT r = record(Call::Query)) return r;
    std::lock_guard lk(mutex_);
    // The filter runs with mutex_ held, so it must not call back into this driver's locking
    // methods.
    const bool ok = filter_ ? filter_(format) : isPlainPcm(format);
    return ok ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
}

MMRESULT ScriptedWaveInDriver::openInput(int deviceId, const WAVEFORMATEX& format, WaveInProc callback,
                                         uintptr_t instance, std::unique_ptr<WaveInPort>& port) {
    if (const MMRESULT r = record(Call::Open)) return r;
    // Goes through record again, so an open that gets this far also adds one to the Query count.
    // An error scripted for Query comes out of the open as WAVERR_BADFORMAT, whatever its code.
    if (queryInput(deviceId, format) != MMSYSERR_NOERROR) return WAVERR_BADFORMAT;
    bool notice;
    {
        std::lock_guard lk(mutex_);
        // Copied for the new port, so a later setOpenNotice affects only later opens.
        notice = openNotice_;
    }
    auto p = std::make_unique<ScriptedWaveInPort>(*this, format, callback, instance, notice);
    {
        std::lock_guard lk(mutex_);
        port_ = p.get();
    }
    port = std::move(p);
    return MMSYSERR_NOERROR;
}

bool ScriptedWaveInDriver::fullDuplex(int) {
    std::lock_guard lk(mutex_);
    return fullDuplex_;
}

void ScriptedWaveInDriver::failNext(Call c, MMRESULT code, int count) {
    std::lock_guard lk(mutex_);
    // Replaces the script for this kind of call, including failures still left over from an
    // earlier one.
    failures_[c] = {code, count};
}

void ScriptedWaveInDriver::setFormatFilter(std::function<bool(const WAVEFORMATEX&)> f) {
    std::lock_guard lk(mutex_);
    filter_ = std::move(f);
}

void ScriptedWaveInDriver::setCapsFormats(uint32_t bits) {
    std::lock_guard lk(mutex_);
    capsFormats_ = bits;
}

void ScriptedWaveInDriver::setOpenNotice(bool delivered) {
    std::lock_guard lk(mutex_);
    openNotice_ = delivered;
}

void ScriptedWaveInDriver::setFullDuplex(bool on) {
    std::lock_guard lk(mutex_);
    fullDuplex_ = on;
}

int ScriptedWaveInDriver::count(Call c) const {
    std::lock_guard lk(mutex_);
    auto it = counts_.find(c);
    return it == counts_.end() ? 0 : it->second;
}

std::set<std::thread::id> ScriptedWaveInDriver::callers(Call c) const {
    std::lock_guard lk(mutex_);
    auto it = callers_.find(c);
    return it == callers_.end() ? std::set<std::thread::id>{} : it->second;
}

ScriptedWaveInPort* ScriptedWaveInDriver::port() const {
    std::lock_guard lk(mutex_);
    return port_;
}

void ScriptedWaveInDriver::portClosed(ScriptedWaveInPort* p) {
    std::lock_guard lk(mutex_);
    // Closing an older port must not hide a newer one. The test also makes a second report for the
    // same port, from close and then the destructor, harmless.
    if (port_ == p) port_ = nullptr;
}

ScriptedWaveInPort::ScriptedWaveInPort(ScriptedWaveInDriver& driver, const WAVEFORMATEX& f, WaveInProc cb,
                                       uintptr_t inst, bool openNotice)
    : WaveInPort(f, cb, inst), driver_(driver), openNotice_(openNotice) {}

// Covers a port destroyed without a successful close. The driver must outlive its ports, since
// this uses the reference.
ScriptedWaveInPort::~ScriptedWaveInPort() { driver_.portClosed(this); }

MMRESULT ScriptedWaveInPort::prepare(WAVEHDR* h) {
    // A scripted error returns before the base class is reached, so the header and queue stay as
    // they were; the other overrides follow the same pattern.
    if (const MMRESULT r = driver_.record(ScriptedWaveInDriver::Call::Prepare)) return r;
    return WaveInPort::prepare(h);
}

MMRESULT ScriptedWaveInPort::unprepare(WAVEHDR* h) {
    if (const MMRESULT r = driver_.record(ScriptedWaveInDriver::Call::Unprepare)) return r;
    return WaveInPort::unprepare(h);
}

MMRESULT ScriptedWaveInPort::addBuffer(WAVEHDR* h) {
    if (const MMRESULT r = driver_.record(ScriptedWaveInDriver::Call::AddBuffer)) return r;
    return WaveInPort::addBuffer(h);
}

MMRESULT ScriptedWaveInPort::start() {
    if (const MMRESULT r = driver_.record(ScriptedWaveInDriver::Call::Start)) return r;
    return WaveInPort::start();
}

MMRESULT ScriptedWaveInPort::stop() {
    if (const MMRESULT r = driver_.record(ScriptedWaveInDriver::Call::Stop)) return r;
    return WaveInPort::stop();
}

MMRESULT ScriptedWaveInPort::reset() {
    if (const MMRESULT r = driver_.record(ScriptedWaveInDriver::Call::Reset)) return r;
    return WaveInPort::reset();
}

MMRESULT ScriptedWaveInPort::close() {
    if (const MMRESULT r = driver_.record(ScriptedWaveInDriver::Call::Close)) return r;
    const MMRESULT r = WaveInPort::close();
    // After a failed close the port stays registered, so the test can still reach it.
    if (r == MMSYSERR_NOERROR) driver_.portClosed(this);
    return r;
}

uint32_t ScriptedWaveInPort::feed(const std::vector<char>& bytes) {
    std::unique_lock lk(mutex_);
    return recordLocked(lk, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

int ScriptedWaveInPort::fill(int n, char byte) {
    int back = 0;
    std::unique_lock lk(mutex_);
    // Checked anew each round, because handing a buffer back can change the queue or the started
    // state.
    while (back < n && started_ && head_) {
        const uint32_t room = headRoomLocked();
        if (room == 0) {
            // A head with no room can't take a byte, so it is completed directly.
            completeHeadLocked(lk);
            ++back;
            continue;
        }
        std::vector<char> data(room, byte);
        const WAVEHDR* h = head_;
        recordLocked(lk, data.data(), room);
        // The old head is only compared, never read, as it may already be back with its owner.
        // With rooms of 4 and 8 bytes, fill(2) records 4, sees the head move, then records 8 and
        // returns 2.
        if (head_ != h) ++back;
    }
    return back;
}

}  // namespace velmaro

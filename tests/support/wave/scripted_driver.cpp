/*
 * Plays the part of a wave output device whose failures, formats, notices and position counter are
 * set by a test. Port calls such as write and reset first go through the driver's record, which
 * logs them and may answer with a scripted error; otherwise the WaveOutPort base does the work.
 * Buffers are finished on request, through complete or takeDone, and the sample counter moves with
 * them. Driver settings and port state have separate locks, and the driver keeps a plain pointer
 * to the latest port, which the caller of openOutput owns.
 */
#include "tests/support/wave/scripted_driver.h"

#include <algorithm>

namespace velmaro {

ScriptedWaveDriver::ScriptedWaveDriver(std::vector<std::string> names) : names_(std::move(names)) {}

ScriptedWaveDriver::~ScriptedWaveDriver() = default;

// Logs the call before looking for a failure, so failed calls are counted too. With failNext(c,
// code, 2) the next two calls fail and the third goes through; a count of 0 or less is not counted
// down and fails until it is replaced.
MMRESULT ScriptedWaveDriver::record(Call c) {
    std::lock_guard lk(mutex_);
    calls_.push_back(c);
    auto it = failures_.find(c);
    if (it == failures_.end()) return MMSYSERR_NOERROR;
    // Copied out first, because the erase below ends the iterator's life.
    const MMRESULT code = it->second.first;
    if (it->second.second > 0 && --it->second.second == 0) failures_.erase(it);
    return code;
}

uint32_t ScriptedWaveDriver::numOutputDevices() {
    std::lock_guard lk(mutex_);
    return static_cast<uint32_t>(names_.size());
}

MMRESULT ScriptedWaveDriver::outputCaps(int deviceId, WAVEOUTCAPS* caps) {
    // record takes and releases mutex_ itself, so it has to run before the lock here.
    if (MMRESULT r = record(Call::Caps)) return r;
    std::lock_guard lk(mutex_);
    // A negative id reads the first name; an id past the list makes at() throw.
    caps->szPname = names_.at(deviceId < 0 ? 0 : static_cast<std::size_t>(deviceId));
    caps->dwFormats = 0xFFF;
    caps->wChannels = 2;
    return MMSYSERR_NOERROR;
}

// The device id plays no part: a filter, if set, decides alone, otherwise plain PCM is accepted.
MMRESULT ScriptedWaveDriver::queryOutput(int, const WAVEFORMATEX& format) {
    if (MMRESULT r = record(Call::Query)) return r;
    std::lock_guard lk(mutex_);
    const bool ok = filter_ ? filter_(format) : isPlainPcm(format);
    return ok ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
}

MMRESULT ScriptedWaveDriver::openOutput(int deviceId, const WAVEFORMATEX& format, uint32_t flags,
                                        uint32_t queueBytes, WaveOutProc callback, uintptr_t instance,
                                        std::unique_ptr<WaveOutPort>& port) {
    if (MMRESULT r = record(Call::Open)) return r;
    {
        std::lock_guard lk(mutex_);
        const bool ok = filter_ ? filter_(format) : isPlainPcm(format);
        // A refused format leaves the open count and the last-open values as they were, though the
        // call is already logged.
        if (!ok) return WAVERR_BADFORMAT;
        lastFlags_ = flags;
        lastDevice_ = deviceId;
        lastQueueBytes_ = queueBytes;
        ++opens_;
    }
    // Made outside the lock, because the port's constructor locks the driver's mutex to copy its
    // settings.
    auto p = std::make_unique<ScriptedWavePort>(*this, format, callback, instance);
    {
        std::lock_guard lk(mutex_);
        port_ = p.get();
    }
    port = std::move(p);
    return MMSYSERR_NOERROR;
}

void ScriptedWaveDriver::portClosed(ScriptedWavePort* p) {
    std::lock_guard lk(mutex_);
    // The check matters when a new port replaces an old one: port_ already names the new port when
    // the old one is destroyed, and must not be cleared.
    if (port_ == p) port_ = nullptr;
}

void ScriptedWaveDriver::failNext(Call c, MMRESULT code, int count) {
    std::lock_guard lk(mutex_);
    failures_[c] = {code, count};
}

// The filter later runs with mutex_ held, so it must not call back into the driver. An empty
// function brings back the plain PCM rule.
void ScriptedWaveDriver::setFormatFilter(std::function<bool(const WAVEFORMATEX&)> f) {
    std::lock_guard lk(mutex_);
    filter_ = std::move(f);
}

void ScriptedWaveDriver::setOpenNotice(Notice n) {
    std::lock_guard lk(mutex_);
    openNotice_ = n;
}

// Read when a port closes, so it can still be changed while one is open; the open notice is copied
// when the port is made.
void ScriptedWaveDriver::setCloseNotice(Notice n) {
    std::lock_guard lk(mutex_);
    closeNotice_ = n;
}

void ScriptedWaveDriver::setCounterStart(uint32_t samples) {
    std::lock_guard lk(mutex_);
    counterStart_ = samples;
}

// Affects ports opened afterwards, since a port copies its mask when it is made.
void ScriptedWaveDriver::setCounterBits(unsigned bits) {
    std::lock_guard lk(mutex_);
    counterBits_ = std::clamp(bits, 1u, 32u);
}

void ScriptedWaveDriver::setPositionInBytes(bool on) {
    std::lock_guard lk(mutex_);
    positionInBytes_ = on;
}

std::vector<ScriptedWaveDriver::Call> ScriptedWaveDriver::calls() const {
    std::lock_guard lk(mutex_);
    return calls_;
}

int ScriptedWaveDriver::count(Call c) const {
    std::lock_guard lk(mutex_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), c));
}

void ScriptedWaveDriver::clearCalls() {
    std::lock_guard lk(mutex_);
    calls_.clear();
}

ScriptedWavePort* ScriptedWaveDriver::port() const {
    std::lock_guard lk(mutex_);
    return port_;
}

int ScriptedWaveDriver::openCount() const {
    std::lock_guard lk(mutex_);
    return opens_;
}

uint32_t ScriptedWaveDriver::lastOpenFlags() const {
    std::lock_guard lk(mutex_);
    return lastFlags_;
}

int ScriptedWaveDriver::lastOpenDevice() const {
    std::lock_guard lk(mutex_);
    return lastDevice_;
}

uint32_t ScriptedWaveDriver::lastOpenQueueBytes() const {
    std::lock_guard lk(mutex_);
    return lastQueueBytes_;
}

// ---------------------------------------------------------------------------

namespace {
bool wanted(ScriptedWaveDriver::Notice n) { return n == ScriptedWaveDriver::Notice::Immediate; }
}  // namespace

ScriptedWavePort::ScriptedWavePort(ScriptedWaveDriver& driver, const WAVEFORMATEX& f, WaveOutProc cb,
                                   uintptr_t inst)
    : WaveOutPort(f, cb, inst), driver_(driver) {
    std::lock_guard lk(driver.mutex_);
    // Shifting a 32-bit value by 32 is undefined, so the full width has its own case. With 16 bits
    // the mask is 0xFFFF, and a counter at 65530 advanced by 10 wraps to 4.
    mask_ = driver.counterBits_ >= 32 ? 0xFFFFFFFFu : ((1u << driver.counterBits_) - 1);
    counter_ = driver.counterStart_ & mask_;
    inBytes_ = driver.positionInBytes_;
    openNotice_ = wanted(driver.openNotice_);
}

ScriptedWavePort::~ScriptedWavePort() { driver_.portClosed(this); }

MMRESULT ScriptedWavePort::prepare(WAVEHDR* header) {
    if (MMRESULT r = driver_.record(ScriptedWaveDriver::Call::Prepare)) return r;
    return WaveOutPort::prepare(header);
}

MMRESULT ScriptedWavePort::unprepare(WAVEHDR* header) {
    if (MMRESULT r = driver_.record(ScriptedWaveDriver::Call::Unprepare)) return r;
    return WaveOutPort::unprepare(header);
}

MMRESULT ScriptedWavePort::write(WAVEHDR* header) {
    if (MMRESULT r = driver_.record(ScriptedWaveDriver::Call::Write)) return r;
    const MMRESULT r = WaveOutPort::write(header);
    // Counted after the base class has accepted the buffer, so a test woken by waitForWrites knows
    // the write succeeded. Refused writes are neither counted nor kept.
    if (r == MMSYSERR_NOERROR) {
        std::lock_guard lk(mutex_);
        ++writes_;
        if (keepBytes_) bytes_.insert(bytes_.end(), header->lpData, header->lpData + header->dwBufferLength);
        cv_.notify_all();
    }
    return r;
}

MMRESULT ScriptedWavePort::pause() {
    if (MMRESULT r = driver_.record(ScriptedWaveDriver::Call::Pause)) return r;
    return WaveOutPort::pause();
}

MMRESULT ScriptedWavePort::restart() {
    if (MMRESULT r = driver_.record(ScriptedWaveDriver::Call::Restart)) return r;
    return WaveOutPort::restart();
}

MMRESULT ScriptedWavePort::reset() {
    if (MMRESULT r = driver_.record(ScriptedWaveDriver::Call::Reset)) return r;
    return WaveOutPort::reset();
}

MMRESULT ScriptedWavePort::position(MMTIME* time) {
    if (MMRESULT r = driver_.record(ScriptedWaveDriver::Call::Position)) return r;
    // Changes the requested unit before the base class fills it in, like a device that answers in
    // bytes when asked for samples; callers have to look at wType in the reply.
    if (time && inBytes_ && time->wType == TIME_SAMPLES) time->wType = TIME_BYTES;
    return WaveOutPort::position(time);
}

MMRESULT ScriptedWavePort::close() {
    // A scripted failure returns before the base class closes anything, so a later close can still
    // do the work.
    if (MMRESULT r = driver_.record(ScriptedWaveDriver::Call::Close)) return r;
    {
        std::lock_guard lk(driver_.mutex_);
        closeNotice_ = wanted(driver_.closeNotice_);
    }
    return WaveOutPort::close();
}

// Notes the thread and batch time even when it then answers unsupported, so a test can see that it
// was asked. These calls are counted in takes_ and do not appear in the driver's log.
MMRESULT ScriptedWavePort::takeDone(uint32_t* nextMs, uint32_t batchMs) {
    std::unique_lock lk(mutex_);
    ++takes_;
    takeBatchMs_ = batchMs;
    taker_ = std::this_thread::get_id();
    *nextMs = kWaveNothingDue;
    if (!answerTakes_) return MMSYSERR_NOTSUPPORTED;
    // Stops when the queue runs dry and keeps the rest for later: with 3 to hand back and 2
    // queued, both finish now and 1 stays owed.
    while (handBack_ > 0 && head_) {
        // The frames are read while head_ is still this buffer, and the counter moves before the
        // buffer is completed, so the position already covers it by then.
        counter_ = (counter_ + framesOf(head_)) & mask_;
        --handBack_;
        completeHeadLocked(lk);
    }
    *nextMs = takeWaitMs_;
    return MMSYSERR_NOERROR;
}

// Until this is called takeDone answers MMSYSERR_NOTSUPPORTED and hands nothing back.
void ScriptedWavePort::answerTakes(uint32_t nextMs) {
    std::lock_guard lk(mutex_);
    answerTakes_ = true;
    takeWaitMs_ = nextMs;
}

void ScriptedWavePort::handBackOnTake(int n) {
    std::lock_guard lk(mutex_);
    // Requests add up: 2 and then 3 leave 5 to hand back.
    handBack_ += n;
}

int ScriptedWavePort::takes() const {
    std::lock_guard lk(mutex_);
    return takes_;
}

uint32_t ScriptedWavePort::takeBatchMs() const {
    std::lock_guard lk(mutex_);
    return takeBatchMs_;
}

std::thread::id ScriptedWavePort::taker() const {
    std::lock_guard lk(mutex_);
    return taker_;
}

// Returns how many buffers were really finished: asking for 5 with 3 queued gives 3. Like
// takeDone, it moves the counter by a buffer's frames before completing it.
int ScriptedWavePort::complete(int n) {
    std::unique_lock lk(mutex_);
    int done = 0;
    while (done < n && head_) {
        counter_ = (counter_ + framesOf(head_)) & mask_;
        completeHeadLocked(lk);
        ++done;
    }
    return done;
}

// Moves the position without finishing a buffer, wrapping at the port's counter width.
void ScriptedWavePort::advance(uint32_t samples) {
    std::lock_guard lk(mutex_);
    counter_ = (counter_ + samples) & mask_;
}

void ScriptedWavePort::setCounter(uint32_t samples) {
    std::lock_guard lk(mutex_);
    counter_ = samples & mask_;
}

uint32_t ScriptedWavePort::counter() const {
    std::lock_guard lk(mutex_);
    return counter_;
}

int ScriptedWavePort::writes() const {
    std::lock_guard lk(mutex_);
    return writes_;
}

// total counts from the port's creation, not from this call, so it returns at once if enough
// writes have already happened. False means the time ran out first.
bool ScriptedWavePort::waitForWrites(int total, std::chrono::milliseconds timeout) {
    std::unique_lock lk(mutex_);
    return cv_.wait_for(lk, timeout, [&] { return writes_ >= total; });
}

std::vector<char> ScriptedWavePort::writtenBytes() const {
    std::lock_guard lk(mutex_);
    return bytes_;
}

// Turning this off keeps the bytes already collected; later writes are still counted.
void ScriptedWavePort::keepWrittenBytes(bool on) {
    std::lock_guard lk(mutex_);
    keepBytes_ = on;
}

}  // namespace velmaro

/*
 * Copies audio passing through a chain and hands slices of it to display sinks on the main thread.
 * A copy is taken either from buffers as they pass or, in the synchronized modes that ask, from
 * the audible source during an update. Each new copy makes the display groups due from position 0,
 * and DoUpdate takes the slices whose time has come under lock_, then draws them after releasing
 * it. Passes are started by passing buffers, by Trigger, or by one self-reposting pump job shared
 * by the connectors. Start must settle a PCM format before anything is copied, and Stop releases
 * the buffers.
 */
#include "engine/buffers/connector.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/chain/wave_units.h"
#include "engine/convert/acm_convert.h"
#include "platform/core/dispatcher.h"
#include "platform/core/mm_alloc.h"
#include "platform/core/string_table.h"

namespace velmaro {

namespace {
// Slot ranges per group, in update order.
constexpr int kGroupFirst[6] = {0, 2, 4, 6, 8, 12};
// Ends are exclusive: slot 5 belongs to group 2, which covers 4 and 5. Slots 8 to 11 form the one
// group of four; the others are pairs.
constexpr int kGroupEnd[6] = {2, 4, 6, 8, 12, 14};
// Indices 0 to 5 of positions_ belong to the groups; this extra one lets the second spectrogram
// advance independently of the first.
constexpr int kSpectrogram2Position = 6;
// Tags the pump's posted jobs, which belong to no single connector.
const char kPumpTag = 0;
}  // namespace

// The list of live connectors and what the pump needs; main thread only.
struct TMMConnector::Registry {
    std::vector<TMMConnector*> list;
    int count = 0;
    int activeAuto = 0;
    int32_t maxSpeed = 0;
    bool pumpPosted = false;
    // Turns let pass since the last update pass, compared with the gap that maxSpeed asks for.
    int32_t pumpSkipped = 0;
    uint32_t pumpPauseMs = 1;
};

TMMConnector::Registry& TMMConnector::registry() {
    static Registry r;
    return r;
}

int TMMConnector::ConnectorCount() { return registry().count; }
int TMMConnector::ActiveAutoCount() { return registry().activeAuto; }
int32_t TMMConnector::MaxSpeed() { return registry().maxSpeed; }
bool TMMConnector::PumpRunning() { return registry().pumpPosted; }
void TMMConnector::SetPumpPauseMs(uint32_t ms) { registry().pumpPauseMs = ms; }

// Takes the highest speed of the live connectors, running or not. The pump has one pace, so a slow
// connector is served as often as the fastest one allows.
void TMMConnector::RecomputeMaxSpeed() {
    Registry& r = registry();
    r.maxSpeed = 0;
    for (TMMConnector* c : r.list) r.maxSpeed = std::max(r.maxSpeed, c->speed_);
}

TMMConnector::TMMConnector() {
    Registry& r = registry();
    ++r.count;
    r.list.push_back(this);
    RecomputeMaxSpeed();
}

TMMConnector::~TMMConnector() {
    // The run ends before the queued jobs are dropped. Those jobs capture this, so none may remain
    // once the object is gone.
    TMMConnector::Stop();
    // Only this connector's own jobs go; the others' and the pump stay.
    mainDispatcher().removePosted(this);
    triggerPending_.store(0);
    Count(false);
    Registry& r = registry();
    std::erase(r.list, this);
    // The last connector takes the pump job with it. The flag must be cleared too, or PostPump
    // would believe a job is still queued and never start the pump for a later connector.
    if (--r.count <= 0) {
        r.count = 0;
        mainDispatcher().removePosted(&kPumpTag);
        r.pumpPosted = false;
    }
    RecomputeMaxSpeed();
    UnlinkForDestroy();
}

// ---------------------------------------------------------------------------
// Properties.

void TMMConnector::SetEnabled(bool on) {
    if (on == enabled_.load()) return;
    enabled_.store(on);
    if (!on) {
        // Clearing refreshing_ closes UpdateAllowed for real time, and leaving the count lets the
        // pump end when no other connector needs it.
        refreshing_.store(false);
        Count(false);
        ResetDisplays();
    } else if (running_ && realTime_) {
        PostStart();
    }
}

void TMMConnector::SetSynchronize(bool on) {
    synchronize_.store(on);
    UpdateAsking();
}

// True when updates fetch the sound from the source instead of copying passing buffers.
// Synchronized mode without real time but with automatic trigger is excluded, because there each
// copied buffer starts the pass itself.
bool TMMConnector::Asks() const {
    return synchronize_ && running_ && source_.load() && (realTime_ || !autoTrigger_);
}

// The source was remembered at Start. It is used only while the input is still the one it came
// from, since after relinking the stored pointer may no longer be valid.
IAudibleSource* TMMConnector::LinkedSource() const {
    IAudibleSource* s = source_.load();
    return s != nullptr && GetInput() == sourceInput_.load() ? s : nullptr;
}

void TMMConnector::UpdateAsking() {
    if (IAudibleSource* s = LinkedSource()) s->SetAudibleAsked(Asks());
}

void TMMConnector::SetAutoTrigger(bool on) {
    if (on == autoTrigger_.load()) return;
    autoTrigger_.store(on);
    // Asks depends on autoTrigger_, so the source has to be told of the change.
    UpdateAsking();
    if (!on) {
        if (refreshing_) refreshing_.store(false);
        Count(false);
    } else if (running_ && enabled_ && realTime_) {
        // HandleStart counts the connector in, which gets the pump going again.
        PostStart();
    }
}

void TMMConnector::SetSpeed(int32_t value) {
    value = std::clamp(value, int32_t{1}, int32_t{kMaxSpeed});
    if (value == speed_) return;
    speed_ = value;
    RecomputeMaxSpeed();
}

void TMMConnector::SetRealTime(bool on) {
    if (on == realTime_.load()) return;
    // The pause timer is set and removed only in real time, so a change between Pause and Restart
    // would leave it running. Setting the current value again is accepted even while open.
    if (Opened()) throw EMMConnectorError(LoadCompStr(kMsgPropertyWhileOpen));
    realTime_.store(on);
}

// Keeps ActiveAutoCount equal to the number of connectors counted in it, so
// no path can count one twice or drive the count below 0.
void TMMConnector::Count(bool on) {
    if (on == counted_) return;
    counted_ = on;
    Registry& r = registry();
    r.activeAuto += on ? 1 : -1;
    // Harmless when the pump is already queued. Nothing needs to stop it on the way down, as
    // RunPump ends by itself at a count of 0.
    if (on) PostPump();
}

// ---------------------------------------------------------------------------
// Slots.

TMMDisplayGroup TMMConnector::GroupOf(int index) {
    for (int g = 0; g < 6; ++g)
        if (index >= kGroupFirst[g] && index < kGroupEnd[g]) return static_cast<TMMDisplayGroup>(g);
    return dgLevel;
}

TMMDisplaySink* TMMConnector::GetSlot(int index) const {
    if (index < 0 || index >= kSlotCount) return nullptr;
    return slots_[static_cast<std::size_t>(index)].load();
}

void TMMConnector::SetSlot(int index, TMMDisplaySink* display) {
    if (index < 0 || index >= kSlotCount) return;
    auto& slot = slots_[static_cast<std::size_t>(index)];
    if (display == slot.load()) return;
    const TMMDisplayGroup g = GroupOf(index);
    if (display && g != dgSpectrum) {
        // Finds the partner in a pair: slot 4 gives 4 + (1 - 0) = 5, and slot 5 gives 4. A display
        // already in the partner slot is refused, as it would be refreshed twice with each slice.
        const int other = kGroupFirst[g] + (1 - (index - kGroupFirst[g]));
        if (slots_[static_cast<std::size_t>(other)].load() == display) return;
    }
    slot.store(display);
    // The rest of the current copy is dropped for this group, so a new display begins with the
    // next copy.
    due_[g].store(false);
    if (display) UpdateDisplayFormats();
}

void TMMConnector::RemoveDisplay(TMMDisplaySink* display) {
    if (!display) return;
    for (auto& s : slots_) {
        // The exchange clears a slot only if it still holds this display, so one given to another
        // display meanwhile keeps it. A failed exchange overwrites expected, hence a new one for
        // each slot.
        TMMDisplaySink* expected = display;
        s.compare_exchange_strong(expected, nullptr);
    }
}

bool TMMConnector::GroupFilled(int group) const {
    for (int i = kGroupFirst[group]; i < kGroupEnd[group]; ++i)
        if (slots_[static_cast<std::size_t>(i)].load()) return true;
    return false;
}

void TMMConnector::ResetDisplays() {
    for (auto& s : slots_)
        if (TMMDisplaySink* d = s.load()) d->Reset();
}

// ---------------------------------------------------------------------------
// Formats.

void TMMConnector::UpdateDisplayFormats() {
    const WAVEFORMATEX* f = GetPWaveFormat();
    if (!f) return;
    WAVEFORMATEX out{};
    if (running_) {
        std::lock_guard lk(lock_);
        out = pcmFormat_;
    } else {
        converting_.store(false);
        if (f->wFormatTag == WAVE_FORMAT_PCM) {
            isPCM_.store(true);
            out = *f;
        } else {
            isPCM_.store(false);
            if (autoConvert_) {
                ACMSuggestPCMFormat(f, &out);
                if (out.wFormatTag != 0) converting_.store(ACMQueryConvert(f, &out, true));
            }
        }
        if (!isPCM_ && !converting_) return;
    }
    out.cbSize = 0;
    // 8-bit PCM is unsigned with its middle at 0x80, while wider samples are signed and rest at 0.
    silence_.store(out.wBitsPerSample == 8 ? 0x80 : 0x00);
    for (auto& s : slots_) {
        if (TMMDisplaySink* d = s.load()) {
            // Each display gets its own copy, so one that changes it does not affect the next.
            WAVEFORMATEX copy = out;
            d->SetPCMWaveFormat(&copy);
        }
    }
}

void TMMConnector::SetPWaveFormat(const WAVEFORMATEX* format) {
    TMMDSPComponent::SetPWaveFormat(format);
    if (!FormatFlowSuspended()) UpdateDisplayFormats();
}

// ---------------------------------------------------------------------------
// Start and stop.

void TMMConnector::Start() {
    TMMDSPComponent::Start();
    const WAVEFORMATEX* f = GetPWaveFormat();
    if (!f || running_) return;
    const int32_t size = std::max(GetBufferSize(), 1);
    {
        std::lock_guard lk(lock_);
        isPCM_.store(false);
        converting_.store(false);
        if (f->wFormatTag == WAVE_FORMAT_PCM) {
            isPCM_.store(true);
            pcmFormat_ = *f;
            pcmFormat_.cbSize = 0;
            copyBuffer_ = static_cast<uint8_t*>(GlobalAllocMem(static_cast<std::size_t>(size)));
            copySize_ = size;
            // PCM needs no conversion, so both pointers name the same memory. ReleaseCopy
            // therefore frees copyBuffer_ and only clears dataBuffer_.
            dataBuffer_ = copyBuffer_;
            dataSize_ = size;
        } else if (autoConvert_) {
            ACMSuggestPCMFormat(f, &pcmFormat_);
            copyBuffer_ = static_cast<uint8_t*>(GlobalAllocMem(static_cast<std::size_t>(size)));
            copySize_ = size;
            converter_ = pcmFormat_.wFormatTag != 0 ? ACMConvertOpen(f, &pcmFormat_, copyBuffer_, size, true) : nullptr;
            if (converter_) {
                converting_.store(true);
                // The converted data lies in the converter's own buffer and goes away with it. The
                // copy is limited to the converter's source block, so one copy never exceeds what
                // one conversion takes.
                dataBuffer_ = static_cast<uint8_t*>(converter_->DstBuffer);
                dataSize_ = converter_->DstSize;
                copySize_ = std::min(size, converter_->SrcBlock);
            } else {
                // Without a converter the copy has no use. The test after the lock then leaves
                // running_ false, and the connector shows nothing while still passing buffers on.
                GlobalFreeMem(copyBuffer_);
                copyBuffer_ = nullptr;
                copySize_ = 0;
                pcmFormat_ = WAVEFORMATEX{};
                dataSize_ = 0;
            }
        }
        validBytes_ = 0;
        copiedId_ = 0;
    }
    sourceInput_.store(GetInput());
    source_.store(dynamic_cast<IAudibleSource*>(sourceInput_.load()));
    for (auto& d : due_) d.store(false);
    if (!isPCM_ && !converting_) return;
    // Must come before the next calls: Asks tests running_, and UpdateDisplayFormats uses
    // pcmFormat_ only while it is set.
    running_.store(true);
    UpdateAsking();
    RecomputeMaxSpeed();
    UpdateDisplayFormats();
    if (enabled_ && realTime_) PostStart();
}

void TMMConnector::ReleaseCopy() {
    std::lock_guard lk(lock_);
    // The converter was opened on copyBuffer_, so it is closed before that memory is freed.
    if (converter_) ACMConvertClose(converter_);
    converter_ = nullptr;
    GlobalFreeMem(copyBuffer_);
    copyBuffer_ = nullptr;
    dataBuffer_ = nullptr;
    copySize_ = 0;
    dataSize_ = 0;
    validBytes_ = 0;
}

void TMMConnector::Stop() {
    if (running_) {
        // Cleared first, because RefreshData and PullAudible test it again under lock_ and then
        // leave the buffers alone. The source is told to stop before source_ is cleared, since
        // LinkedSource needs that pointer.
        running_.store(false);
        if (IAudibleSource* s = LinkedSource()) s->SetAudibleAsked(false);
        source_.store(nullptr);
        sourceInput_.store(nullptr);
        refreshing_.store(false);
        Count(false);
        paused_.store(false);
        SetPauseTimer(false);
        ReleaseCopy();
        converting_.store(false);
        if (refreshOnStop_) ResetDisplays();
    }
    TMMDSPComponent::Stop();
}

// ---------------------------------------------------------------------------
// Pause, silence and reset.

void TMMConnector::FillSilence() {
    std::lock_guard lk(lock_);
    // validBytes_ stays as it was, so displays go through as many slices of silence as the last
    // copy had sound.
    if (dataBuffer_ && dataSize_ > 0) std::memset(dataBuffer_, silence_.load(), static_cast<std::size_t>(dataSize_));
}

void TMMConnector::Pause() {
    if (running_ && !paused_) {
        // Set before the silence is written, so that new buffers are already turned away. In real
        // time the timer then keeps making the silent copy due again.
        paused_.store(true);
        if (isPCM_ || converting_) FillSilence();
        if (realTime_) SetPauseTimer(true);
    }
    TMMDSPComponent::Pause();
}

void TMMConnector::Restart() {
    if (paused_) {
        paused_.store(false);
        if (realTime_) SetPauseTimer(false);
    }
    TMMDSPComponent::Restart();
}

void TMMConnector::Reset() {
    if (running_ && (isPCM_ || converting_)) FillSilence();
    TMMDSPComponent::Reset();
}

void TMMConnector::SetPauseTimer(bool on) {
    // Slices left over from before the change are dropped, whether the timer is being set or
    // removed.
    for (auto& d : due_) d.store(false);
    if (pauseTimer_ != 0) {
        timerService().RemoveClient(pauseTimer_);
        pauseTimer_ = 0;
        pauseInterval_ = 0;
    }
    if (!on) return;
    // The shared timer serves in whole 25 ms steps, never more often.
    int32_t ms = 25;
    const int32_t size = GetBufferSize();
    if (size < 8192) {
        // The lower bound of 1 keeps a very short buffer from rounding to an interval of 0.
        if (const WAVEFORMATEX* f = GetPWaveFormat()) ms = std::max(wioBytesToTime(f, size), int32_t{1});
    }
    // Rounds up to the next multiple of 25: 11 ms gives 35 / 25 * 25 = 25, 26 ms gives 50, and 50
    // ms stays 50.
    const uint32_t interval = static_cast<uint32_t>((ms + 24) / 25 * 25);
    pauseInterval_ = interval;
    pauseTimer_ = timerService().AddClient(interval, [this] { PauseTimerTick(); });
}

void TMMConnector::PauseTimerTick() {
    if (!paused_) return;
    // A new stamp restarts the schedule, so the slices of silence are spread over time just as
    // sound would be.
    stamp_.store(Now());
    MarkDue();
}

// Every group with a filled slot is due again from the start of the copy.
void TMMConnector::MarkDue() {
    for (int g = 0; g < 6; ++g) {
        if (!GroupFilled(g)) continue;
        // The position goes back before the flag is raised, so a pass that sees the group due does
        // not start from the old position.
        positions_[static_cast<std::size_t>(g)].store(0);
        if (g == dgSpectrogram) positions_[kSpectrogram2Position].store(0);
        due_[static_cast<std::size_t>(g)].store(true);
    }
}

// ---------------------------------------------------------------------------
// Taking a played buffer.

void TMMConnector::BufferReady(TMMWaveHeader* lpWaveHdr) {
    // While asking, the passing buffer is not copied, because PullAudible gets the sound from the
    // source at update time.
    if (lpWaveHdr && Asks()) {
        if (enabled_ && running_ && !paused_) RequestUpdate();
    } else if (lpWaveHdr) {
        const TMMWaveHeader* src = lpWaveHdr;
        // In synchronized mode the header named as playing is copied in place of the returned one.
        // A returned header with no recorded bytes does not switch to it.
        if (synchronize_ && lpWaveHdr->lpPlayingHdr && lpWaveHdr->dwBytesRecorded > 0) src = lpWaveHdr->lpPlayingHdr;
        RefreshData(src->lpData, static_cast<int32_t>(std::min<uint32_t>(src->dwBytesRecorded, 0x7FFFFFFF)));
    }
    TMMDSPComponent::BufferReady(lpWaveHdr);
}

void TMMConnector::BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers) {
    // The input fills the buffer in this call, so there is nothing to copy before it.
    TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
    if (lpWaveHdr)
        RefreshData(lpWaveHdr->lpData, static_cast<int32_t>(std::min<uint32_t>(lpWaveHdr->dwBytesRecorded, 0x7FFFFFFF)));
}

void TMMConnector::RefreshData(const void* data, int32_t bytes) {
    if (!enabled_ || paused_ || !running_ || !(isPCM_ || converting_) || !data) return;
    // Taken before the lock, so time spent waiting for it does not shift the slices.
    const int64_t stamp = Now();
    {
        std::lock_guard lk(lock_);
        // Stop may have released the copy since the test above.
        if (!copyBuffer_ || !running_) return;
        // A negative count becomes 0 and a larger buffer is cut to copySize_, so the copy stays
        // inside its memory.
        int32_t n = std::clamp(bytes, int32_t{0}, copySize_);
        std::memcpy(copyBuffer_, data, static_cast<std::size_t>(n));
        // The copy no longer comes from CopyAudible, so the id of the earlier one must not be
        // offered to the source again.
        copiedId_ = 0;
        if (!TakeCopyLocked(n, stamp)) return;
    }
    // Requested after the lock is released, because DoUpdate takes lock_ itself.
    RequestUpdate();
}

// The caller holds lock_ and has put n bytes in copyBuffer_. With a converter, n becomes the
// converted size; a result of 0 or less leaves nothing to show, so no group is marked due and
// false is returned.
bool TMMConnector::TakeCopyLocked(int32_t n, int64_t stamp) {
    if (converter_) {
        n = ACMConvert(converter_, n);
        if (n <= 0) {
            validBytes_ = n;
            return false;
        }
    }
    validBytes_ = n;
    // With the copy they belong to, so a pass never pairs the new copy with
    // the old positions.
    stamp_.store(stamp);
    MarkDue();
    return true;
}

void TMMConnector::RequestUpdate() {
    // Real time is served by the pump and manual mode by Trigger, so only the remaining mode
    // updates on each buffer.
    if (realTime_ || !autoTrigger_) return;
    if (mainDispatcher().isMainThread())
        DoUpdate();
    else
        PostUpdate();
}

void TMMConnector::PullAudible() {
    IAudibleSource* source = LinkedSource();
    if (!source || !Asks() || !enabled_ || paused_ || !(isPCM_ || converting_)) return;
    const int64_t now = Now();
    std::lock_guard lk(lock_);
    if (!copyBuffer_ || !running_) return;
    TAudibleCopy copy;
    copy.id = copiedId_;
    if (source->CopyAudible(copyBuffer_, copySize_, copy) != TAudible::Copied) return;
    copiedId_ = copy.id;
    // The stamp is set back by heardUs, so the part already heard needs no wait. With heardUs 5000
    // at 176400 bytes per second, positions up to 882 are due at once.
    TakeCopyLocked(std::clamp(copy.bytes, int32_t{0}, copySize_), now - copy.heardUs);
}

int32_t TMMConnector::ValidBytes() const {
    std::lock_guard lk(lock_);
    return validBytes_;
}

// ---------------------------------------------------------------------------
// The update pass (main thread).

bool TMMConnector::UpdateAllowed() const { return enabled_ && (refreshing_ || (!realTime_ && running_)); }

// A slice is due once playback should have reached its position: byte 17640 at 176400 bytes per
// second waits 100 ms from the stamp. Without synchronization, or with a rate of 0, there is no
// wait. The caller holds lock_, which guards pcmFormat_.
bool TMMConnector::SliceDue(int32_t position, int64_t now) const {
    if (!synchronize_) return true;
    const uint32_t rate = pcmFormat_.nAvgBytesPerSec;
    if (rate == 0) return true;
    const int64_t wait = static_cast<int64_t>(static_cast<double>(position) * 1000000.0 / static_cast<double>(rate));
    return now - stamp_.load() >= wait;
}

void TMMConnector::DoUpdate() {
    if (!mainDispatcher().isMainThread()) {
        PostUpdate();
        return;
    }
    if (!UpdateAllowed()) return;
    PullAudible();
    // Room for every slice one pass can take, made before the lock so the
    // device thread never waits for an allocation.
    int32_t largest = 0;
    for (const auto& s : slots_)
        if (TMMDisplaySink* d = s.load()) largest = std::max(largest, d->NumDataBytes());
    const std::size_t room = static_cast<std::size_t>(largest) * kMaxSliceJobs;
    // The buffer only grows, so later passes of the same size allocate nothing.
    if (view_.size() < room) view_.resize(room);
    TSliceJobs jobs;
    {
        // Only the choice and the copy of what is due happen under the lock;
        // the displays draw outside it, so the device thread never waits for
        // a display.
        std::lock_guard lk(lock_);
        if (!dataBuffer_) return;
        const int64_t now = Now();
        for (int g = 0; g < 6; ++g) {
            if (!due_[static_cast<std::size_t>(g)].load()) continue;
            if (g == dgSpectrogram)
                UpdateSpectrogram(now, jobs);
            else
                UpdateGroup(g, now, jobs);
        }
    }
    for (int j = 0; j < jobs.count; ++j) {
        const TSliceJob& job = jobs.job[j];
        for (int i = job.firstSlot; i < job.endSlot; ++i)
            if (TMMDisplaySink* d = slots_[static_cast<std::size_t>(i)].load()) d->RefreshPCMData(view_.data() + job.offset);
    }
    // Called after each pass that gets this far, even when no slice was due.
    if (OnTrigger) OnTrigger(this);
}

void TMMConnector::TakeSlice(TSliceJobs& jobs, int firstSlot, int endSlot, int32_t start, int32_t bytes) {
    // Slices lie end to end in view_: after a first one of 1024 bytes, a second of 2048 occupies
    // 1024 to 3072. The caller holds lock_ and has checked that the slice lies within validBytes_.
    const std::size_t offset = jobs.count == 0 ? 0 : jobs.job[jobs.count - 1].end;
    std::memcpy(view_.data() + offset, dataBuffer_ + start, static_cast<std::size_t>(bytes));
    jobs.job[jobs.count++] = {firstSlot, endSlot, offset, offset + static_cast<std::size_t>(bytes)};
}

// Takes at most one slice per pass, as long as the largest need in the group, so one copy serves
// each of its displays. With 4096 valid bytes and a slice and step of 1024, four passes take 0 to
// 3072; the fifth finds no whole slice and ends the group.
void TMMConnector::UpdateGroup(int group, int64_t now, TSliceJobs& jobs) {
    auto& due = due_[static_cast<std::size_t>(group)];
    auto& position = positions_[static_cast<std::size_t>(group)];
    int32_t slice = 0;
    for (int i = kGroupFirst[group]; i < kGroupEnd[group]; ++i)
        if (TMMDisplaySink* d = slots_[static_cast<std::size_t>(i)].load()) slice = std::max(slice, d->NumDataBytes());
    if (slice <= 0) {
        due.store(false);
        return;
    }
    int32_t pos = position.load();
    int32_t offset = 0;
    if (group == dgOscope && triggerMode_ != tmNone && !paused_ && validBytes_ > pos)
        offset = pcmFindTrigger(&pcmFormat_, dataBuffer_ + pos, validBytes_ - pos, 0, triggerMode_, triggerLevel_);
    // Tested with the position before the trigger shift, so looking for a trigger does not delay
    // the slice.
    if (!SliceDue(pos, now)) return;
    if (offset > 0) pos += offset;
    int32_t step = slice;
    if (group == dgOscope) {
        TMMDisplaySink* ref = slots_[4].load() ? slots_[4].load() : slots_[5].load();
        // The first filled oscilloscope slot sets the step. A step shorter than the slice makes
        // successive slices overlap, and a longer one skips data.
        if (ref && ref->SliceStep() > 0) step = ref->SliceStep();
    }
    const int32_t start = pos;
    position.store(pos + step);
    if (static_cast<int64_t>(start) + slice > validBytes_) {
        // The tail of a copy shorter than a slice is never shown.
        due.store(false);
        return;
    }
    TakeSlice(jobs, kGroupFirst[group], kGroupEnd[group], start, slice);
}

// Each of the two displays has its own slice length, step and position, so one may finish the copy
// before the other. The group stays due while either took a slice or is waiting for its time.
void TMMConnector::UpdateSpectrogram(int64_t now, TSliceJobs& jobs) {
    bool any = false;
    for (int k = 0; k < 2; ++k) {
        const int slot = kGroupFirst[dgSpectrogram] + k;
        TMMDisplaySink* d = slots_[static_cast<std::size_t>(slot)].load();
        if (!d) continue;
        auto& position = positions_[k == 0 ? static_cast<std::size_t>(dgSpectrogram) : kSpectrogram2Position];
        const int32_t slice = d->NumDataBytes();
        if (slice <= 0) continue;
        const int32_t pos = position.load();
        if (!SliceDue(pos, now)) {
            any = true;  // still to come
            continue;
        }
        if (static_cast<int64_t>(pos) + slice > validBytes_) continue;
        position.store(pos + (d->SliceStep() > 0 ? d->SliceStep() : slice));
        TakeSlice(jobs, slot, slot + 1, pos, slice);
        any = true;
    }
    if (!any) due_[dgSpectrogram].store(false);
}

// ---------------------------------------------------------------------------
// Requests through the main dispatcher (the shared window's messages).

void TMMConnector::Trigger() {
    // Manual requests count only with automatic trigger off, and one made while another is pending
    // is dropped.
    if (!UpdateAllowed() || autoTrigger_ || triggerPending_.load() != 0) return;
    if (mainDispatcher().isMainThread())
        DoUpdate();
    else
        PostUpdate();
}

void TMMConnector::PostUpdate() {
    int32_t idle = 0;
    // At most one request outstanding per connector.
    if (!triggerPending_.compare_exchange_strong(idle, 1)) return;
    mainDispatcher().post([this] { HandleTrigger(); }, this);
}

void TMMConnector::HandleTrigger() {
    // Counted down whatever the pass does (a display may throw), so a
    // request never stays pending and the displays never freeze.
    struct Done {
        std::atomic<int32_t>& pending;
        ~Done() {
            // HandleStart may have set the count to 0 since the request was posted. A plain
            // decrement would then give -1, and PostUpdate, which needs exactly 0, would never
            // post again.
            int32_t v = pending.load();
            while (v > 0 && !pending.compare_exchange_weak(v, v - 1)) {
            }
        }
    } done{triggerPending_};
    // The state may have changed while the job was queued, so it is tested again.
    if (UpdateAllowed()) DoUpdate();
}

void TMMConnector::PostStart() {
    mainDispatcher().post([this] { HandleStart(); }, this);
}

void TMMConnector::HandleStart() {
    // Stop may have run between the post and this job.
    if (!running_) return;
    triggerPending_.store(0);
    refreshing_.store(true);
    // A second start while refreshing counts nothing twice and starts no
    // second pump.
    if (autoTrigger_) Count(true);
}

void TMMConnector::PostPump() {
    Registry& r = registry();
    if (r.pumpPosted) return;
    r.pumpPosted = true;
    mainDispatcher().post([] { RunPump(); }, &kPumpTag);
}

// One turn of the pump. Jobs posted meanwhile run between turns (the pump
// goes to the back of the queue each time); a Speed below the maximum skips
// 5000 - MaxSpeed turns between passes.
void TMMConnector::RunPump() {
    Registry& r = registry();
    // Cleared first, so that PostPump can queue the next turn. When no connector is counted the
    // pump ends here, and Count starts it again.
    r.pumpPosted = false;
    if (r.activeAuto <= 0 || r.list.empty()) return;
    // With a maximum speed of 4998 two turns are skipped and the third makes the pass. Skipped
    // turns also return before the sleep below.
    if (r.pumpSkipped < kMaxSpeed - r.maxSpeed) {
        ++r.pumpSkipped;
        PostPump();
        return;
    }
    r.pumpSkipped = 0;
    // Posted first, so a display that throws does not end the pump.
    PostPump();
    // A display or OnTrigger may create or destroy connectors during the pass, so the loop runs
    // over a copy. Each pointer is looked up in the live list before it is used.
    const std::vector<TMMConnector*> snapshot = r.list;
    for (TMMConnector* c : snapshot) {
        if (std::find(r.list.begin(), r.list.end(), c) == r.list.end()) continue;
        if (c->autoTrigger_ && c->enabled_ && c->refreshing_) c->DoUpdate();
    }
    // The pump reposts itself without end, so this pause keeps it from occupying the main thread
    // completely; 0 turns it off.
    if (r.pumpPauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r.pumpPauseMs));
}

}  // namespace velmaro

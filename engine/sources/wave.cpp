/*
 * Plays a wave file, or the part of it left after cuts, through the control block of the wave-file
 * layer. Loading a name or taking over a block sets the play range, from which BuildPlaySegments
 * derives the runs of samples between the cuts; opening seeks to the stored position, and ReadData
 * then walks the runs in order. Positions therefore count samples with the cuts removed, and only
 * seeking turns them into places in the file. The file lock is recursive because methods holding
 * it call others that take it again. Observers and wave point at each other, and whichever is
 * destroyed first clears the link.
 */
#include "engine/sources/wave.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "engine/sources/wave_format_text.h"
#include "platform/core/string_table.h"
#include "platform/riff/file_system.h"

namespace velmaro {
namespace {

[[noreturn]] void raise(TCompMsg message) { throw EMMWaveError(LoadCompStr(message)); }

// A failure gives -1, which cannot equal FileSize(), so SetFileName never takes an unreadable file
// for an unchanged one.
int64_t diskSize(const std::string& name) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(name, ec);
    return ec ? -1 : int64_t(size);
}

// A written file that could not be completed: where it is and what it lacks.
std::string UnfinishedFileText(const TWaveIOCB& cb) {
    std::string text = "Unable to complete wave file\n" + cb.keptName;
    // Missing sizes outrank missing chunks, and only one of the two is reported; a missing name is
    // added to either.
    if (cb.dwMissing & WIO_MISSING_SIZES)
        text += "\nThe recording is unfinished: its data and RIFF lengths are not written.";
    else if (cb.dwMissing & WIO_MISSING_CHUNKS)
        text += "\nThe recording lacks the chunks after its data (fact, DISP, INFO).";
    if (cb.dwMissing & WIO_MISSING_NAME) text += "\nIt could not take the name " + cb.lpName + ".";
    return text;
}

}  // namespace

// ---- TMMCutList ----

TMMCutList::~TMMCutList() {
    OnChanging = nullptr;
    OnChange = nullptr;
}

// Callers rely on this never returning: they index straight after the check.
void TMMCutList::Error(int32_t index) const {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

// Starting from empty, the capacity runs 4, 8, 16, 32, 48 and then on in steps of 16.
void TMMCutList::Grow() {
    const int32_t delta = capacity_ > 8 ? 16 : capacity_ > 4 ? 8 : 4;
    SetCapacity(capacity_ + delta);
}

void TMMCutList::SetCapacity(int32_t n) {
    // The capacity may not drop below the items in use, so a caller that empties the list has to
    // lower the count first.
    if (n < count_ || n > kMaxCount) Error(n);
    if (n == 0) {
        // Swapping with an empty vector gives the memory back, which a resize to 0 would not do.
        std::vector<TMMCutItem>().swap(items_);
    } else {
        items_.resize(size_t(n));
    }
    capacity_ = n;
}

void TMMCutList::SetCount(int32_t n) {
    if (n < 0 || n > kMaxCount) Error(n);
    if (n > capacity_) SetCapacity(n);
    // Slots past the old count can still hold earlier items, so they are reset before they come
    // into use.
    for (int32_t i = count_; i < n; ++i) items_[size_t(i)] = TMMCutItem{};
    count_ = n;
}

// Appends without looking at the order. Locate searches by halves and needs ascending starts, so a
// caller that cannot guarantee them should use AddSorted.
int32_t TMMCutList::Add(const TMMCutItem& item) {
    Changing();
    if (count_ == capacity_) Grow();
    items_[size_t(count_)] = item;
    ++count_;
    Changed();
    return count_ - 1;
}

void TMMCutList::Insert(int32_t index, const TMMCutItem& item) {
    if (index < 0 || index > count_) Error(index);
    Changing();
    if (count_ == capacity_) Grow();
    // The tail moves from its end backwards because source and target overlap; Grow has already
    // made the extra slot.
    std::move_backward(items_.begin() + index, items_.begin() + count_, items_.begin() + count_ + 1);
    items_[size_t(index)] = item;
    ++count_;
    Changed();
}

bool TMMCutList::AddSorted(const TMMCutItem& item) {
    // Only the new item's start is tested, not where it ends.
    if (!IsFree(item.Start)) return false;
    const int32_t at = Locate(item.Start);
    if (at == -1 || at == count_) Add(item);
    else Insert(at, item);
    return true;
}

const TMMCutItem& TMMCutList::GetItem(int32_t index) const {
    if (index < 0 || index >= count_) Error(index);
    return items_[size_t(index)];
}

// Gives the index of the first item that starts after the sample, or -1 for an empty list. With
// starts 10, 20 and 30, sample 5 gives 0, sample 20 gives 2 and sample 30 gives 3. Testing the
// last item first makes appending in order cheap.
int32_t TMMCutList::Locate(int32_t sample) const {
    if (count_ == 0) return -1;
    if (items_[size_t(count_ - 1)].Start <= sample) return count_;
    const auto it = std::upper_bound(items_.begin(), items_.begin() + count_, sample,
                                     [](int32_t s, const TMMCutItem& item) { return s < item.Start; });
    return int32_t(it - items_.begin());
}

// The only item that can hold the sample is the one before Locate's answer. An item with start 20
// and length 5 covers 20 to 24, so 25 gives -1; the end is computed in 64 bits so that it cannot
// overflow.
int32_t TMMCutList::IndexOfSample(int32_t sample) const {
    const int32_t i = Locate(sample);
    if (i < 1 || i > count_) return -1;
    const TMMCutItem& item = items_[size_t(i - 1)];
    if (item.Start <= sample && int64_t(sample) <= int64_t(item.Start) + item.Length - 1) return i - 1;
    return -1;
}

void TMMCutList::Clear() {
    Changing();
    // The count goes first, since SetCapacity refuses to go below it.
    count_ = 0;
    SetCapacity(0);
    Changed();
}

// A null source just empties the list. EndUpdate runs on the failing path too, so that the update
// started here does not stay open; the items copied up to then remain.
void TMMCutList::Assign(const TMMCutList* source) {
    if (source == this) return;
    BeginUpdate();
    try {
        Clear();
        if (source) {
            for (int32_t i = 0; i < source->Count(); ++i) Add(source->GetItem(i));
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// ---- TMMObserver ----

TMMObserver::~TMMObserver() {
    // Without this the wave would later notify an observer that no longer exists.
    if (wave_) wave_->RemoveObserver(this);
}

// ---- TMMWave ----

TMMWave::TMMWave() = default;

TMMWave::~TMMWave() {
    // The handlers go first, so that releasing the file cannot call into an owner that is itself
    // being torn down.
    OnChange = nullptr;
    OnChanging = nullptr;
    try {
        ReleaseFile();
    } catch (...) {
        // Destruction never throws; closing completes what it can.
    }
    // Surviving observers forget the wave, or their own destructors would call into it.
    for (TMMObserver* o : observers_) o->wave_ = nullptr;
}

void TMMWave::SetTimeFormat(TMMTimeFormats v) {
    if (v == timeFormat_) return;
    timeFormat_ = v;
    std::lock_guard<std::recursive_mutex> lock(fileLock_);
    BuildPlaySegments();
}

WAVEFORMATEX* TMMWave::GetPWaveFormat() const { return cb_ ? cb_->wfx() : nullptr; }

uint16_t TMMWave::BitLength() const { return GetPWaveFormat() ? GetPWaveFormat()->wBitsPerSample : 0; }
TMMMode TMMWave::Mode() const {
    // Anything other than two channels counts as mono, as does having no format.
    return GetPWaveFormat() && GetPWaveFormat()->nChannels == 2 ? mStereo : mMono;
}
uint16_t TMMWave::FormatTag() const { return GetPWaveFormat() ? GetPWaveFormat()->wFormatTag : 0; }
std::string TMMWave::FormatString() const {
    return GetPWaveFormat() ? wioFormatTagName(GetPWaveFormat()) : LoadCompStr(kMsgUnknown);
}
// Without a format the rate reads as 11025, not 0.
int32_t TMMWave::SampleRate() const { return GetPWaveFormat() ? int32_t(GetPWaveFormat()->nSamplesPerSec) : 11025; }
// The block counts in unsigned 32 bits; larger values are held at INT32_MAX so that they do not
// turn negative.
int32_t TMMWave::FileSize() const { return cb_ ? int32_t(std::min<uint32_t>(cb_->dwFileSize, INT32_MAX)) : 0; }
int32_t TMMWave::DataSize() const {
    return cb_ ? SamplesToTimeFormat(int32_t(std::min<uint32_t>(cb_->dwSamples, INT32_MAX))) : 0;
}

int32_t TMMWave::SamplesToBytes(int32_t samples) const {
    return GetPWaveFormat() ? wioSamplesToBytes(GetPWaveFormat(), samples) : 0;
}
int32_t TMMWave::BytesToSamples(int32_t bytes) const {
    return GetPWaveFormat() ? wioBytesToSamples(GetPWaveFormat(), bytes) : 0;
}

int32_t TMMWave::SamplesToTimeFormat(int32_t samples) const {
    const WAVEFORMATEX* f = GetPWaveFormat();
    if (!f) return 0;
    switch (timeFormat_) {
    case tfMillisecond: return wioSamplesToTime(f, samples);
    case tfByte: return wioSamplesToBytes(f, samples);
    case tfSample: break;
    }
    return samples;
}

int32_t TMMWave::TimeFormatToSamples(int32_t value) const {
    const WAVEFORMATEX* f = GetPWaveFormat();
    if (!f) return 0;
    switch (timeFormat_) {
    case tfMillisecond: return wioTimeToSamples(f, value);
    case tfByte: return wioBytesToSamples(f, value);
    case tfSample: break;
    }
    return value;
}

int32_t TMMWave::GetPlaySamples() const {
    if (!cb_) return 0;
    // An empty segment list means the range has not been split, so its plain length counts.
    if (segments_.Count() == 0) return ToPlaySamples(playEnd_ - playStart_);
    int64_t sum = 0;
    for (int32_t i = 0; i < segments_.Count(); ++i) sum += segments_.GetItem(i).Length;
    return int32_t(std::min<int64_t>(sum, INT32_MAX));
}

int32_t TMMWave::GetLength() const { return SamplesToTimeFormat(GetPlaySamples()); }
int32_t TMMWave::GetPosition() const { return cb_ ? SamplesToTimeFormat(position_) : -1; }
int32_t TMMWave::GetBytesLeft() const {
    std::lock_guard<std::recursive_mutex> lock(fileLock_);
    return bytesLeft_;
}

// Splits the play range into the runs between the cuts. For a range of 0 to 100 with cuts at 20
// (length 10) and 50 (length 5), the segments are 0 to 20, 30 to 50 and 55 to 100. The cuts must
// be in ascending order, and the caller holds the file lock.
void TMMWave::BuildPlaySegments() {
    segments_.ResetKeepingCapacity();
    if (!GetPWaveFormat()) return;
    int32_t first = ToPlaySamples(playStart_);
    const int32_t last = ToPlaySamples(playEnd_);
    auto segment = [this](int32_t start, int32_t len) {
        return TMMCutItem{start, SamplesToBytes(start), len, SamplesToBytes(len)};
    };
    if (!cutList_ || cutList_->Count() == 0) {
        segments_.AddSorted(segment(first, last - first));
        return;
    }
    const TMMCutList& cuts = *cutList_;
    const int32_t n = cuts.Count();
    int32_t i = 0;
    while (i < n && int64_t(first) > int64_t(cuts.GetItem(i).Start) + cuts.GetItem(i).Length) ++i;
    // A range that begins inside a cut starts at that cut's end: 25 with a cut from 20 to 30
    // becomes 30.
    if (i < n && first >= cuts.GetItem(i).Start) first = std::max(first, cuts.GetItem(i).Start + cuts.GetItem(i).Length);
    bool added = false;
    while (i <= n) {
        int32_t len;
        if (i < n && cuts.GetItem(i).Start < last) {
            len = cuts.GetItem(i).Start - first;
        } else {
            len = last - first;
            // Cuts starting at or after the end of the range do not matter, so this run is the
            // last one.
            i = n;
        }
        // Adjoining cuts give a length of 0, and a cut already skipped at the start gives a
        // negative one; neither makes a segment.
        if (len > 0) added = segments_.AddSorted(segment(first, len)) || added;
        if (i < n) first = cuts.GetItem(i).Start + cuts.GetItem(i).Length;
        ++i;
    }
    // When the cuts swallow everything, one empty segment stays. With none, GetPlaySamples would
    // report the uncut length and SeekLocked would find nothing to settle on.
    if (!added) segments_.AddSorted(segment(first, 0));
}

// A close failure is held back until the name, block and positions are reset, so the object is
// empty even when this throws.
void TMMWave::ReleaseFile() {
    std::exception_ptr failed;
    try {
        CloseFile();
    } catch (const EMMWaveError&) {
        failed = std::current_exception();  // the file is closed all the same
    }
    {
        std::lock_guard<std::recursive_mutex> lock(fileLock_);
        fileName_.clear();
        cb_.reset();
        segments_.ResetKeepingCapacity();
        playStart_ = playEnd_ = position_ = bytesLeft_ = playBytes_ = 0;
    }
    if (failed) std::rethrow_exception(failed);
}

void TMMWave::TakeBlock(PWaveIOCB cb) {
    std::lock_guard<std::recursive_mutex> lock(fileLock_);
    cb_ = std::move(cb);
    playStart_ = int32_t(std::min<uint32_t>(cb_->dwFirstSample, INT32_MAX));
    playEnd_ = int32_t(std::min<uint32_t>(cb_->dwLastSample, INT32_MAX));
    position_ = int32_t(std::min<uint32_t>(cb_->dwPosition, INT32_MAX));
    bytesLeft_ = int32_t(std::min<uint32_t>(cb_->dwBytesLeft, INT32_MAX));
}

void TMMWave::SetFileName(const std::string& value) {
    const std::string name = mmioFullPath(value);
    // A matching name is not enough: if the size on disk differs from the loaded block's, the file
    // is loaded again.
    if (!name.empty() && name == fileName_ && diskSize(name) == FileSize()) return;
    if (name.empty()) {
        Clear();
        return;
    }
    const bool exists = wioFileExists(name);
    if (exists) {
        PWaveIOCB cb;
        // The new file is opened into a local block first, so a file that cannot be read leaves
        // the current one loaded.
        if (wioFileOpen(cb, name, FOURCC_WAVE, RIFF_FILE) == WIOERR_NOERROR) {
            ReleaseFile();
            TakeBlock(std::move(cb));
            fileName_ = name;
            {
                std::lock_guard<std::recursive_mutex> lock(fileLock_);
                BuildPlaySegments();
            }
            Changed();
            return;
        }
    } else if (!fileMustExist_) {
        // A name that does not exist is accepted only when fileMustExist_ is off; it is then
        // remembered without a block, and OpenFile does nothing.
        ReleaseFile();
        fileName_ = name;
        Changed();
        return;
    }
    raise(exists ? kMsgInvalidFile : kMsgReadError);
}

void TMMWave::Clear() {
    if (fileName_.empty() && !cb_) return;
    ReleaseFile();
    Changed();
}

void TMMWave::OpenFile() {
    if (!cb_) return;
    std::lock_guard<std::recursive_mutex> lock(fileLock_);
    if (wioFileReopen(cb_.get()) != WIOERR_NOERROR) raise(kMsgOpenError);
    if (wioSetIOBuffer(cb_.get(), ioBufferSize_) != 0) raise(kMsgIOBuffer);
    BuildPlaySegments();
    PositionHook(false);
    // Must be set before SetPosition, which otherwise only stores the value without seeking.
    opened_ = true;
    SetPosition(GetPosition());
}

void TMMWave::CloseFile() {
    std::string failure;
    {
        std::lock_guard<std::recursive_mutex> lock(fileLock_);
        // A close error becomes an exception only when the block names a kept file. The text is
        // built while the block is locked, and thrown after the state is reset and the lock
        // released.
        if (cb_ && wioFileClose(cb_.get()) != WIOERR_NOERROR && !cb_->keptName.empty())
            failure = UnfinishedFileText(*cb_);
        opened_ = false;
        position_ = 0;
        bytesLeft_ = 0;
    }
    if (!failure.empty()) throw EMMWaveError(failure);
}

// While the file is not open the position is only stored; OpenFile seeks to it later.
void TMMWave::SetPosition(int32_t value) {
    std::lock_guard<std::recursive_mutex> lock(fileLock_);
    if (!cb_) return;
    position_ = TimeFormatToSamples(value);
    if (!opened_) return;
    SeekLocked();
}

// The caller holds the file lock. Turns a play position into a segment and a place in the file:
// with segments 0 to 20 and 30 to 50, position 25 falls in the second, at file sample 30 + (20 -
// (40 - 25)) = 35, with 15 samples of it left.
void TMMWave::SeekLocked() {
    const int32_t p = std::clamp(ToPlaySamples(position_), 0, GetPlaySamples());
    playBytes_ = GetPlayBytes();
    bytesLeft_ = playBytes_ - SamplesToBytes(p);
    segmentIndex_ = -1;
    segmentBytesLeft_ = -1;
    PositionHook(true);
    int64_t sum = 0;
    for (int32_t i = 0; i < segments_.Count(); ++i) {
        const TMMCutItem& s = segments_.GetItem(i);
        sum += s.Length;
        // A position on a segment's end selects that segment with 0 bytes left, and ReadData then
        // steps to the next. This also lets a seek to the very end of the range succeed.
        if (sum >= p) {
            const int32_t fileSample = int32_t(s.Start + (s.Length - (sum - p)));
            const int32_t target = ToFileSamples(fileSample);
            if (wioFileSeek(cb_.get(), target) != 0 && wioFileSeek(cb_.get(), target) != 0) raise(kMsgSeekError);
            segmentBytesLeft_ = SamplesToBytes(int32_t(sum - p));
            segmentIndex_ = i;
            return;
        }
    }
    raise(kMsgSeekError);
}

int32_t TMMWave::ReadRawData(void* buffer, int32_t count) { return wioFileRead(cb_.get(), buffer, count); }

// Returns -1 when there is no block or the range is finished, and 0 for a missing buffer or count.
// One call may join several segments, so cuts leave no gap in the data.
int32_t TMMWave::ReadData(void* buffer, int32_t count) {
    std::lock_guard<std::recursive_mutex> lock(fileLock_);
    if (!cb_ || bytesLeft_ <= 0) return -1;
    if (count <= 0 || !buffer) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t n = std::min(count, bytesLeft_);
    int32_t done = 0;
    while (n > 0) {
        if (segmentBytesLeft_ > 0) {
            const int32_t r = ReadRawData(out + done, std::min(n, segmentBytesLeft_));
            // A read that gives nothing ends the loop; bytes already gathered are still returned,
            // and the next call tries again.
            if (r <= 0) break;
            n -= r;
            done += r;
            segmentBytesLeft_ -= r;
        } else if (segmentIndex_ + 1 < segments_.Count()) {
            ++segmentIndex_;
            const TMMCutItem& s = segments_.GetItem(segmentIndex_);
            segmentBytesLeft_ = s.LengthBytes;
            // The samples between two segments are cut, so reading on without this seek would
            // deliver them.
            wioFileSeek(cb_.get(), ToFileSamples(s.Start));
        } else {
            bytesLeft_ = 0;
            break;
        }
    }
    if (done > 0) {
        // The floor of 0 is needed because running out of segments has already zeroed the count
        // before the bytes read are subtracted.
        bytesLeft_ = std::max(0, bytesLeft_ - done);
        // The position is derived from the bytes consumed so far, so it agrees with bytesLeft_
        // after each read.
        position_ = ToFileSamples(BytesToSamples(playBytes_ - bytesLeft_));
        return done;
    }
    // The file gave nothing although the range was not done (cut short, or a
    // read failed): hand back one zero word so the caller ends the stream
    // with a non-empty buffer.
    const int32_t zeros = std::min(count, 4);
    std::fill(out, out + zeros, uint8_t(0));
    // With nothing left, the next call returns -1.
    bytesLeft_ = 0;
    segmentBytesLeft_ = 0;
    position_ = GetPlaySamples();
    return zeros;
}

int32_t TMMWave::WriteData(const void* buffer, int32_t count) {
    std::lock_guard<std::recursive_mutex> lock(fileLock_);
    if (!cb_) return -1;
    const int32_t r = wioFileWrite(cb_.get(), buffer, count);
    // Writing can lengthen the file, so the end of the range follows the block and the segments
    // are rebuilt to include the new samples.
    playEnd_ = int32_t(std::min<uint32_t>(cb_->dwLastSample, INT32_MAX));
    BuildPlaySegments();
    return r;
}

void TMMWave::CreateFile(const std::string& name, const WAVEFORMATEX* format) {
    if (!format || name.empty()) return;
    const std::string p = mmioFullPath(name);
    PWaveIOCB cb;
    // No old file is deleted here: the new one replaces it when completed.
    if (wioIsValidFileName(p) && wioCreateCB(cb, format) == WIOERR_NOERROR &&
        wioFileCreate(cb, p) == WIOERR_NOERROR) {
        SetWaveIOCB(std::move(cb));
        // Set after SetWaveIOCB, which releases the previous file and clears the name with it.
        fileName_ = p;
        std::lock_guard<std::recursive_mutex> lock(fileLock_);
        if (wioSetIOBuffer(cb_.get(), ioBufferSize_) != 0) raise(kMsgIOBuffer);
        return;
    }
    wioFreeCB(cb);
    raise(kMsgCreateError);
}

// Takes over the block and drops the current file. A null block, or the one already held, changes
// nothing.
void TMMWave::SetWaveIOCB(PWaveIOCB cb) {
    if (!cb || cb.get() == cb_.get()) return;
    ReleaseFile();
    // The flags and the name are read before the block is moved away.
    const bool raw = cb->dwFlags == RIFF_RAW;
    const std::string name = cb->lpName;
    TakeBlock(std::move(cb));
    if (raw) fileName_ = name;
    {
        std::lock_guard<std::recursive_mutex> lock(fileLock_);
        BuildPlaySegments();
    }
    Changed();
}

void TMMWave::AssignFormat(const WAVEFORMATEX* format) {
    PWaveIOCB cb;
    // A format that cannot be given a block leaves the current file in place, without an error.
    if (wioCreateCB(cb, format) != WIOERR_NOERROR) return;
    SetWaveIOCB(std::move(cb));
}

void TMMWave::SetIOBufferSize(int32_t v) {
    if (v == ioBufferSize_) return;
    // Values under the minimum are raised to it. The size takes effect at once only on an open
    // file; otherwise OpenFile applies it.
    ioBufferSize_ = std::max(v, kMinIOBufferSize);
    std::lock_guard<std::recursive_mutex> lock(fileLock_);
    if (cb_ && cb_->isOpen() && wioSetIOBuffer(cb_.get(), ioBufferSize_) != 0) raise(kMsgIOBuffer);
}

void TMMWave::SetCutList(TMMCutList* list) {
    // The list is referred to, not copied, so it must outlive its use here.
    cutList_ = list;
    std::lock_guard<std::recursive_mutex> lock(fileLock_);
    BuildPlaySegments();
}

void TMMWave::Assign(const TMMWave* source) {
    if (source == this) return;
    if (!source) {
        Clear();
        SetCutList(nullptr);
        return;
    }
    // This also clears the name, so SetFileName loads the file afresh even when both waves use the
    // same one.
    ReleaseFile();
    // Copied before the name because SetFileName consults it for a file that does not exist.
    fileMustExist_ = source->fileMustExist_;
    // Holds back notifications while several setters run, so listeners hear of the assignment
    // once, when it is finished.
    updating_ = true;
    try {
        if (!source->fileName_.empty()) SetFileName(source->fileName_);
        else if (source->GetPWaveFormat()) AssignFormat(source->GetPWaveFormat());
        else Changed();
        timeFormat_ = source->timeFormat_;
        // Loading has just reset the range and position from the block, so the source's values
        // must be copied after it.
        playStart_ = source->playStart_;
        playEnd_ = source->playEnd_;
        position_ = source->position_;
        SetIOBufferSize(source->ioBufferSize_);
        // Comes last because it rebuilds the segments from the range copied above. Both waves then
        // refer to the same cut list.
        SetCutList(source->cutList_);
    } catch (...) {
        // Notifications are released before the error goes on, and a change that did happen is
        // still reported.
        updating_ = false;
        if (changePending_) Changed();
        throw;
    }
    updating_ = false;
    if (changePending_) Changed();
}

void TMMWave::Changed() {
    if (updating_) {
        changePending_ = true;
        return;
    }
    changePending_ = false;
    TMMObject::Changed();
    // Most recently added first; a handler may remove its own observer.
    const std::vector<TMMObserver*> copy = observers_;
    for (auto it = copy.rbegin(); it != copy.rend(); ++it) {
        // An earlier handler may have removed or destroyed this observer, so the pointer is only
        // compared until it is found in the live list.
        if (std::find(observers_.begin(), observers_.end(), *it) == observers_.end()) continue;
        if ((*it)->OnNotify) (*it)->OnNotify(this);
    }
}

void TMMWave::AddObserver(TMMObserver* observer) {
    if (!observer || observer->wave_ == this) return;
    // An observer watches one wave at a time, so it leaves its old wave before joining this one.
    if (observer->wave_) observer->wave_->RemoveObserver(observer);
    observers_.push_back(observer);
    observer->wave_ = this;
}

void TMMWave::RemoveObserver(TMMObserver* observer) {
    if (!observer) return;
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
    // The link is cleared only if it points here, so removing an observer of another wave does not
    // detach it there.
    if (observer->wave_ == this) observer->wave_ = nullptr;
}

}  // namespace velmaro

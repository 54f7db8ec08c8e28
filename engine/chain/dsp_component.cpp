/*
 * Links components into a chain, carries the wave format down it and moves buffers along it,
 * pushed through BufferReady or pulled through BufferLoad. A link is stored on both sides, so
 * connecting first broadcasts an unlink that makes the former partners drop their side, then sets
 * both ends and lets the format flow. Two mutex-guarded global lists support this: the components,
 * which the broadcast walks, and the chain threads, in which DSPSynchronize looks up its caller.
 */
#include "engine/chain/dsp_component.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/core/dispatcher.h"

namespace velmaro {
namespace {

const std::string kInputProp = "Input";
const std::string kOutputProp = "Output";

// The component list. Main thread in use; the mutex only keeps a stray
// creation on another thread (a test's worker) from corrupting it.
std::mutex& componentListMutex() {
    static std::mutex m;
    return m;
}
std::vector<TMMDSPComponent*>& componentList() {
    static std::vector<TMMDSPComponent*> list;
    return list;
}

// Needed because DSPSynchronize searches the thread list from worker threads while others may be
// constructed or destroyed.
std::mutex& threadListMutex() {
    static std::mutex m;
    return m;
}
std::vector<TMMDSPThread*>& threadList() {
    static std::vector<TMMDSPThread*> list;
    return list;
}

std::string cutPropName(const std::string& name) { return name.substr(0, kMaxPropNameLength); }

// A PCM record without a block alignment would reach a division in Open and
// in every byte/time conversion downstream: derive it from bits and channels,
// as the PCM builder does. Other formats carry their own block rules and are
// left as they came (Open treats an alignment of 0 as none).
void repairBlockAlign(WAVEFORMATEX* f) {
    if (!f || f->wFormatTag != WAVE_FORMAT_PCM || f->nBlockAlign != 0) return;
    // For 16 bits and 2 channels this gives 32 / 8 = 4 bytes; at 44100 samples per second a
    // missing byte rate then becomes 176400.
    f->nBlockAlign = static_cast<uint16_t>((f->wBitsPerSample * f->nChannels) / 8);
    if (f->nAvgBytesPerSec == 0) f->nAvgBytesPerSec = f->nBlockAlign * f->nSamplesPerSec;
}

}  // namespace

TMMDSPComponent::TMMDSPComponent() {
    std::lock_guard lk(componentListMutex());
    componentList().push_back(this);
}

TMMDSPComponent::~TMMDSPComponent() {
    // Must run before the lock is taken: unlinking broadcasts, and the broadcast locks the same
    // non-recursive mutex.
    UnlinkForDestroy();
    std::lock_guard lk(componentListMutex());
    std::erase(componentList(), this);
}

// Works once; later calls return at the flag. csDestroying is set first so that this component
// forwards no format while its links come apart. The former output still gets its null format,
// because SetOutput sends that directly.
void TMMDSPComponent::UnlinkForDestroy() {
    if (unlinked_) return;
    unlinked_ = true;
    SetState(csDestroying, true);
    SetInput(nullptr);
    SetOutput(nullptr);
    SetPWaveFormat(nullptr);
}

bool TMMDSPComponent::FormatFlowSuspended() const {
    return HasState(csLoading) || HasState(csDestroying);
}

void TMMDSPComponent::Loaded() {
    TComponent::Loaded();
    // Passing the component's own pointer skips the copy and the stop in the base SetPWaveFormat,
    // leaving just the forwarding that was suspended during loading.
    SetPWaveFormat(GetPWaveFormat());
}

// The input's format wins when there is an input, and setting it here also sends it further down.
// Without an input this component heads the chain and pushes its own format to the output.
void TMMDSPComponent::UpdateFormat() {
    if (FormatFlowSuspended()) return;
    if (input_) {
        SetWaveFormat(input_->GetPWaveFormat());
    } else if (output_) {
        output_->SetWaveFormat(GetPWaveFormat());
    }
}

// Drops the link only if the sender is the stored partner, under the same property name, and still
// points back here. The sender must therefore broadcast before it clears its own side, or nobody
// would match.
void TMMDSPComponent::UnlinkNotify(TMMDSPComponent* sender, bool isInput, const std::string& propName) {
    if (isInput) {
        if (sender && sender == input_ && inputPropName_ == propName && sender->GetLinkByName(propName) == this)
            SetInputLink(nullptr, std::string());
    } else {
        if (sender && sender == output_ && outputPropName_ == propName &&
            sender->GetLinkByName(propName) == this)
            SetOutputLink(nullptr, std::string());
    }
}

void TMMDSPComponent::SetInput(TMMDSPComponent* v) {
    if (v == input_) return;
    if (v && !CanConnectInput(v)) return;
    Stop();
    if (input_) {
        BroadcastUnlink(this, false, kInputProp);
        SetInputLink(nullptr, std::string());
        // Clears the old source's format here and downstream, so that it does not linger when no
        // new input follows.
        SetWaveFormat(nullptr);
    }
    if (v) {
        // Makes the component that v fed until now let go of it, since an output holds a single
        // link.
        BroadcastUnlink(v, true, kOutputProp);
        SetInputLink(v, kOutputProp);
        v->SetOutputLink(this, kInputProp);
        UpdateFormat();
    }
}

void TMMDSPComponent::SetOutput(TMMDSPComponent* v) {
    if (v == output_) return;
    if (v && !CanConnectOutput(v)) return;
    Stop();
    if (output_) {
        TMMDSPComponent* old = output_;
        BroadcastUnlink(this, true, kOutputProp);
        old->SetWaveFormat(nullptr);
        SetOutputLink(nullptr, std::string());
    }
    if (v) {
        BroadcastUnlink(v, false, kInputProp);
        SetOutputLink(v, kInputProp);
        v->SetInputLink(this, kOutputProp);
        UpdateFormat();
    }
}

void TMMDSPComponent::SetWaveFormat(const WAVEFORMATEX* format) { SetPWaveFormat(format); }

void TMMDSPComponent::SetPWaveFormat(const WAVEFORMATEX* format) {
    // Compares addresses, not contents: an equal format at another address still stops a started
    // component and is copied. Each component owns its copy, so the caller's record need not
    // outlive the call.
    if (format != format_.get()) {
        if (Started()) Stop();
        WaveFormatPtr copy = wioCopyFormatOwned(format);
        repairBlockAlign(copy.get());
        format_ = std::move(copy);
    }
    // Runs even when the pointer was unchanged, so setting the same format again refreshes the
    // components downstream.
    if (!FormatFlowSuspended() && output_) output_->SetWaveFormat(format_.get());
}

int32_t TMMDSPComponent::GetBufferSize() const { return Opened() ? RealBufferSize() : bufferSize_; }

void TMMDSPComponent::SetBufferSize(int32_t bytes) {
    if (bytes == bufferSize_) return;
    if (Started()) Stop();
    // While the component is open, GetBufferSize goes on reporting the size fixed by Open; the new
    // value counts from the next Open.
    bufferSize_ = bytes;
}

void TMMDSPComponent::Open() {
    if (Opened()) return;
    const WAVEFORMATEX* f = format_.get();
    int32_t real = bufferSize_;
    if (f && f->nBlockAlign != 0) {
        const int32_t align = f->nBlockAlign;
        // Rounds down to whole sample blocks, but never below one: 10000 bytes at an alignment of
        // 6 become 9996, and 3 bytes at 4 become 4.
        real = std::max(bufferSize_ - (bufferSize_ % align), align);
    }
    // Stored before the opened flag, because GetBufferSize switches to this value as soon as the
    // flag is set.
    realBufferSize_.store(real, std::memory_order_release);
    SetOpenedFlag(true);
}

void TMMDSPComponent::Close() { SetOpenedFlag(false); }

void TMMDSPComponent::Start() {
    if (Opened() && !Started()) SetStartedFlag(true);
}

void TMMDSPComponent::Stop() { SetStartedFlag(false); }

void TMMDSPComponent::BufferReady(TMMWaveHeader* lpWaveHdr) {
    if (OnBufferReady) OnBufferReady(this, lpWaveHdr);
    if (output_) output_->BufferReady(lpWaveHdr);
}

void TMMDSPComponent::BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers) {
    // The handler runs before the input is asked, so it does not see the data this pull brings.
    // Without an input it is the only one here that can fill the buffer.
    if (OnBufferLoad) OnBufferLoad(this, lpWaveHdr, MoreBuffers);
    if (input_) input_->BufferLoad(lpWaveHdr, MoreBuffers);
}

void TMMDSPComponent::SetInputLink(TMMDSPComponent* v, const std::string& propName) {
    input_ = v;
    inputPropName_ = cutPropName(propName);
}

void TMMDSPComponent::SetOutputLink(TMMDSPComponent* v, const std::string& propName) {
    output_ = v;
    outputPropName_ = cutPropName(propName);
}

// The question travels down the whole output side, so each component there compares v with itself.
// In a chain A to B to C, giving A the input C is refused at C, which prevents a loop.
bool TMMDSPComponent::CanConnectInput(TMMDSPComponent* v) const {
    if (!v || v == this || !v->PublishesOutput()) return false;
    return output_ ? output_->CanConnectInput(v) : true;
}

bool TMMDSPComponent::CanConnectOutput(TMMDSPComponent* v) const {
    if (!v || v == this || !v->PublishesInput()) return false;
    return input_ ? input_->CanConnectOutput(v) : true;
}

TMMDSPComponent* TMMDSPComponent::GetLinkByName(const std::string& propName) const {
    if (propName == kInputProp) return PublishesInput() ? GetInput() : nullptr;
    if (propName == kOutputProp) return PublishesOutput() ? GetOutput() : nullptr;
    return nullptr;
}

void BroadcastUnlink(TMMDSPComponent* sender, bool isInput, const std::string& propName) {
    std::vector<TMMDSPComponent*> snapshot;
    {
        std::lock_guard lk(componentListMutex());
        snapshot = componentList();
    }
    // Notifies from a copy with the mutex released, so an UnlinkNotify that creates a component
    // does not deadlock on the list.
    for (TMMDSPComponent* c : snapshot) c->UnlinkNotify(sender, isInput, propName);
}

// Runs the method directly on the main thread, and also on a thread that is not in the list. A
// listed chain thread goes through its own Synchronize, called after the list mutex is released so
// that waiting there does not block other threads from registering or leaving.
void DSPSynchronize(const std::function<void()>& method) {
    if (!mainDispatcher().isMainThread()) {
        TMMDSPThread* found = nullptr;
        {
            std::lock_guard lk(threadListMutex());
            const auto me = std::this_thread::get_id();
            for (TMMDSPThread* t : threadList()) {
                if (t->ThreadID() == me) {
                    found = t;
                    break;
                }
            }
        }
        // The thread cannot leave the list while it is the caller.
        if (found) {
            found->Synchronize(method);
            return;
        }
    }
    method();
}

TMMDSPThread::TMMDSPThread(TMMDSPComponent* owner, std::size_t queueCapacity)
    : TMMThreadEx(queueCapacity), owner_(owner) {
    std::lock_guard lk(threadListMutex());
    threadList().push_back(this);
}

// Falls back to a fixed name when there is no owner or the owner is unnamed.
std::string TMMDSPThread::ThreadName() const {
    return owner_ && !owner_->Name().empty() ? owner_->Name() : std::string("chain");
}

TMMDSPThread::~TMMDSPThread() {
    std::lock_guard lk(threadListMutex());
    std::erase(threadList(), this);
}

}  // namespace velmaro

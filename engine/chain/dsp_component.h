#pragma once
// The base of every component of an audio chain.
//
// Links: each component has at most one Input (its producer) and one Output
// (its consumer); setting one side sets the other, a producer feeds one
// consumer, and no link may close a loop (a refused link is ignored).
// Format: each component keeps its own copy of the wave format and hands it to
// its Output whenever it changes, so a format set at the head reaches the end.
// Buffers: BufferLoad pulls (playback), BufferReady pushes (recording, and the
// notice that a buffer was played); both work in place on the header's data.
//
// Threads: links, formats, the component list and the state operations belong
// to the main thread (a device thread ending after an error may Stop its
// chain). BufferLoad/BufferReady run on whichever thread drives the chain; the
// base takes no lock there, and a stage sharing state with the main thread
// guards it itself (atomics). The Opened/Started flags and the real buffer size
// are atomic because the audio thread reads them.
//
// The buffer path (BufferLoad, BufferReady and what they call) may read and
// write files (a source decodes, a recorder writes) and take a lock that no
// one holds for long (a copy, a filter swap prepared outside it). It never
// waits for the main thread: an event for the windows is posted there
// (mainDispatcher().post) and never raised through DSPSynchronize. Buffers
// are made at Open, not on the buffer path.
//
// Lock rules: the component list has one mutex, held only to add, remove or
// copy the list (never while calling a component). The thread list has one
// mutex, held to add, remove and search; inside it a thread's id mutex may be
// taken, never the reverse.
//
// Teardown: a C++ base destructor runs no override, so a component whose
// Stop/Close/SetPWaveFormat overrides matter at destruction (every device)
// must stop and close itself in its own destructor. The base destructor then
// unlinks both sides (the partners drop their links, the old Output gets "no
// format") and frees the format copy, with csDestroying set so nothing is
// passed on. A descendant may call UnlinkForDestroy earlier, from its own
// destructor, to unlink while its own overrides still run.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/chain/wave_header.h"
#include "platform/core/component.h"
#include "platform/core/thread.h"
#include "platform/core/wave_format.h"

namespace velmaro {

class TMMDSPComponent;

// Raised first by BufferReady. Runs on the thread that drives the chain.
using TMMBufferEvent = std::function<void(TComponent* Sender, TMMWaveHeader* lpWaveHdr)>;
// Raised first by BufferLoad, before the Input is asked, so a handler on a
// component without Input can fill the buffer itself.
using TMMBufferLoadEvent =
    std::function<void(TComponent* Sender, TMMWaveHeader* lpWaveHdr, bool& MoreBuffers)>;

inline constexpr std::size_t kMaxPropNameLength = 20;
inline constexpr int32_t kDefaultBufferSize = 2048;

class TMMDSPComponent : public TComponent {
public:
    // Main thread. Joins the component list.
    TMMDSPComponent();
    // Main thread. UnlinkForDestroy (if not done yet), then leaves the list.
    ~TMMDSPComponent() override;

    // What a component publishes decides what may link to it: a chain head
    // (a source, the wave input) publishes only Output; others both. A device
    // answers IsSoundDevice, so the device walks drive it along.
    virtual bool PublishesInput() const { return true; }
    virtual bool PublishesOutput() const { return true; }
    virtual bool IsSoundDevice() const { return false; }

    // Main thread. End of set-up: hands the held format on downstream.
    void Loaded() override;

    // Main thread. Takes the Input's format, or pushes the own one to Output.
    virtual void UpdateFormat();
    // Main thread. Drops the link to sender when it still points back here
    // through propName ("Input"/"Output"); the format stays.
    virtual void UnlinkNotify(TMMDSPComponent* sender, bool isInput, const std::string& propName);

    // Main thread. Link or unlink (nullptr) the producer; stops this component
    // first; a refused candidate (loop, unpublished link) is ignored.
    virtual void SetInput(TMMDSPComponent* v);
    virtual TMMDSPComponent* GetInput() const { return input_; }
    // Main thread. Mirror of SetInput for the consumer.
    virtual void SetOutput(TMMDSPComponent* v);
    virtual TMMDSPComponent* GetOutput() const { return output_; }

    // Main thread. The format arriving from upstream (converters override it).
    virtual void SetWaveFormat(const WAVEFORMATEX* format);
    // Main thread. Keeps a copy (stopping a started component first) and
    // passes it on. A PCM format whose nBlockAlign is 0 is repaired from its
    // bits and channels in the copy, so no component divides by 0.
    virtual void SetPWaveFormat(const WAVEFORMATEX* format);
    // Any thread. The own copy, or nullptr; owned by this component, valid
    // until the format changes (which happens only with the device closed).
    virtual WAVEFORMATEX* GetPWaveFormat() const { return format_.get(); }

    // Any thread. Bytes per buffer: the real (block-aligned) size while
    // opened, else the size the user set.
    virtual int32_t GetBufferSize() const;
    // Main thread. Stores a new size, stopping a started component first.
    virtual void SetBufferSize(int32_t bytes);

    // Chain state operations. Main thread (Stop also on a device thread ending
    // after an error); they may block as long as the component needs to
    // release what it holds. Open sets the real buffer size: BufferSize rounded
    // down to the block alignment, at least one block; BufferSize itself
    // without a format or with a block alignment of 0.
    virtual void Open();
    virtual void Close();
    // Sets Started when opened.
    virtual void Start();
    virtual void Pause() {}
    virtual void Restart() {}
    virtual void Stop();
    virtual void Reset() {}
    // Playback passed a loop point.
    virtual void Looped() {}

    // The driving thread, under the buffer path's rules (top of file).
    // Raises OnBufferReady, then passes the header to Output. Works on
    // dwBytesRecorded bytes.
    virtual void BufferReady(TMMWaveHeader* lpWaveHdr);
    // The driving thread, under the buffer path's rules (top of file). The
    // caller presets MoreBuffers false and dwBytesRecorded 0; raises
    // OnBufferLoad, then asks Input. A source sets MoreBuffers when data
    // follows.
    virtual void BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers);

    // Main thread. Store one side of a link and nothing else (the name is cut
    // to 20 characters).
    virtual void SetInputLink(TMMDSPComponent* v, const std::string& propName);
    virtual void SetOutputLink(TMMDSPComponent* v, const std::string& propName);

    // Main thread. False for this component, for a candidate that does not
    // publish "Output" (resp. "Input"), and for one downstream (resp.
    // upstream) of this component, which would close a loop.
    virtual bool CanConnectInput(TMMDSPComponent* v) const;
    virtual bool CanConnectOutput(TMMDSPComponent* v) const;

    // The link published under propName ("Input" or "Output"), or nullptr.
    TMMDSPComponent* GetLinkByName(const std::string& propName) const;

    bool Opened() const { return opened_.load(std::memory_order_acquire); }
    bool Started() const { return started_.load(std::memory_order_acquire); }
    int32_t BufferSizeSetting() const { return bufferSize_; }
    int32_t RealBufferSize() const { return realBufferSize_.load(std::memory_order_acquire); }
    const std::string& InputPropName() const { return inputPropName_; }
    const std::string& OutputPropName() const { return outputPropName_; }

    // Published events of the concrete classes; raised on the driving thread.
    TMMBufferEvent OnBufferReady;
    TMMBufferLoadEvent OnBufferLoad;

protected:
    // Main thread, from a descendant's destructor (the base destructor calls
    // it too; a second call does nothing): sets csDestroying, unlinks Input and
    // Output and frees the format copy.
    void UnlinkForDestroy();
    void SetOpenedFlag(bool on) { opened_.store(on, std::memory_order_release); }
    void SetStartedFlag(bool on) { started_.store(on, std::memory_order_release); }
    // Loading, reading or destroying: formats are not passed on.
    bool FormatFlowSuspended() const;

private:
    TMMDSPComponent* input_ = nullptr;
    TMMDSPComponent* output_ = nullptr;
    WaveFormatPtr format_;
    int32_t bufferSize_ = kDefaultBufferSize;
    std::atomic<int32_t> realBufferSize_{kDefaultBufferSize};
    std::atomic<bool> opened_{false};
    std::atomic<bool> started_{false};
    std::string inputPropName_;
    std::string outputPropName_;
    bool unlinked_ = false;
};

// Main thread. Calls UnlinkNotify(sender, isInput, propName) of every live
// component, in the order in which they were created.
void BroadcastUnlink(TMMDSPComponent* sender, bool isInput, const std::string& propName);

// Any thread. On a chain worker thread (a TMMDSPThread) runs method on the
// main thread through that thread's Synchronize, blocking until it ran (its
// exception comes back); on the main thread or any other thread runs it at
// once. Not for the buffer path, which never waits for the main thread.
void DSPSynchronize(const std::function<void()>& method);

// The base of the chain's worker threads. Created suspended and entered in
// the process-wide thread list (which DSPSynchronize searches); the creator
// sets it up and calls Resume. Descendants override Execute and, as
// TMMThreadEx says, end and join the thread in their own destructors.
class TMMDSPThread : public TMMThreadEx {
public:
    explicit TMMDSPThread(TMMDSPComponent* owner, std::size_t queueCapacity = 1024);
    // Leaves the thread list.
    ~TMMDSPThread() override;
    TMMDSPComponent* Owner() const { return owner_; }

protected:
    // The owner's component name ("WaveOut", "MMWaveIn", ...), so each
    // device's thread shows as what it serves.
    std::string ThreadName() const override;

private:
    TMMDSPComponent* const owner_;
};

}  // namespace velmaro

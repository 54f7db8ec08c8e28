#pragma once
// A wave output on the scripted driver with a headless main thread: a source
// that counts its bytes (so order and loss show), a recording sink after the
// device, and waits that pump the dispatcher (bounded, never sleeps).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/devices/wave_out.h"
#include "platform/core/dispatcher.h"
#include "platform/core/message_box.h"
#include "tests/support/wave/scripted_driver.h"
#include "support/chain_fakes.h"

namespace velmaro::devtest {

using testing::TCallLog;
using testing::TRecordingSink;

// Byte n of the stream is n mod 251, so a lost, doubled or reordered byte
// shows. Publishes only Output (a chain head).
class TCountingSource : public TMMDSPComponent {
public:
    explicit TCountingSource(TCallLog* log = nullptr) : log_(log) { SetName("src"); }
    bool PublishesInput() const override { return false; }

    void Open() override {
        position_ = 0;
        if (log_) log_->Add("src.Open");
        TMMDSPComponent::Open();
    }
    void Close() override {
        if (log_) log_->Add("src.Close");
        TMMDSPComponent::Close();
    }
    void Reset() override {
        if (log_) log_->Add("src.Reset");
    }

    // The thread of the cycle.
    void BufferLoad(TMMWaveHeader* h, bool& more) override {
        TMMDSPComponent::BufferLoad(h, more);
        const int load = loads_.fetch_add(1);
        if (OnLoad) OnLoad(load);
        if (EmptyFrom >= 0 && load >= EmptyFrom) {
            more = true;  // announces more, delivers nothing
            return;
        }
        int64_t pos = position_.load();
        int64_t n = h->dwBufferLength;
        if (Total >= 0) {
            if (pos >= Total && h->dwLooping && (h->dwLoopCount == 0 || h->dwLoopsLeft > 0)) {
                // The end of the stream while looping: rewind in this buffer.
                pos = 0;
                if (h->dwLoopCount > 0) --h->dwLoopsLeft;
                h->dwLooped = -1;
                ++rewinds_;
            }
            n = std::min<int64_t>(n, std::max<int64_t>(Total - pos, 0));
        }
        for (int64_t i = 0; i < n; ++i) h->lpData[i] = static_cast<char>((pos + i) % 251);
        h->dwBytesRecorded = static_cast<uint32_t>(n);
        position_ = pos + n;
        more = Total < 0 || pos + n < Total || (h->dwLooping && (h->dwLoopCount == 0 || h->dwLoopsLeft > 0));
    }

    static std::vector<uint8_t> Expected(int64_t first, int64_t count) {
        std::vector<uint8_t> v;
        for (int64_t i = first; i < first + count; ++i) v.push_back(static_cast<uint8_t>(i % 251));
        return v;
    }

    int Loads() const { return loads_.load(); }
    int Rewinds() const { return rewinds_.load(); }
    void Seek(int64_t pos) { position_ = pos; }

    int64_t Total = -1;     // bytes; -1 endless
    int EmptyFrom = -1;     // from this load on: MoreBuffers and no data
    std::function<void(int)> OnLoad;  // runs inside each load, on the cycle's thread

private:
    TCallLog* log_;
    std::atomic<int64_t> position_{0};
    std::atomic<int> loads_{0};
    std::atomic<int> rewinds_{0};
};

// A one-shot gate a test opens; a bounded wait, never a sleep.
class TGate {
public:
    void Open() {
        {
            std::lock_guard lk(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    bool Wait(std::chrono::milliseconds t = std::chrono::seconds(10)) {
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, t, [&] { return open_; });
    }
    bool IsOpen() const {
        std::lock_guard lk(m_);
        return open_;
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

struct TEventLog {
    std::vector<std::string> names;
    std::vector<bool> onMain;
    void Hook(TMMWaveOut& out) {
        auto add = [this](const char* n) {
            return [this, n](TComponent*) {
                std::lock_guard lk(m);
                names.emplace_back(n);
                onMain.push_back(mainDispatcher().isMainThread());
            };
        };
        out.OnOpen = add("Open");
        out.OnStart = add("Start");
        out.OnPause = add("Pause");
        out.OnRestart = add("Restart");
        out.OnStop = add("Stop");
        out.OnClose = add("Close");
        out.OnLooping = add("Looping");
        out.OnError = add("Error");
    }
    int Count(const std::string& n) const {
        std::lock_guard lk(m);
        return static_cast<int>(std::count(names.begin(), names.end(), n));
    }
    bool AllOnMain(const std::string& n) const {
        std::lock_guard lk(m);
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == n && !onMain[i]) return false;
        return true;
    }
    mutable std::mutex m;
};

class WaveOutFixture : public ::testing::Test {
protected:
    void SetUp() override {
        setMainDispatcher(&dispatcher);
        setWaveDriver(&driver);
        saved = TMMWaveOut::Timeouts();
        previousBox = SetMessageBoxHandler([this](const std::string& text, TMsgDlgType, unsigned) {
            boxes.push_back(text);
            return mrOk;
        });
    }
    void TearDown() override {
        out.reset();
        sink.reset();
        src.reset();
        TMMWaveOut::Timeouts() = saved;
        SetMessageBoxHandler(previousBox);
        setWaveDriver(nullptr);
        setMainDispatcher(nullptr);
    }

    // source -> out -> sink, 16-bit stereo 44.1 kHz, 64-byte buffers.
    void Build(TMMCBMode mode, int numBuffers = 4, int32_t bufferSize = 64) {
        out.reset();
        sink.reset();
        src.reset();
        events.names.clear();
        events.onMain.clear();
        src = std::make_unique<TCountingSource>(&log);
        out = std::make_unique<TMMWaveOut>();
        sink = std::make_unique<TRecordingSink>(&log, "sink");
        out->SetCallBackMode(mode);
        out->SetNumBuffers(numBuffers);
        out->SetBufferSize(bufferSize);
        out->SetInput(src.get());
        out->SetOutput(sink.get());
        const WAVEFORMATEX f = testing::MakePcmFormat(16, 2, 44100);
        src->SetPWaveFormat(&f);
        events.Hook(*out);
    }

    ScriptedWavePort& Port() {
        ScriptedWavePort* p = driver.port();
        EXPECT_NE(p, nullptr);
        return *p;
    }

    // Main thread: runs posted work until pred holds (bounded).
    bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds t = std::chrono::seconds(10)) {
        return dispatcher.waitPumping(pred, t);
    }

    // Returns the head buffer and lets the cycle handle it: in cmWindow by
    // pumping, in cmThread by waiting (pumping) until the device thread has
    // passed it downstream and finished with it.
    void CompleteOne() {
        const int before = sink->ReadyCount();
        ASSERT_EQ(Port().complete(1), 1);
        if (out->GetCallBackMode() == cmWindow) {
            dispatcher.pump();
        } else {
            ASSERT_TRUE(PumpUntil([&] { return sink->ReadyCount() > before && out->HandlerDepth() == 0; }));
        }
    }

    // Returns buffers one at a time until OnStop has come.
    void PlayToEnd() {
        for (int guard = 0; guard < 10000 && events.Count("Stop") == 0; ++guard) {
            if (Port().queuedCount() > 0) {
                CompleteOne();
            } else {
                PumpUntil([&] { return events.Count("Stop") > 0 || Port().queuedCount() > 0; },
                          std::chrono::milliseconds(500));
            }
        }
    }

    HeadlessDispatcher dispatcher;
    ScriptedWaveDriver driver{{"Scripted one", "Scripted two"}};
    TMMWaveOut::TTimeouts saved;
    MessageBoxHandler previousBox;
    std::vector<std::string> boxes;
    TCallLog log;
    TEventLog events;
    std::unique_ptr<TCountingSource> src;
    std::unique_ptr<TMMWaveOut> out;
    std::unique_ptr<TRecordingSink> sink;
};

}  // namespace velmaro::devtest

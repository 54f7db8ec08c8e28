/*
 * Keeps tables of clients with due times and runs the earliest due handler, outside the mutex.
 * TManualTicker steps a millisecond counter inside Tick on the caller's thread. TThreadTicker
 * sleeps on a condition variable in Run until the next due time or a change to the table; its
 * running_ holds the id of the handler in progress, so RemoveClient can wait for it. Ids start at
 * 1, which leaves 0 to mean none.
 */
#include "platform/core/ticker.h"
#include "platform/core/thread.h"

#include <algorithm>
#include <atomic>

namespace velmaro {

TTickSource::ClientId TManualTicker::AddClient(uint32_t intervalMs, Handler handler) {
    std::lock_guard lk(mutex_);
    const uint32_t interval = std::max<uint32_t>(intervalMs, 1);
    const ClientId id = nextId_++;
    clients_[id] = Client{interval, now_ + interval, std::move(handler)};
    return id;
}

void TManualTicker::RemoveClient(ClientId id) {
    std::lock_guard lk(mutex_);
    clients_.erase(id);
}

void TManualTicker::Tick(uint32_t ms) {
    uint64_t end;
    {
        std::lock_guard lk(mutex_);
        end = now_ + ms;
    }
    for (;;) {
        ClientId id = 0;
        Handler handler;
        {
            std::lock_guard lk(mutex_);
            uint64_t best = end + 1;
            for (auto& [cid, c] : clients_) {
                // On equal due times the strict comparison keeps the lower id. Tick(25) from 0
                // with client 1 every 10 ms and client 2 every 20 runs client 1 at 10, then 1 and
                // 2 at 20, and stops at 25.
                if (c.due <= end && c.due < best) {
                    best = c.due;
                    id = cid;
                }
            }
            if (id == 0) {
                if (clock_) clock_->Advance(static_cast<int64_t>(end - now_) * 1000);
                now_ = end;
                return;
            }
            Client& c = clients_[id];
            if (clock_) clock_->Advance(static_cast<int64_t>(c.due - now_) * 1000);
            now_ = c.due;
            c.due += c.interval;
            handler = c.handler;  // a copy: the handler may remove itself
        }
        handler();
    }
}

uint64_t TManualTicker::NowMs() const {
    std::lock_guard lk(mutex_);
    return now_;
}

TThreadTicker::~TThreadTicker() {
    {
        std::lock_guard lk(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

TTickSource::ClientId TThreadTicker::AddClient(uint32_t intervalMs, Handler handler) {
    std::lock_guard lk(mutex_);
    const auto interval = std::chrono::milliseconds(std::max<uint32_t>(intervalMs, 1));
    const ClientId id = nextId_++;
    clients_[id] = Client{interval, std::chrono::steady_clock::now() + interval, std::move(handler)};
    // The new thread blocks on mutex_ in Run until this call returns, by which time the client is
    // in the table.
    if (!thread_.joinable()) thread_ = std::thread([this] {
            SetCurrentThreadName("ticker");
            Run();
        });
    // The new client may be due before the one Run is sleeping for.
    cv_.notify_all();
    return id;
}

void TThreadTicker::RemoveClient(ClientId id) {
    std::unique_lock lk(mutex_);
    clients_.erase(id);
    // A handler that removes a client must not wait here: running_ is reset only after it returns.
    if (std::this_thread::get_id() != thread_.get_id())
        cv_.wait(lk, [&] { return running_ != id; });
}

void TThreadTicker::Run() {
    std::unique_lock lk(mutex_);
    while (!quit_) {
        auto next = std::chrono::steady_clock::time_point::max();
        ClientId id = 0;
        for (auto& [cid, c] : clients_) {
            if (c.due < next) {
                next = c.due;
                id = cid;
            }
        }
        if (id == 0) {
            cv_.wait(lk);
            continue;
        }
        if (std::chrono::steady_clock::now() < next) {
            cv_.wait_until(lk, next);
            continue;  // the table may have changed meanwhile
        }
        Client& c = clients_[id];
        // A late ticker does not run a burst of missed ticks: they merge.
        c.due += c.interval;
        // With an interval of 10 and a due time of 100, a tick handled at 137 moves to 110, which
        // has passed, so the next is due at 147.
        if (const auto now = std::chrono::steady_clock::now(); c.due <= now) c.due = now + c.interval;
        // A copy, because the handler may erase its own table entry while it runs.
        Handler handler = c.handler;
        running_ = id;
        lk.unlock();
        handler();
        lk.lock();
        running_ = 0;
        cv_.notify_all();
    }
}

namespace {
std::atomic<TTickSource*> g_ticker{nullptr};
}

TTickSource& tickSource() {
    if (TTickSource* t = g_ticker.load(std::memory_order_acquire)) return *t;
    // Built on the first call that finds no installed source; its thread starts only with the
    // first client.
    static TThreadTicker fallback;
    return fallback;
}

// Takes no ownership, so t must outlive its use. Clients already added stay with their old source.
void setTickSource(TTickSource* t) { g_ticker.store(t, std::memory_order_release); }

}  // namespace velmaro

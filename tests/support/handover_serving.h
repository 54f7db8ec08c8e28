#pragma once
// Serves a hand-over server on a thread of its own, as the running player's
// event loop does, so that a post made on the test's thread gets its answer.
#include <poll.h>

#include <atomic>
#include <thread>

#include "platform/instance/instance.h"

namespace velmaro::testing {

class HandoverServing {
public:
    explicit HandoverServing(THandoverServer& server)
        : thread_([this, &server] {
              while (!stop_.load()) {
                  pollfd p{server.fd(), POLLIN, 0};
                  ::poll(&p, 1, 5);  // pending connections are read again each round
                  posts_ += server.ReceivePosts();
              }
          }) {}
    ~HandoverServing() { Stop(); }
    // Ends the thread; the count is final afterwards.
    int Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return posts_;
    }

private:
    std::atomic<bool> stop_{false};
    int posts_ = 0;
    std::thread thread_;
};

}  // namespace velmaro::testing

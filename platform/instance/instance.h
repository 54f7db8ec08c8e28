#pragma once
// One running player per user, and the hand-over channel to it.
//
// TInstanceLock stands in for the named mutex: an exclusive flock on a lock
// file in the runtime folder, held for as long as the object lives (the kernel
// drops it when the process ends, however it ends).
//
// THandoverServer stands in for the main window's handle: it listens on a
// local socket (mode 0600, in a folder of mode 0700) named after a random
// instance token, which the running player stores as "WH". A second start
// reads the token, writes its file to "Param" and posts by connecting to the
// socket and sending one short message. The server accepts only peers of the
// same user. Nothing here runs a thread: the owner watches fd() (a Qt socket
// notifier in the program, a poll in tests) and calls ReceivePosts, which
// never waits: a connection that has not sent its message yet is kept (up to
// kMaxPendingPosts of them, each until its deadline) and read again at the
// next call, so a peer that sends nothing cannot hold up the main loop.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>

namespace velmaro {

// The folder for the lock file and the sockets: $XDG_RUNTIME_DIR/velmaro when
// the runtime folder is this user's own (owned by the user, writable by no one
// else) and "velmaro" in it is a real folder of the user (created with mode
// 0700; tightened when others may enter it). Otherwise a private folder made
// under $TMPDIR (else /tmp) with an unpredictable name, mode 0700; its path is
// kept in $XDG_STATE_HOME/Velmaro/runtime-folder (~/.local/state when unset)
// so that later starts find it. The fallback is said once on standard error.
// Empty when no private folder can be had: the player then runs on its own.
std::filesystem::path InstanceRuntimeDirectory();

// A token names a socket, so only 16 to 64 lower-case hexadecimal digits pass:
// anything read from the store that could turn into a path is refused.
bool IsValidInstanceToken(const std::string& token);
std::string NewInstanceToken();

class TInstanceLock {
public:
    // dir empty: InstanceRuntimeDirectory().
    explicit TInstanceLock(std::filesystem::path dir = {});
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // Takes the lock without waiting. False when another instance holds it,
    // or when the lock file cannot be made.
    bool TryAcquire();
    bool Held() const { return held_; }
    // The last TryAcquire found no lock to take: no private folder, or no
    // lock file in it. No other instance can be reached through it either.
    bool Unavailable() const { return unavailable_; }
    void Release();

private:
    std::filesystem::path dir_;
    int fd_ = -1;
    bool held_ = false;
    bool unavailable_ = false;
};

class THandoverServer {
public:
    // dir empty: InstanceRuntimeDirectory().
    explicit THandoverServer(std::filesystem::path dir = {});
    ~THandoverServer();
    THandoverServer(const THandoverServer&) = delete;
    THandoverServer& operator=(const THandoverServer&) = delete;

    // Makes a new token and listens on its socket; sockets of instances that
    // ended without closing theirs are removed first. False on failure
    // (errno tells why).
    bool Listen();
    void Close();
    bool Listening() const { return fd_ >= 0; }
    const std::string& Token() const { return token_; }
    // The listening socket (non-blocking), readable when a post waits.
    int fd() const { return fd_; }

    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxPendingPosts = 8;
    // Generous: the second start writes "Param" (a flushed write) between
    // connecting and sending, which a busy disk can make slow.
    static constexpr std::chrono::milliseconds kPostDeadline{10000};

    // Main thread; never waits. Accepts every waiting connection, reads what
    // the pending ones have sent, and returns how many carried a valid post
    // from this user. A connection silent past its deadline is dropped; when
    // more than kMaxPendingPosts are pending the oldest is dropped.
    int ReceivePosts(Clock::time_point now = Clock::now());
    // Connections still to send their message: call ReceivePosts again soon.
    size_t PendingConnections() const { return pending_.size(); }

private:
    struct Pending {
        int fd;
        Clock::time_point deadline;
        std::string got;
    };
    void dropPending();

    std::filesystem::path dir_;
    std::filesystem::path socketPath_;
    std::string token_;
    int fd_ = -1;
    std::deque<Pending> pending_;
};

// Posts to the instance whose token is given and waits (at most ackTimeout)
// for its answer. True when a listening instance took the message; false for
// an invalid token, no such instance, a socket left over from a player that
// ended, or no answer. onConnected runs once a live instance of this user has
// answered and before the message goes, so the file to hand over is written
// only when someone will read it. Not for the thread that serves the posts.
bool PostHandover(const std::string& token, std::filesystem::path dir = {},
                  const std::function<void()>& onConnected = {},
                  std::chrono::milliseconds ackTimeout = std::chrono::milliseconds(15000));

}  // namespace velmaro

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
// notifier in the program, a poll in tests) and calls ReceivePosts.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace velmaro {

// The folder for the lock file and the sockets: $XDG_RUNTIME_DIR/velmaro, or
// /tmp/velmaro-<uid> when the variable is unset or not absolute. Created with
// mode 0700; a folder that another user owns or others can enter is refused
// (empty path).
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
    void Release();

private:
    std::filesystem::path dir_;
    int fd_ = -1;
    bool held_ = false;
};

class THandoverServer {
public:
    // dir empty: InstanceRuntimeDirectory().
    explicit THandoverServer(std::filesystem::path dir = {});
    ~THandoverServer();
    THandoverServer(const THandoverServer&) = delete;
    THandoverServer& operator=(const THandoverServer&) = delete;

    // Makes a new token and listens on its socket. False on failure.
    bool Listen();
    void Close();
    bool Listening() const { return fd_ >= 0; }
    const std::string& Token() const { return token_; }
    // The listening socket (non-blocking), readable when a post waits.
    int fd() const { return fd_; }
    // Main thread. Accepts every waiting connection and returns how many
    // carried a valid post from this user. Waits at most about 200 ms for
    // the message of a connection that has sent nothing yet.
    int ReceivePosts();

private:
    std::filesystem::path dir_;
    std::filesystem::path socketPath_;
    std::string token_;
    int fd_ = -1;
};

// Posts to the instance whose token is given. True when a listening instance
// took the message; false for an invalid token, no such instance, or a socket
// left over from a player that ended. onConnected runs once a live instance
// of this user has answered and before the message goes, so the file to hand
// over is written only when someone will read it.
bool PostHandover(const std::string& token, std::filesystem::path dir = {},
                  const std::function<void()>& onConnected = {});

}  // namespace velmaro

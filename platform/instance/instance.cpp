#include "platform/instance/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>

namespace velmaro {
namespace fs = std::filesystem;

namespace {

constexpr char kPostMessage[] = "WM_USER\n";
constexpr size_t kPostLength = sizeof(kPostMessage) - 1;
// The running instance's answer once it took a post: without it the second
// start cannot know that its file will be opened.
constexpr char kPostAck[] = "OK\n";
constexpr size_t kAckLength = sizeof(kPostAck) - 1;

// A private folder of ours: made if missing, refused if someone else owns it
// or others may enter it and it cannot be tightened.
bool privateDirectory(const fs::path& dir) {
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT) return false;
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (::lstat(dir.c_str(), &st) != 0) return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
    return true;
}

// A folder no one but this user can change: owned by the user and writable by
// no one else. The variable may name a link; what it leads to is checked.
bool ownFolder(const fs::path& dir) {
    struct stat st{};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

// A folder made by us alone, as mkdtemp makes it: not a link, ours, 0700.
bool strictlyPrivate(const fs::path& dir) {
    struct stat st{};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

fs::path stateFile() {
    const char* state = std::getenv("XDG_STATE_HOME");
    fs::path base;
    if (state && *state == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || *home != '/') return {};
        base = fs::path(home) / ".local" / "state";
    }
    return base / "Velmaro" / "runtime-folder";
}

// The fallback folder: the one made before while it is still ours, else a
// new one with a name no one can guess beforehand.
fs::path fallbackDirectory() {
    const fs::path pointer = stateFile();
    if (!pointer.empty()) {
        std::ifstream in(pointer);
        std::string kept;
        std::getline(in, kept);
        if (!kept.empty() && kept[0] == '/' && strictlyPrivate(kept)) return kept;
    }
    const char* tmp = std::getenv("TMPDIR");
    const fs::path base = (tmp && *tmp == '/') ? fs::path(tmp) : fs::path("/tmp");
    std::string tmpl = (base / ("velmaro-" + std::to_string(::getuid()) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) return {};
    if (!pointer.empty()) {
        std::error_code ec;
        fs::create_directories(pointer.parent_path(), ec);
        const fs::path part = pointer.string() + ".new";
        std::ofstream(part) << tmpl << '\n';
        fs::rename(part, pointer, ec);
    }
    return tmpl;
}

fs::path resolveDir(const fs::path& dir) {
    if (!dir.empty()) return privateDirectory(dir) ? dir : fs::path();
    return InstanceRuntimeDirectory();
}

bool socketAddress(const fs::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string s = path.string();
    if (s.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return true;
}

bool peerIsUs(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid();
}

fs::path socketPathFor(const fs::path& dir, const std::string& token) { return dir / (token + ".sock"); }

// A socket file whose listener is gone refuses connections: the instance that
// made it ended without closing it.
void removeStaleSockets(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        if (p.extension() != ".sock" || !IsValidInstanceToken(p.stem().string())) continue;
        struct stat st{};
        sockaddr_un addr;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || !socketAddress(p, addr)) continue;
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == ECONNREFUSED)
            ::unlink(p.c_str());
        ::close(fd);
    }
}

}  // namespace

fs::path InstanceRuntimeDirectory() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg == '/' && ownFolder(xdg)) {
        const fs::path dir = fs::path(xdg) / "velmaro";
        if (privateDirectory(dir)) return dir;
    }
    // Said once per process, however often the folder is asked for.
    static std::once_flag told;
    const fs::path fallback = fallbackDirectory();
    std::call_once(told, [&] {
        const std::string why = (xdg && *xdg == '/') ? "the runtime folder \"" + std::string(xdg) +
                                                           "/velmaro\" is not this user's private folder"
                                                     : std::string("XDG_RUNTIME_DIR is not set");
        if (fallback.empty())
            std::fprintf(stderr, "Velmaro: %s and no private folder could be made; this player runs on its own.\n",
                         why.c_str());
        else
            std::fprintf(stderr, "Velmaro: %s; using \"%s\".\n", why.c_str(), fallback.c_str());
    });
    return fallback;
}

bool IsValidInstanceToken(const std::string& token) {
    if (token.size() < 16 || token.size() > 64) return false;
    for (char c : token)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string NewInstanceToken() {
    static const char hex[] = "0123456789abcdef";
    std::random_device rd;
    std::string t;
    // 128 bits: unguessable, and short enough that the socket's path fits
    // the 108 bytes of a local address under a deep runtime folder.
    for (int i = 0; i < 4; ++i) {
        uint32_t v = rd();
        for (int j = 0; j < 4; ++j) {
            t += hex[(v >> 4) & 15];
            t += hex[v & 15];
            v >>= 8;
        }
    }
    return t;
}

// ---- TInstanceLock -----------------------------------------------------------

TInstanceLock::TInstanceLock(fs::path dir) : dir_(std::move(dir)) {}

TInstanceLock::~TInstanceLock() { Release(); }

bool TInstanceLock::TryAcquire() {
    if (held_) return true;
    unavailable_ = true;
    const fs::path dir = resolveDir(dir_);
    if (dir.empty()) return false;
    const fs::path file = dir / "velmaro.lock";
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return false;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        unavailable_ = errno != EWOULDBLOCK;
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    unavailable_ = false;
    held_ = true;
    return true;
}

void TInstanceLock::Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    held_ = false;
}

// ---- THandoverServer ---------------------------------------------------------

THandoverServer::THandoverServer(fs::path dir) : dir_(std::move(dir)) {}

THandoverServer::~THandoverServer() { Close(); }

bool THandoverServer::Listen() {
    Close();
    const fs::path dir = resolveDir(dir_);
    if (dir.empty()) {
        errno = EACCES;
        return false;
    }
    removeStaleSockets(dir);
    std::string token = NewInstanceToken();
    fs::path path = socketPathFor(dir, token);
    sockaddr_un addr;
    if (!socketAddress(path, addr)) {
        errno = ENAMETOOLONG;
        return false;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The folder is ours alone, so the moment between bind and chmod exposes
    // nothing.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
        ::listen(fd, 16) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = err;
        return false;
    }
    fd_ = fd;
    token_ = std::move(token);
    socketPath_ = std::move(path);
    return true;
}

void THandoverServer::Close() {
    dropPending();
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(socketPath_.c_str());
    fd_ = -1;
    token_.clear();
    socketPath_.clear();
}

void THandoverServer::dropPending() {
    for (const auto& p : pending_) ::close(p.fd);
    pending_.clear();
}

int THandoverServer::ReceivePosts(Clock::time_point now) {
    while (fd_ >= 0) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR) continue;
            break;  // EAGAIN: nothing more waits
        }
        if (!peerIsUs(c)) {
            ::close(c);
            continue;
        }
        pending_.push_back({c, now + kPostDeadline, {}});
        if (pending_.size() > kMaxPendingPosts) {
            ::close(pending_.front().fd);
            pending_.pop_front();
        }
    }
    int posts = 0;
    for (auto it = pending_.begin(); it != pending_.end();) {
        bool done = false;
        char buf[32];
        for (;;) {
            ssize_t n = ::read(it->fd, buf, std::min(sizeof buf, kPostLength + 1 - it->got.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                it->got.append(buf, size_t(n));
                if (it->got.size() < kPostLength) continue;
            }
            // A whole message, or the end, an error, or nothing more yet.
            const bool waiting = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            if (it->got.size() >= kPostLength) {
                if (it->got.compare(0, kPostLength, kPostMessage) == 0 && it->got.size() == kPostLength) {
                    ::send(it->fd, kPostAck, kAckLength, MSG_NOSIGNAL | MSG_DONTWAIT);
                    ++posts;
                }
                done = true;
            } else {
                done = !waiting || now >= it->deadline;
            }
            break;
        }
        if (done) {
            ::close(it->fd);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    return posts;
}

bool PostHandover(const std::string& token, fs::path dir, const std::function<void()>& onConnected,
                  std::chrono::milliseconds ackTimeout) {
    if (!IsValidInstanceToken(token)) return false;
    dir = resolveDir(dir);
    if (dir.empty()) return false;
    const fs::path path = socketPathFor(dir, token);
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) return false;
    sockaddr_un addr;
    if (!socketAddress(path, addr)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && peerIsUs(fd);
    if (ok && onConnected) {
        try {
            onConnected();
        } catch (...) {
            ok = false;
        }
    }
    ok = ok && ::send(fd, kPostMessage, kPostLength, MSG_NOSIGNAL) == ssize_t(kPostLength);
    // The answer: an instance that dropped the connection (it ended, or the
    // post came past its deadline) leaves the file to this start.
    char ack[8];
    size_t got = 0;
    const auto until = std::chrono::steady_clock::now() + ackTimeout;
    while (ok && got < kAckLength) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(std::max<int64_t>(0, left.count())));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        const ssize_t n = ::read(fd, ack + got, kAckLength - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    return ok && got == kAckLength && std::memcmp(ack, kPostAck, kAckLength) == 0;
}

}  // namespace velmaro

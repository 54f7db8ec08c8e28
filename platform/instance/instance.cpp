#include "platform/instance/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace velmaro {
namespace fs = std::filesystem;

namespace {

constexpr char kPostMessage[] = "WM_USER\n";
constexpr size_t kPostLength = sizeof(kPostMessage) - 1;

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

}  // namespace

fs::path InstanceRuntimeDirectory() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    fs::path base = (xdg && *xdg == '/') ? fs::path(xdg) / "velmaro"
                                         : fs::path("/tmp") / ("velmaro-" + std::to_string(::getuid()));
    return privateDirectory(base) ? base : fs::path();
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
    const fs::path dir = resolveDir(dir_);
    if (dir.empty()) return false;
    const fs::path file = dir / "velmaro.lock";
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return false;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        ::close(fd_);
        fd_ = -1;
        return false;
    }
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
    if (dir.empty()) return false;
    std::string token = NewInstanceToken();
    fs::path path = socketPathFor(dir, token);
    sockaddr_un addr;
    if (!socketAddress(path, addr)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The folder is ours alone, so the moment between bind and chmod exposes
    // nothing.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
        ::listen(fd, 16) != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    fd_ = fd;
    token_ = std::move(token);
    socketPath_ = std::move(path);
    return true;
}

void THandoverServer::Close() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(socketPath_.c_str());
    fd_ = -1;
    token_.clear();
    socketPath_.clear();
}

int THandoverServer::ReceivePosts() {
    int posts = 0;
    while (fd_ >= 0) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR) continue;
            break;  // EAGAIN: nothing more waits
        }
        if (peerIsUs(c)) {
            char buf[32];
            size_t got = 0;
            while (got < kPostLength) {
                pollfd p{c, POLLIN, 0};
                if (::poll(&p, 1, 200) <= 0) break;
                ssize_t n = ::read(c, buf + got, sizeof buf - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += size_t(n);
            }
            if (got == kPostLength && std::memcmp(buf, kPostMessage, kPostLength) == 0) ++posts;
        }
        ::close(c);
    }
    return posts;
}

bool PostHandover(const std::string& token, fs::path dir, const std::function<void()>& onConnected) {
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
    ::close(fd);
    return ok;
}

}  // namespace velmaro

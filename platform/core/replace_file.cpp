/*
 * Writes new contents to a temporary file and renames it over the target. ReplaceFile locks the
 * folder, clears leftovers, then writes, sets the mode, flushes, closes and renames; the first
 * step that fails skips the later ones and the temporary is unlinked. The lock object outlives the
 * temporary, so another writer cannot take a live one for a leftover. errno carries the reason
 * out, which is why the clean-up steps save and restore it.
 */
#include "platform/core/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

namespace velmaro {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempMark = ".tmp.";

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool writeAll(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so the caller would see a stale reason.
            if (n == 0) errno = EIO;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// The folder held under an exclusive flock for the lifetime of the object.
class FolderLock {
public:
    explicit FolderLock(const fs::path& dir) {
        const int saved = errno;
        fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0) {
            int r;
            do r = ::flock(fd_, LOCK_EX);
            while (r != 0 && errno == EINTR);
            locked_ = r == 0;
        }
        errno = saved;
    }
    ~FolderLock() {
        const int saved = errno;  // the writer's reason for a failure
        if (fd_ >= 0) ::close(fd_);  // closing releases the flock
        errno = saved;
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Removes the temporary files that no writer owns: under the lock, all.
    void RemoveStaleTemporaries() const {
        if (!locked_) return;
        // closedir closes the descriptor it was given. The duplicate keeps fd_ open for unlinkat
        // and for holding the lock.
        const int dup = ::dup(fd_);
        if (dup < 0) return;
        DIR* d = ::fdopendir(dup);
        if (!d) {
            ::close(dup);
            return;
        }
        // Names are collected first so that the folder does not change while it is being read.
        std::vector<std::string> stale;
        while (const dirent* e = ::readdir(d))
            if (IsReplaceFileTemporary(e->d_name)) stale.emplace_back(e->d_name);
        ::closedir(d);
        for (const auto& name : stale) ::unlinkat(fd_, name.c_str(), 0);
    }
    void Sync() const {
        if (fd_ >= 0) ::fsync(fd_);
    }

private:
    int fd_ = -1;
    bool locked_ = false;
};

}  // namespace

bool IsReplaceFileTemporary(std::string_view name) {
    // ".<name>.tmp.<digits>.<digits>"
    const size_t lastDot = name.rfind('.');
    // ".a.wav.tmp.41.7" splits into "7" and the head ".a.wav.tmp.41"; the mark is then found at 6
    // and "41" is all digits. A mark at 0 or 1 leaves no target name and is refused.
    if (lastDot == std::string_view::npos || !allDigits(name.substr(lastDot + 1))) return false;
    const std::string_view head = name.substr(0, lastDot);
    const size_t mark = head.rfind(kTempMark);
    if (mark == std::string_view::npos || !allDigits(head.substr(mark + kTempMark.size()))) return false;
    return name[0] == '.' && mark > 1;
}

bool ReplaceFile(const fs::path& file, std::string_view data, const TReplaceFileOptions& options,
                 struct stat* written) {
    if (file.empty() || !file.has_filename()) {
        errno = EINVAL;
        return false;
    }
    static std::atomic<unsigned> counter{0};
    fs::path dir = file.parent_path();
    if (dir.empty()) dir = ".";
    const FolderLock lock(dir);
    lock.RemoveStaleTemporaries();
    const fs::path tmp = dir / ("." + file.filename().string() + std::string(kTempMark) + std::to_string(::getpid()) +
                                "." + std::to_string(counter++));
    // O_EXCL refuses a name that already exists. When the umask is to be ignored the file starts
    // as 0600 and fchmod sets the exact mode after the data is written.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.ApplyUmask ? options.Mode : 0600);
    if (fd < 0) return false;
    bool ok = writeAll(fd, data);
    if (ok && !options.ApplyUmask) ok = ::fchmod(fd, options.Mode) == 0;
    // Flushed before the rename, or a crash could leave the target's name on incomplete data.
    if (ok) ok = ::fsync(fd) == 0;
    struct stat st{};
    if (ok) ok = ::fstat(fd, &st) == 0;
    // Saved here because close and unlink may overwrite errno.
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmp.c_str(), file.c_str()) == 0) {
        lock.Sync();
        if (written) *written = st;
        return true;
    }
    if (ok) err = errno;
    ::unlink(tmp.c_str());
    errno = err;
    return false;
}

}  // namespace velmaro

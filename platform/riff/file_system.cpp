/*
 * Asks the file system anew on each call and reports failure through the return value. The
 * free-space query first looks for a replacement function, held in one global behind a mutex, and
 * falls back to statvfs when none is set.
 */
#include "platform/riff/file_system.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace velmaro {
namespace {

std::mutex gQueryLock;  // guards gQuery only
std::function<int64_t(const std::string&)> gQuery;

int64_t realDiskFree(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p(path);
    // A file about to be created: ask about its folder.
    if (!std::filesystem::exists(p, ec)) p = p.parent_path();
    // A bare name such as a.wav has an empty parent path, so the current folder is asked instead.
    if (p.empty()) p = ".";
    struct statvfs st {};
    if (::statvfs(p.c_str(), &st) != 0) return -1;
    // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4096000.
    return int64_t(st.f_bavail) * int64_t(st.f_frsize);
}

}  // namespace

bool mmioFileExists(const std::string& name) {
    if (name.empty()) return false;
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool mmioDeleteFile(const std::string& name) { return !name.empty() && ::unlink(name.c_str()) == 0; }

bool mmioIsValidFileName(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos || name.back() == '/') return false;
    // PATH_MAX counts the terminating NUL, so a name of exactly that length is already too long;
    // NAME_MAX does not count it.
    if (name.size() >= PATH_MAX) return false;
    std::filesystem::path p(name);
    for (const auto& part : p) {
        if (part.native().size() > NAME_MAX) return false;
    }
    const std::string leaf = p.filename().native();
    if (leaf.empty() || leaf == "." || leaf == "..") return false;
    std::error_code ec;
    const std::filesystem::path dir = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    return std::filesystem::is_directory(dir, ec);
}

std::string mmioFullPath(const std::string& name) {
    if (name.empty()) return {};
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(name, ec);
    if (ec) return name;
    return p.lexically_normal().string();
}

int64_t DiskFreeBytes(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(gQueryLock);
        // The replacement runs with the lock held and must not call back into this function or
        // SetDiskFreeBytesQuery, since std::mutex is not recursive.
        if (gQuery) return gQuery(path);
    }
    return realDiskFree(path);
}

void SetDiskFreeBytesQuery(std::function<int64_t(const std::string&)> query) {
    std::lock_guard<std::mutex> lock(gQueryLock);
    gQuery = std::move(query);
}

}  // namespace velmaro

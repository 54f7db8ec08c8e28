#pragma once
// The fuzz input as a file with a path, for readers that only take names:
// one anonymous memory file per process, rewritten for each input, named
// through /proc so nothing touches the disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace velmaro::fuzzing {

inline const std::string& InputAsFile(const uint8_t* data, size_t size) {
    static const int fd = ::memfd_create("velmaro-fuzz", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ::ftruncate(fd, 0) != 0) std::abort();
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, off_t(done));
        if (n <= 0) std::abort();
        done += size_t(n);
    }
    return path;
}

}  // namespace velmaro::fuzzing

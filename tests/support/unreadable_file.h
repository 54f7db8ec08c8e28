#pragma once
// A file this thread cannot read, as a user meets a file without read
// permission. Its mode alone does not stop root: while the object lives the
// thread also sets aside the capabilities that let root read and search
// anything (capabilities belong to a thread, so the rest of the process keeps
// them). Unreadable() is false when the file can still be read all the same.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>

namespace velmaro::testing {

class TUnreadableFile {
public:
    explicit TUnreadableFile(std::filesystem::path file) : file_(std::move(file)) {
        ::chmod(file_.c_str(), 0);
        if (::geteuid() == 0 && ::syscall(SYS_capget, &header_, saved_) == 0) {
            __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
            lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
            lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
        }
        const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        else
            unreadable_ = true;
    }
    ~TUnreadableFile() {
        if (lowered_) ::syscall(SYS_capset, &header_, saved_);
        ::chmod(file_.c_str(), 0644);
    }
    TUnreadableFile(const TUnreadableFile&) = delete;
    TUnreadableFile& operator=(const TUnreadableFile&) = delete;

    bool Unreadable() const { return unreadable_; }

private:
    std::filesystem::path file_;
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool lowered_ = false;
    bool unreadable_ = false;
};

}  // namespace velmaro::testing

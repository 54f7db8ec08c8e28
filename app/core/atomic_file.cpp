#include "app/core/atomic_file.h"

#include <sys/stat.h>

#include "platform/core/replace_file.h"

namespace velmaro {
namespace fs = std::filesystem;

bool WriteFileAtomically(const fs::path& path, std::string_view data) {
    if (path.empty()) return false;
    std::error_code ec;
    fs::path target = path;
    if (fs::is_symlink(path, ec)) {
        target = fs::weakly_canonical(path, ec);
        if (ec) return false;
    }
    // A new file gets what the umask leaves of 0666, as a newly created file would.
    TReplaceFileOptions options{0666, true};
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return false;
        options = {mode_t(st.st_mode & 07777), false};
    }
    return ReplaceFile(target, data, options);
}

}  // namespace velmaro

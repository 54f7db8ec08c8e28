#pragma once
// Files replaced whole. The new contents go to a temporary file beside the
// target, named ".<name>.tmp.<pid>.<n>", which is flushed and renamed over
// the target; then the folder is flushed. A reader sees the old file or the
// new one, never a part of either, and a failed write leaves the old file.
//
// A writer holds an exclusive flock on the folder from before it makes its
// temporary file until it has renamed or removed it. So whoever holds that
// lock knows that every temporary file of this pattern in the folder was left
// by a writer that died (a crash, a kill) and removes them, whichever file
// they were meant for; two processes writing into one folder take turns.
// Where the folder cannot be opened or locked (a file system without locks),
// the file is still written and nothing is removed.
#include <sys/stat.h>

#include <filesystem>
#include <string_view>

namespace velmaro {

struct TReplaceFileOptions {
    mode_t Mode = 0600;      // permission bits of the new file
    bool ApplyUmask = true;  // false: exactly Mode, whatever the umask says
};

// Replaces file (not a link to it: the caller resolves links) with data.
// False on failure, with errno telling why; no temporary file remains.
// written, when given, receives the status of the new file.
bool ReplaceFile(const std::filesystem::path& file, std::string_view data, const TReplaceFileOptions& options = {},
                 struct stat* written = nullptr);

// Whether name (a file name without folder) has the pattern of ReplaceFile's
// temporary files.
bool IsReplaceFileTemporary(std::string_view name);

}  // namespace velmaro

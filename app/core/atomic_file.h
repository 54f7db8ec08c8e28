#pragma once
// Files the program writes (play lists, colour schemes) are replaced whole:
// the text goes to a temporary file beside the target, which is renamed over
// it only when every byte is on disk. A failed write leaves the old file as it
// was and no temporary file behind; temporary files that a crash left in the
// folder are removed by the next write there (platform/core/replace_file.h).
#include <filesystem>
#include <string_view>

namespace velmaro {

// Writes data to path. A symbolic link at path is followed (its target is
// replaced, the link stays), and an existing file keeps its permission bits.
// False on any failure.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view data);

}  // namespace velmaro

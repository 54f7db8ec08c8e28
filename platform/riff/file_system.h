#pragma once
// File-name checks and the free-space query of the drive that holds a file.
#include <cstdint>
#include <functional>
#include <string>

namespace velmaro {

// A regular file of that name exists.
bool mmioFileExists(const std::string& name);
// Removes the named file; false when it could not.
bool mmioDeleteFile(const std::string& name);
// The name could be a file's: not empty, no NUL, not ending in '/', its
// directory exists, and no part longer than the system allows.
bool mmioIsValidFileName(const std::string& name);
// The absolute, lexically normalised form of name (symbolic links are kept).
std::string mmioFullPath(const std::string& name);

// Free bytes available to this user on the file system that holds `path`
// (the file itself or the folder it will be created in); -1 when unknown.
int64_t DiskFreeBytes(const std::string& path);
// Replaces the query (tests); an empty function restores the real one.
void SetDiskFreeBytesQuery(std::function<int64_t(const std::string&)> query);

}  // namespace velmaro

#pragma once
// The store's side of the single-instance hand-over: "WH" holds the running
// player's instance token ("0" once it closed), "Param" the file a second
// start hands over.
#include <filesystem>
#include <string>

namespace velmaro {

// A second start: when "WH" names a live instance, writes "Param" := param
// and posts to it. True when the running instance took the post; the caller
// then ends. runtimeDir empty: the default runtime folder.
bool HandOverToRunningInstance(const std::string& param, const std::filesystem::path& runtimeDir = {});

// The running instance, on a post: the handed-over file, whole ("" when
// none). "Param" is left as it is.
std::string ReadHandedOverParam();

// Closing: "WH" := "0", but only while it still holds token, so that one
// instance never clears another's.
void ReleaseInstanceToken(const std::string& token);

}  // namespace velmaro

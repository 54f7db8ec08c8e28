#pragma once
// Where the program finds its files.
//  - Read-only assets (skin mask, bitmaps, help): beside the binary in
//    "assets/" (a build tree), else in the install's share folder
//    (<prefix>/share/velmaro). VELMARO_ASSET_DIR overrides both.
//  - Files the program writes (normal.eq0, colour schemes): the user's data
//    folder, $XDG_DATA_HOME/Velmaro.
//  - Settings: the store under $XDG_CONFIG_HOME (platform/registry).
//  - The base folder of ".m3u" entries: the user's music folder.
#include <filesystem>
#include <string>
#include <string_view>

namespace velmaro {

std::filesystem::path ExecutableFolder();
// The first of the candidates above that is a folder; empty when none is.
std::filesystem::path AssetFolder();
// The asset folder for a binary in exeFolder (the override aside).
std::filesystem::path AssetFolderFor(const std::filesystem::path& exeFolder);
// AssetFolder() / name, or empty when there is no such file.
std::filesystem::path FindAsset(std::string_view name);

// $XDG_DATA_HOME/Velmaro (~/.local/share/Velmaro when the variable is unset or
// relative). Created when missing; empty when it cannot be, and then why, for
// the user, in *problem.
std::filesystem::path UserDataFolder(std::string* problem = nullptr);
// $XDG_CONFIG_HOME/Velmaro, likewise (not created).
std::filesystem::path UserConfigFolder();

// The user's music folder, the base of ".m3u" entries for the playlist
// editor and for the list reader alike: $XDG_MUSIC_DIR from the environment,
// else from $XDG_CONFIG_HOME/user-dirs.dirs ("$HOME/..." or an absolute
// path), else the home folder. A value that names no folder, or names the home
// folder itself, gives the home folder.
std::filesystem::path MusicFolder();

// A path written on Windows may use "\" between its levels; reading takes it
// like "/".
std::string ToNativeSeparators(std::string_view path);

// The path as one names it plainly: without "." or empty levels, and with
// each ".." that follows a real folder folded into it. A ".." after a link or
// a level that does not exist stays, as only the file system knows where it
// leads. Bytes stay bytes.
std::string PlainPath(const std::string& path);

// A path's parts, split at its last "/" (a "\" is part of a name here; list
// entries go through ToNativeSeparators first). BaseName: what follows it,
// the whole path without one; FolderOf: up to and with it, "" without one.
std::string BaseName(std::string_view path);
std::string FolderOf(std::string_view path);
// Whether the base name ends in ext (".m3u") in any case, with a name before
// it.
bool HasExtension(std::string_view path, std::string_view ext);

}  // namespace velmaro

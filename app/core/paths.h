#pragma once
// Where the program finds its files.
//  - Read-only assets (skin mask, bitmaps, help): beside the binary in
//    "assets/" (a build tree), else in the install's share folder
//    (<prefix>/share/velmaro). VELMARO_ASSET_DIR overrides both.
//  - Files the program writes (normal.eq0, colour schemes): the user's data
//    folder, $XDG_DATA_HOME/Velmaro.
//  - Settings: the store under $XDG_CONFIG_HOME (platform/registry).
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
// relative). Created when missing; empty when it cannot be.
std::filesystem::path UserDataFolder();
// $XDG_CONFIG_HOME/Velmaro, likewise (not created).
std::filesystem::path UserConfigFolder();

// A path written on Windows may use "\" between its levels; reading takes it
// like "/".
std::string ToNativeSeparators(std::string_view path);

}  // namespace velmaro

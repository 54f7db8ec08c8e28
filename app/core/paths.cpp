/*
 * Works out where the program's assets, user data, configuration and the user's music live, and
 * takes path strings apart for the rest of the program. The folder lookups start from environment
 * variables and fall back to fixed places, and they use the error-code forms of the filesystem
 * checks, so a missing folder gives an empty or substitute path. The string helpers at the end go
 * by the text alone, except PlainPath, which looks at the disk.
 */
#include "app/core/paths.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velmaro {
namespace fs = std::filesystem;

namespace {
fs::path xdgBase(const char* var, const char* fallbackBelowHome) {
    const char* v = std::getenv(var);
    if (v && *v == '/') return v;  // the base directory rules ignore relative values
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / fallbackBelowHome;
}
}  // namespace

fs::path ExecutableFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // The second call reuses ec, so when the current folder cannot be read either, the result is
    // an empty path.
    return ec ? fs::current_path(ec) : exe.parent_path();
}

// For a program in /opt/x/bin this tries /opt/x/bin/assets, then /opt/x/share/velmaro; the first
// that exists wins, and an empty path means neither does.
fs::path AssetFolderFor(const fs::path& exeFolder) {
    std::error_code ec;
    for (const fs::path& p : {exeFolder / "assets", exeFolder.parent_path() / "share" / "velmaro"})
        if (fs::is_directory(p, ec)) return p;
    return {};
}

fs::path AssetFolder() {
    std::error_code ec;
    if (const char* o = std::getenv("VELMARO_ASSET_DIR"); o && *o && fs::is_directory(o, ec)) return o;
    return AssetFolderFor(ExecutableFolder());
}

fs::path FindAsset(std::string_view name) {
    fs::path dir = AssetFolder();
    if (dir.empty()) return {};
    fs::path p = dir / fs::path(name);
    std::error_code ec;
    return fs::is_regular_file(p, ec) ? p : fs::path();
}

fs::path UserDataFolder(std::string* problem) {
    fs::path dir = xdgBase("XDG_DATA_HOME", ".local/share") / "Velmaro";
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Whether the folder exists now decides, not the result of making it. The separate code keeps
    // the creation error for the message.
    std::error_code statEc;
    if (fs::is_directory(dir, statEc)) return dir;
    if (problem) {
        if (!ec) ec = statEc ? statEc : std::make_error_code(std::errc::not_a_directory);
        *problem = "The folder \"" + dir.string() + "\" cannot be made: " + ec.message() + ".";
    }
    return {};
}

namespace {

fs::path homeFolder() {
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/");
}

// The value of XDG_MUSIC_DIR in a user-dirs.dirs file: shell-style
// assignments, the value in double quotes, "$HOME" only at its start.
std::string userDirsMusic(const fs::path& file, const fs::path& home) {
    std::ifstream in(file);
    std::string line, value;
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(" \t");
        // 14 is the length of "XDG_MUSIC_DIR="; a line commented out with "#" does not match,
        // since the name must be the first thing after the blanks.
        if (start == std::string::npos || line.compare(start, 14, "XDG_MUSIC_DIR=") != 0) continue;
        std::string v = line.substr(start + 14);
        while (!v.empty() && (v.back() == '\r' || v.back() == ' ' || v.back() == '\t')) v.pop_back();
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        if (v.rfind("$HOME", 0) == 0) v = home.string() + v.substr(5);
        value = v;  // the last assignment holds, as in the shell
    }
    return value;
}

}  // namespace

fs::path MusicFolder() {
    const fs::path home = homeFolder();
    std::string v;
    if (const char* e = std::getenv("XDG_MUSIC_DIR"); e && *e) v = e;
    if (v.empty()) v = userDirsMusic(xdgBase("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs", home);
    std::error_code ec;
    if (v.empty() || v.front() != '/' || !fs::is_directory(v, ec)) return home;
    fs::path p = fs::path(v).lexically_normal();
    // "/srv/music/" has an empty last part and becomes "/srv/music"; the root "/" has no relative
    // part and stays as it is.
    if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();  // no trailing "/"
    return p;
}

fs::path UserConfigFolder() { return xdgBase("XDG_CONFIG_HOME", ".config") / "Velmaro"; }

std::string ToNativeSeparators(std::string_view path) {
    std::string s(path);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

std::string PlainPath(const std::string& path) {
    fs::path plain;
    for (const fs::path& level : fs::path(path)) {
        if (level.empty() || level == ".") continue;
        // A ".." cancels the level before it only when that is a real directory: "/a/b/../c"
        // becomes "/a/c". symlink_status does not follow links, so if b is a link the ".." stays,
        // because the system would go to the parent of the link's target.
        if (level == ".." && plain.has_filename() && plain.filename() != "..") {
            std::error_code ec;
            if (fs::is_directory(fs::symlink_status(plain, ec))) {
                plain = plain.parent_path();
                continue;
            }
        }
        plain /= level;
    }
    if (plain.empty()) return path.empty() ? path : ".";
    return plain.string();
}

std::string BaseName(std::string_view path) {
    const auto pos = path.find_last_of('/');
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

// The final "/" is kept, so a file name can be appended directly: "/m/a.lst" gives "/m/", and
// "a.lst" gives an empty string.
std::string FolderOf(std::string_view path) {
    const auto pos = path.find_last_of('/');
    return pos == std::string_view::npos ? std::string() : std::string(path.substr(0, pos + 1));
}

bool HasExtension(std::string_view path, std::string_view ext) {
    const std::string name = BaseName(path);
    // A name that is nothing but the extension, such as ".mp3", does not count as having it; this
    // also keeps the iterator below inside the name.
    if (name.size() <= ext.size()) return false;
    return std::equal(ext.begin(), ext.end(), name.end() - std::ptrdiff_t(ext.size()), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

}  // namespace velmaro

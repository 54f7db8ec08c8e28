#include "app/core/paths.h"

#include <cstdlib>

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
    return ec ? fs::current_path(ec) : exe.parent_path();
}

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

fs::path UserDataFolder() {
    fs::path dir = xdgBase("XDG_DATA_HOME", ".local/share") / "Velmaro";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return fs::is_directory(dir, ec) ? dir : fs::path();
}

fs::path UserConfigFolder() { return xdgBase("XDG_CONFIG_HOME", ".config") / "Velmaro"; }

std::string ToNativeSeparators(std::string_view path) {
    std::string s(path);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

}  // namespace velmaro

#include "app/core/playlist_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/core/atomic_file.h"
#include "app/core/paths.h"

namespace velmaro {

int ParsePlaylistText(std::string_view text, TStrings& list) {
    int count = 0;
    std::string line;
    auto endLine = [&] {
        if (!line.empty()) {
            list.push_back(std::move(line));
            ++count;
        }
        line.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\x1a') break;
        if (c == '\r') {
            endLine();
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            // Lists written on Unix end their lines with LF alone.
            endLine();
        } else {
            line += c;
        }
    }
    endLine();
    return count;
}

std::string FormatPlaylistText(const TStrings& list) {
    std::string out;
    for (const auto& s : list) {
        out += s;
        out += "\r\n";
    }
    return out;
}

bool IsRegularFile(const std::string& path) {
    struct stat st{};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool LoadPlaylistFile(const std::string& name, TStrings& list) {
    if (!IsRegularFile(name)) return false;
    std::ifstream in(name, std::ios::binary);
    if (!in) throw EInOutError("Unable to open \"" + name + "\": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw EInOutError("Unable to read \"" + name + "\"");
    return ParsePlaylistText(text.str(), list) > 0;
}

bool SavePlaylistFile(const std::string& name, const TStrings& list) {
    if (name.empty()) return true;
    return WriteFileAtomically(name, FormatPlaylistText(list));
}

bool HasDriveLetter(std::string_view entry) { return entry.find(':') == 1; }

std::string ResolvePlaylistEntry(const std::string& entry, const std::string& listFolder,
                                 const std::string& programFolder, const TFileExists& exists) {
    std::string rest = entry;
    if (!rest.empty() && rest[0] == '\\') rest.erase(0, 1);
    if (HasDriveLetter(rest)) return entry;
    rest = ToNativeSeparators(rest);
    if (!rest.empty() && rest[0] == '/') {
        if (exists(rest)) return rest;
        rest.erase(0, 1);
    }
    auto join = [&rest](const std::string& folder) {
        std::string f = ToNativeSeparators(folder);
        if (!f.empty() && f.back() != '/') f += '/';
        return f + rest;
    };
    std::string result = entry;
    if (std::string p = join(listFolder); exists(p)) result = p;
    if (std::string p = join(programFolder); exists(p)) result = p;
    return result;
}

}  // namespace velmaro

#include "app/core/playlist_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/core/atomic_file.h"
#include "app/core/paths.h"

namespace velmaro {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Whether the reader would not take line back as it stands: a remark of an
// ".m3u" list, or a first entry that opens with a byte-order mark.
bool misreadAsLine(std::string_view line, bool m3u, bool first) {
    return (m3u && startsWith(line, "#")) || (first && startsWith(line, kByteOrderMark));
}

}  // namespace

int ParsePlaylistText(std::string_view text, TStrings& list, bool m3u) {
    int count = 0;
    bool first = true;
    std::string line;
    auto endLine = [&] {
        // Lists saved as UTF-8 by other programs may open with a byte-order
        // mark. Taken off the first entry wherever it starts, so a list read
        // and written again reads back the same.
        if (first)
            while (startsWith(line, kByteOrderMark)) line.erase(0, kByteOrderMark.size());
        // "#EXTM3U", "#EXTINF:..." and other remarks of ".m3u" writers.
        if (m3u && !line.empty() && line[0] == '#') line.clear();
        // A name ends at its first zero byte on the way to the system, so
        // such a line would show one file and open another.
        if (line.find('\0') != std::string::npos) line.clear();
        if (!line.empty()) {
            first = false;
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

std::string FormatPlaylistText(const TStrings& list, bool m3u) {
    std::string out;
    bool first = true;  // the reader skips empty lines
    for (const auto& s : list) {
        // Such an entry is relative: "./" keeps the file it names.
        if (misreadAsLine(s, m3u, first)) out += "./";
        first = first && s.empty();
        out += s;
        out += "\r\n";
    }
    return out;
}

bool CanBePlaylistEntry(std::string_view entry) {
    return !entry.empty() && entry.find_first_of(std::string_view("\r\n\x1a\0", 4)) == std::string_view::npos;
}

std::string RelativePlaylistEntry(const std::string& path) {
    return misreadAsLine(path, true, true) || HasDriveLetter(path) ? "./" + path : path;
}

bool IsRegularFile(const std::string& path) {
    struct stat st{};
    // A zero byte would cut the name: what exists is another file.
    return !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

bool LoadPlaylistFile(const std::string& name, TStrings& list) {
    if (!IsRegularFile(name)) return false;
    std::ifstream in(name, std::ios::binary);
    if (!in) throw EInOutError("Unable to open \"" + name + "\": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw EInOutError("Unable to read \"" + name + "\"");
    return ParsePlaylistText(text.str(), list, IsM3uName(name)) > 0;
}

bool SavePlaylistFile(const std::string& name, const TStrings& list) {
    if (name.empty()) return true;
    if (!std::all_of(list.begin(), list.end(), [](const std::string& e) { return CanBePlaylistEntry(e); }))
        return false;
    return WriteFileAtomically(name, FormatPlaylistText(list, IsM3uName(name)));
}

bool HasDriveLetter(std::string_view entry) { return entry.find(':') == 1; }

bool IsM3uName(std::string_view name) { return HasExtension(name, ".m3u"); }

std::string ResolvePlaylistEntry(const std::string& entry, const std::string& listFolder,
                                 const std::string& programFolder, const TFileExists& exists) {
    std::string rest = entry;
    if (!rest.empty() && rest[0] == '\\') rest.erase(0, 1);
    if (HasDriveLetter(rest)) return entry;
    rest = ToNativeSeparators(rest);
    if (!rest.empty() && rest[0] == '/') {
        if (std::string p = std::filesystem::path(rest).lexically_normal().string(); exists(p)) return p;
        rest.erase(0, 1);
    }
    // ".." and "." go by the text, as on the system that wrote the list: a
    // folder named before ".." need not exist here.
    auto join = [&rest](const std::string& folder) {
        std::string f = ToNativeSeparators(folder);
        if (!f.empty() && f.back() != '/') f += '/';
        return std::filesystem::path(f + rest).lexically_normal().string();
    };
    std::string result = entry;
    if (std::string p = join(listFolder); exists(p)) result = p;
    if (std::string p = join(programFolder); exists(p)) result = p;
    return result;
}

}  // namespace velmaro

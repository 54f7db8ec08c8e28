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
constexpr std::string_view kExtendedM3u = "#EXTM3U";

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Whether the reader would not take line back as it stands: a remark of an
// ".m3u" list, or a first entry that opens with a byte-order mark.
bool misreadAsLine(std::string_view line, bool m3u, bool first) {
    return (m3u && startsWith(line, "#")) || (first && startsWith(line, kByteOrderMark));
}

// The plain list of entries and the records that hold them without remarks.
void appendEntries(TPlaylistRecords&& records, TStrings& list) {
    for (auto& r : records.Records) list.push_back(std::move(r.Entry));
}
TPlaylistRecords recordsOf(const TStrings& list) {
    TPlaylistRecords records;
    for (const auto& e : list) records.Records.push_back({{}, e});
    return records;
}

}  // namespace

int ParsePlaylistRecords(std::string_view text, TPlaylistRecords& out, bool m3u) {
    int count = 0;
    bool firstEntry = true, firstLine = true;
    // Remarks stand before the entry they belong to.
    TStrings remarks = std::move(out.Trailer);
    out.Trailer.clear();
    std::string line;
    auto endLine = [&] {
        // Lists saved as UTF-8 by other programs may open with a byte-order
        // mark. Taken off the first entry wherever it starts, so a list read
        // and written again reads back the same.
        if (firstEntry)
            while (startsWith(line, kByteOrderMark)) line.erase(0, kByteOrderMark.size());
        // A name ends at its first zero byte on the way to the system, so
        // such a line would show one file and open another.
        if (line.find('\0') != std::string::npos) line.clear();
        if (line.empty()) return;
        if (m3u && line[0] == '#') {
            // "#EXTM3U" opens an extended list; one list has one.
            if (firstLine && startsWith(line, kExtendedM3u)) {
                if (out.Header.empty()) out.Header = std::move(line);
            } else {
                remarks.push_back(std::move(line));
            }
        } else {
            out.Records.push_back({std::move(remarks), std::move(line)});
            remarks.clear();
            ++count;
            firstEntry = false;
        }
        firstLine = false;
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
    out.Trailer = std::move(remarks);
    return count;
}

int ParsePlaylistText(std::string_view text, TStrings& list, bool m3u) {
    TPlaylistRecords records;
    const int count = ParsePlaylistRecords(text, records, m3u);
    appendEntries(std::move(records), list);
    return count;
}

std::string FormatPlaylistRecords(const TPlaylistRecords& list, bool m3u) {
    std::string out;
    bool first = true;  // no entry written yet; the reader skips empty lines
    auto write = [&](const std::string& s, bool entry) {
        if (entry) {
            // Such an entry is relative: "./" keeps the file it names.
            if (misreadAsLine(s, m3u, first)) out += "./";
            first = first && s.empty();
        }
        out += s;
        out += "\r\n";
    };
    if (m3u && !list.Header.empty()) write(list.Header, false);
    for (const auto& r : list.Records) {
        if (m3u)
            for (const auto& remark : r.Remarks) write(remark, false);
        write(r.Entry, true);
    }
    if (m3u)
        for (const auto& remark : list.Trailer) write(remark, false);
    return out;
}

std::string FormatPlaylistText(const TStrings& list, bool m3u) { return FormatPlaylistRecords(recordsOf(list), m3u); }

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

bool LoadPlaylistRecords(const std::string& name, TPlaylistRecords& list) {
    if (!IsRegularFile(name)) return false;
    std::ifstream in(name, std::ios::binary);
    if (!in) throw EInOutError("Unable to open \"" + name + "\": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw EInOutError("Unable to read \"" + name + "\"");
    return ParsePlaylistRecords(text.str(), list, IsM3uName(name)) > 0;
}

bool LoadPlaylistFile(const std::string& name, TStrings& list) {
    TPlaylistRecords records;
    const bool any = LoadPlaylistRecords(name, records);
    appendEntries(std::move(records), list);
    return any;
}

bool SavePlaylistRecords(const std::string& name, const TPlaylistRecords& list) {
    if (name.empty()) return true;
    const bool m3u = IsM3uName(name);
    auto canHold = [](const std::string& line) { return CanBePlaylistEntry(line); };
    for (const auto& r : list.Records)
        if (!canHold(r.Entry) || (m3u && !std::all_of(r.Remarks.begin(), r.Remarks.end(), canHold))) return false;
    if (m3u && !std::all_of(list.Trailer.begin(), list.Trailer.end(), canHold)) return false;
    return WriteFileAtomically(name, FormatPlaylistRecords(list, m3u));
}

bool SavePlaylistFile(const std::string& name, const TStrings& list) {
    return SavePlaylistRecords(name, recordsOf(list));
}

bool HasDriveLetter(std::string_view entry) { return entry.find(':') == 1; }

bool IsM3uName(std::string_view name) { return HasExtension(name, ".m3u"); }

std::string ResolvePlaylistEntry(const std::string& entry, const std::string& listFolder,
                                 const std::string& programFolder, const TFileExists& exists) {
    // The file named by path, relative or absolute, or "" when there is none.
    // ".." and "." go by the text, as on the system that wrote the list: a
    // folder named before ".." need not exist here.
    auto lookFor = [&](std::string path) -> std::string {
        if (!path.empty() && path[0] == '/') {
            if (std::string p = std::filesystem::path(path).lexically_normal().string(); exists(p)) return p;
            path.erase(0, 1);
        }
        auto join = [&path](std::string f) {
            // The folders are this system's own paths: a "\" in them is a character.
            if (!f.empty() && f.back() != '/') f += '/';
            return std::filesystem::path(f + path).lexically_normal().string();
        };
        std::string found;
        if (std::string p = join(listFolder); exists(p)) found = p;
        if (std::string p = join(programFolder); exists(p)) found = p;
        return found;
    };
    // A "\" is a character of a name here, and the editor writes entries so.
    if (!HasDriveLetter(entry))
        if (std::string p = lookFor(entry); !p.empty()) return p;
    // Lists written on Windows: "\" separates levels.
    std::string rest = entry;
    if (!rest.empty() && rest[0] == '\\') rest.erase(0, 1);
    if (HasDriveLetter(rest)) return entry;
    rest = ToNativeSeparators(rest);
    if (rest == entry) return entry;  // looked for already
    std::string p = lookFor(rest);
    return p.empty() ? entry : p;
}

}  // namespace velmaro

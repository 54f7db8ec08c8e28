#pragma once
// Play list files, ".lst" (absolute entries) and ".m3u" (entries relative to
// the program's folder): plain 8-bit text, one entry a line. Reading drops a
// UTF-8 byte-order mark before the first entry, ends a line at CR, LF or CR LF and stops at a 0x1A
// byte; empty lines are skipped, a line of blanks is an entry, entries are
// taken as they stand; in ".m3u" lists a line starting with "#" is a remark
// of the writer ("#EXTM3U", "#EXTINF"), not an entry, which the editor keeps
// with the entry after it. Writing ends every line
// with CR LF and replaces the file whole; an entry that would not read back as
// it stands (a "#" at the start of an ".m3u" entry, a byte-order mark at the
// start of the first) is written as "./" and the entry, which names the same
// file. A line end or a 0x1A byte cannot be part of an entry; a line holding
// a zero byte is no entry.
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro {

using TStrings = std::vector<std::string>;

// The input/output failure of an existing file, raised to the caller.
class EInOutError : public std::runtime_error {
public:
    explicit EInOutError(const std::string& m) : std::runtime_error(m) {}
};

// Appends the entries of text to list; returns how many were appended. m3u:
// lines starting with "#" are remarks.
int ParsePlaylistText(std::string_view text, TStrings& list, bool m3u = false);

// A list with the remark lines of an ".m3u" list kept where they stood: the
// "#EXTM3U" line that opens an extended list, the lines before each entry
// ("#EXTINF:12,Artist - Title" and any other), and those after the last one.
struct TPlaylistRecord {
    TStrings Remarks;
    std::string Entry;
};
struct TPlaylistRecords {
    std::string Header;
    std::vector<TPlaylistRecord> Records;
    TStrings Trailer;
};
// Appends the records of text; returns how many entries came. A header is
// taken only when out has none yet; remarks left after out's last entry go
// before the first record of text, and its own trailing remarks follow them,
// as the two texts would stand one after the other.
int ParsePlaylistRecords(std::string_view text, TPlaylistRecords& out, bool m3u = false);
// The text of a list; the remark lines only when m3u (a ".lst" would read
// them as entries).
std::string FormatPlaylistRecords(const TPlaylistRecords& list, bool m3u = false);
// Whether a list file name ends in ".m3u" (any case).
bool IsM3uName(std::string_view name);
// The text of a list file, each entry written so that it reads back as an
// entry (in an ".m3u" list when m3u).
std::string FormatPlaylistText(const TStrings& list, bool m3u = false);
// Whether a list file can hold entry: not empty, and without the bytes that
// end a line or the file, or a zero byte.
bool CanBePlaylistEntry(std::string_view entry);
// A path relative to a list's folder as an entry that reads back and resolves
// as that path in either kind of list: one that begins with "#", a byte-order
// mark or what looks like a drive letter ("c:x.mp3") gets "./" in front.
std::string RelativePlaylistEntry(const std::string& path);

// Appends the entries of the file to list (which is not cleared). False when
// the name is empty, names no regular file, or the file holds no entry.
// Throws EInOutError when an existing file cannot be opened or read.
bool LoadPlaylistFile(const std::string& name, TStrings& list);
// The same with the remark lines of an ".m3u" file (ParsePlaylistRecords).
bool LoadPlaylistRecords(const std::string& name, TPlaylistRecords& list);
// Writes list to the file, as an ".m3u" list when the name says so. True when
// written, or when name is empty (nothing is written). False, with nothing
// written, when an entry cannot be held (CanBePlaylistEntry). On failure the
// file keeps what it held before.
bool SavePlaylistFile(const std::string& name, const TStrings& list);
// The same with the remark lines, which only an ".m3u" file holds.
bool SavePlaylistRecords(const std::string& name, const TPlaylistRecords& list);

// Whether a path would be opened as audio: it names a regular file (following
// links), never a folder, a FIFO or a device, and holds no zero byte.
bool IsRegularFile(const std::string& path);

// Turns an entry into the file to open. The entry is first looked for as it
// is written, a "\" being a character of a name as in any file name here;
// only when that finds nothing is it read as a list written on Windows: one
// leading "\" goes and "\" separates levels like "/". In both readings "."
// and ".." are resolved by the text of the path (a folder named before ".."
// need not exist). An entry with a drive letter ("c:\a.mp3") is absolute and
// stays as it is. A relative entry is tried in listFolder, then in
// programFolder: the last of the two that names an existing file wins. An
// entry beginning with "/" is taken as it stands when that file exists, and
// otherwise like the same entry without the "/" (the form ".m3u" entries get
// from the editor). When nothing exists the entry comes back unchanged.
using TFileExists = std::function<bool(const std::string&)>;
std::string ResolvePlaylistEntry(const std::string& entry, const std::string& listFolder,
                                 const std::string& programFolder, const TFileExists& exists = IsRegularFile);

// A drive letter and a colon at the start: the first ":" is the second character.
bool HasDriveLetter(std::string_view entry);

}  // namespace velmaro

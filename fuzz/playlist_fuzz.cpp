// Play list reading, as ".lst" and as ".m3u": any bytes must parse without a
// fault, every entry must be non-empty and free of line ends (and, in ".m3u",
// no remark), and what is written reads back the same.
// Each entry is also resolved against folders that never exist.
// The input's LF-separated pieces, taken as entries and written, read back in
// order, each as it was or behind "./" (the same file); made into relative
// entries first, they read back exactly. Read with its ".m3u" remark lines
// and written, a list reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/core/playlist_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmaro;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto never = [](const std::string&) { return false; };
    for (bool m3u : {false, true}) {
        TStrings list;
        const int n = ParsePlaylistText(text, list, m3u);
        if (n != int(list.size())) std::abort();
        for (const auto& e : list) {
            if (e.empty() || e.find_first_of("\r\n\x1a") != std::string::npos) std::abort();
            if (m3u && e[0] == '#') std::abort();
        }
        TStrings back;
        ParsePlaylistText(FormatPlaylistText(list), back, m3u);
        if (back != list) std::abort();
        for (const auto& e : list)
            if (ResolvePlaylistEntry(e, "/lists", "/program", never) != e) std::abort();
    }
    TPlaylistRecords records, again;
    ParsePlaylistRecords(text, records, true);
    const std::string written = FormatPlaylistRecords(records, true);
    ParsePlaylistRecords(written, again, true);
    if (FormatPlaylistRecords(again, true) != written) std::abort();
    TStrings entries, relative;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string e(text.substr(start, end - start));
        if (CanBePlaylistEntry(e)) {
            relative.push_back(RelativePlaylistEntry(e));
            entries.push_back(std::move(e));
        }
        start = end + 1;
    }
    for (bool m3u : {false, true}) {
        TStrings back;
        ParsePlaylistText(FormatPlaylistText(entries, m3u), back, m3u);
        if (back.size() != entries.size()) std::abort();
        for (size_t i = 0; i < back.size(); ++i)
            if (back[i] != entries[i] && back[i] != "./" + entries[i]) std::abort();
        TStrings relativeBack;
        ParsePlaylistText(FormatPlaylistText(relative, m3u), relativeBack, m3u);
        if (relativeBack != relative) std::abort();
    }
    return 0;
}

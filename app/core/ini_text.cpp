/*
 * Parses profile text into nested maps, section to key to value, which the read methods then
 * search. FromFile loads the bytes and leaves the parsing to FromText. Names are lowered both when
 * stored and when looked up, and the two must stay alike or lookups would miss.
 */
#include "app/core/ini_text.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace velmaro {
namespace {

// Changes only A to Z, so the bytes of UTF-8 letters pass through unharmed and the locale has no
// say.
std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return r;
}

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

TIniText TIniText::FromText(std::string_view text) {
    TIniText ini;
    std::map<std::string, std::string>* current = nullptr;
    // Windows editors save UTF-8 with a byte-order mark, which would hide the first section.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view raw = text.substr(0, eol);
        // The last line may lack a line feed; then the rest of the text is taken and the loop
        // ends.
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        // Declared outside the if because raw, and then line, point into it for the rest of the
        // pass.
        std::string converted;
        if (!IsUtf8(raw)) {
            converted = Latin1ToUtf8(raw);
            raw = converted;
        }
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            if (close == std::string_view::npos) continue;
            // A section that appears twice reaches the same map, so its keys are merged.
            current = &ini.sections_[lower(trim(line.substr(1, close - 1)))];
            continue;
        }
        const size_t eq = line.find('=');
        if (!current || eq == std::string_view::npos) continue;
        // Splits at the first equals sign: "a=b=c" gives key "a" and value "b=c". emplace does not
        // overwrite, which keeps the first of two equal keys.
        current->emplace(lower(trim(line.substr(0, eq))), std::string(trim(line.substr(eq + 1))));
    }
    return ini;
}

TIniText TIniText::FromFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return FromText(ss.str());
}

bool TIniText::HasSection(std::string_view section) const { return sections_.count(lower(section)) > 0; }

std::string TIniText::ReadString(std::string_view section, std::string_view key, const std::string& def) const {
    const auto s = sections_.find(lower(section));
    if (s == sections_.end()) return def;
    const auto k = s->second.find(lower(key));
    return k == s->second.end() ? def : k->second;
}

int32_t TIniText::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
    const std::string v = ReadString(section, key, std::string());
    if (v.empty()) return def;
    const char* first = v.data();
    // from_chars takes a minus sign but no plus, so "+5" is read from the 5.
    if (*first == '+') ++first;
    int32_t r = 0;
    const auto [end, ec] = std::from_chars(first, v.data() + v.size(), r);
    // The whole value must be used up and fit: "12x" and "3000000000" both give the default.
    return ec == std::errc() && end == v.data() + v.size() ? r : def;
}

}  // namespace velmaro

#include "app/core/ini_text.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace velmaro {
namespace {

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

bool IsUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = uint8_t(text[i]);
        int more;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + more >= text.size()) return false;
        for (int k = 1; k <= more; ++k) {
            const auto d = uint8_t(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
        static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

std::string Latin1ToUtf8(std::string_view text) {
    std::string r;
    r.reserve(text.size() * 2);
    for (char ch : text) {
        const auto c = uint8_t(ch);
        if (c < 0x80) {
            r += ch;
        } else {
            r += char(0xC0 | c >> 6);
            r += char(0x80 | (c & 0x3F));
        }
    }
    return r;
}

std::string Utf8Left(std::string_view text, size_t n) {
    size_t i = 0, count = 0;
    while (i < text.size() && count < n) {
        ++i;
        while (i < text.size() && (uint8_t(text[i]) & 0xC0) == 0x80) ++i;
        ++count;
    }
    return std::string(text.substr(0, i));
}

TIniText TIniText::FromText(std::string_view text) {
    TIniText ini;
    std::map<std::string, std::string>* current = nullptr;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view raw = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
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
            current = &ini.sections_[lower(trim(line.substr(1, close - 1)))];
            continue;
        }
        const size_t eq = line.find('=');
        if (!current || eq == std::string_view::npos) continue;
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
    if (*first == '+') ++first;
    int32_t r = 0;
    const auto [end, ec] = std::from_chars(first, v.data() + v.size(), r);
    return ec == std::errc() && end == v.data() + v.size() ? r : def;
}

}  // namespace velmaro

/*
 * Decodes and checks UTF-8 one character at a time and builds conversion, display and counting on
 * that. Utf8CharLength is the shared judge: its 0 makes IsUtf8 fail, which sends EightBitToUtf8 to
 * Latin-1, and makes ShownText and ShownLength step over a single byte. Utf8Left does not use it
 * and looks at continuation bits alone.
 */
#include "platform/core/utf8_text.h"

#include <cstdint>

namespace velmaro {

// i must be inside text. For C3 A9 the lead byte gives 3 and the next adds six bits, making E9 and
// a length of 2.
size_t Utf8CharLength(std::string_view text, size_t i) {
    const auto c = uint8_t(text[i]);
    size_t more;
    uint32_t cp;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) {
        more = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        more = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        more = 3, cp = c & 0x07;
    } else {
        return 0;
    }
    // i + more is the index of the last byte needed.
    if (i + more >= text.size()) return 0;
    for (size_t k = 1; k <= more; ++k) {
        const auto d = uint8_t(text[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (d & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the two-byte minimum of 0x80, and is refused.
    if (cp < kMin[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return more + 1;
}

bool IsUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf8CharLength(text, i);
        if (n == 0) return false;
        i += n;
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
            // E9 becomes C3 A9: the top two bits go into the first byte, the low six into the
            // second.
            r += char(0xC0 | c >> 6);
            r += char(0x80 | (c & 0x3F));
        }
    }
    return r;
}

std::string EightBitToUtf8(std::string_view text) {
    // Decided for the whole text: one malformed byte makes every byte read as Latin-1.
    return IsUtf8(text) ? std::string(text) : Latin1ToUtf8(text);
}

// Continuation bytes stay with the byte before them, so the cut never splits a character.
std::string Utf8Left(std::string_view text, size_t n) {
    size_t i = 0, count = 0;
    while (i < text.size() && count < n) {
        ++i;
        while (i < text.size() && (uint8_t(text[i]) & 0xC0) == 0x80) ++i;
        ++count;
    }
    return std::string(text.substr(0, i));
}

std::string ShownText(std::string_view bytes) {
    std::string r;
    r.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = Utf8CharLength(bytes, i);
        if (n == 0) {
            r += '?';
            ++i;
        } else {
            r.append(bytes.substr(i, n));
            i += n;
        }
    }
    return r;
}

// Must step exactly as ShownText does, or the two would disagree.
size_t ShownLength(std::string_view bytes) {
    size_t count = 0;
    for (size_t i = 0; i < bytes.size(); ++count) {
        const size_t n = Utf8CharLength(bytes, i);
        i += n == 0 ? 1 : n;
    }
    return count;
}

}  // namespace velmaro

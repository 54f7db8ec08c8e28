#pragma once
// Text the user sees is UTF-8; the names it shows are bytes, which need not
// be. These decide, once for every display, what such bytes read as and how
// long they are in characters (code points), never in bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmaro {

// The length of the well-formed UTF-8 character that starts at text[i]
// (1 to 4), or 0 when none does there (a stray, cut or overlong sequence, a
// surrogate, a value beyond Unicode).
size_t Utf8CharLength(std::string_view text, size_t i);
// Whether text is well-formed UTF-8.
bool IsUtf8(std::string_view text);
// Latin-1 bytes made UTF-8.
std::string Latin1ToUtf8(std::string_view text);
// Stored text that the formats define as 8-bit (tags, old profile files):
// UTF-8 where it is that, else Latin-1.
std::string EightBitToUtf8(std::string_view text);
// The first n characters of UTF-8 text.
std::string Utf8Left(std::string_view text, size_t n);

// Bytes as the displays show them: their UTF-8 characters, and a "?" for
// each byte that begins none, so a name that is not UTF-8 still shows its
// valid parts.
std::string ShownText(std::string_view bytes);
// How many characters ShownText(bytes) has.
size_t ShownLength(std::string_view bytes);

}  // namespace velmaro

/*
 * Moves single TVariant values to and from the registry and converts text between UTF-8 and
 * UTF-16. On saving, the alternative held by the variant selects the typed write; on reading, the
 * type of the default selects the typed read, so the default is both fallback and type request.
 * Wide strings are stored as UTF-8 and come back as std::string. Nothing is kept between calls, as
 * both routines open their own TRegistry.
 */
#include "app/core/registry_values.h"

namespace velmaro {

TVarType TVariant::VarType() const {
    // The entries follow the order of TVariant::Storage: int32_t is alternative 3 and entry 3 is
    // varInteger. A new alternative needs its entry at the same position.
    static constexpr TVarType types[] = {varEmpty,    varNull, varSmallint, varInteger, varSingle, varDouble,  varCurrency,
                                         varDate,     varOleStr, varBoolean, varByte,   varInt64,  varString};
    return types[v_.index()];
}

namespace {

HKEY chooseRoot(HKEY root) {
    return (root >= HKEY_CLASSES_ROOT && root <= HKEY_DYN_DATA) ? root : HKEY_CURRENT_USER;
}

}  // namespace

std::string Utf16ToUtf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        // A high surrogate joins with the low one after it, and the extra increment skips that
        // second half. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;  // a lone surrogate
        }
        // The size of the code point sets the number of bytes, each later byte carrying six bits:
        // 0xE9 becomes C3 A9.
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        // Unsigned, so that bytes from 0x80 up compare and mask as positive values.
        const unsigned char b = s[i];
        uint32_t c;
        int extra;
        // The lead byte tells how many continuation bytes follow. A stray continuation byte or one
        // from 0xF8 up becomes U+FFFD alone.
        if (b < 0x80) c = b, extra = 0;
        else if ((b & 0xE0) == 0xC0) c = b & 0x1F, extra = 1;
        else if ((b & 0xF0) == 0xE0) c = b & 0x0F, extra = 2;
        else if ((b & 0xF8) == 0xF0) c = b & 0x07, extra = 3;
        else c = 0xFFFD, extra = 0;
        ++i;
        for (int k = 0; k < extra; ++k, ++i) {
            // On a cut or broken sequence i stays at the offending byte, which is then decoded
            // afresh: C3 41 gives U+FFFD and "A".
            if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
                c = 0xFFFD;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        }
        if (c >= 0x10000 && c <= 0x10FFFF) {
            // Splits into a surrogate pair: 0x1F600 leaves 0xF600, giving D83D and DE00.
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c > 0x10FFFF ? 0xFFFD : c);
        }
    }
    return out;
}

void SaveToRegistry(HKEY root, const std::string& key, const std::string& name, const TVariant& value) {
    try {
        TRegistry reg(chooseRoot(root));
        if (!reg.OpenKey(key, true)) return;
        // One overload for each alternative of the variant. An empty or int64 value writes
        // nothing, so a stored value stays; Null is written as 0.
        struct W {
            TRegistry& r;
            const std::string& n;
            void operator()(std::monostate) const {}
            void operator()(int64_t) const {}
            void operator()(TVarNull) const { r.WriteInteger(n, 0); }
            void operator()(int16_t v) const { r.WriteInteger(n, v); }
            void operator()(int32_t v) const { r.WriteInteger(n, v); }
            void operator()(uint8_t v) const { r.WriteInteger(n, v); }
            void operator()(const std::string& v) const { r.WriteString(n, v); }
            void operator()(const std::u16string& v) const { r.WriteString(n, Utf16ToUtf8(v)); }
            void operator()(bool v) const { r.WriteBool(n, v); }
            void operator()(float v) const { r.WriteFloat(n, v); }
            void operator()(double v) const { r.WriteFloat(n, v); }
            void operator()(TCurrency v) const { r.WriteCurrency(n, v); }
            void operator()(TDateTime v) const { r.WriteDateTime(n, v); }
        };
        std::visit(W{reg, name}, value.storage());
    } catch (...) {
        // A value that cannot be written stays as it was.
    }
}

void ReadFromRegistry(HKEY root, const std::string& key, const std::string& name, TVariant& value,
                      const TVariant& def) {
    // Set first, so that the early return below leaves the default.
    value = def;
    try {
        TRegistry reg(chooseRoot(root));
        if (!reg.OpenKey(key, false) || !reg.ValueExists(name)) return;
        // Null reads as an integer, matching the 0 that SaveToRegistry writes for it. Types
        // without a case, empty and int64, keep the default.
        switch (def.VarType()) {
            case varNull:
            case varSmallint:
            case varInteger:
            case varByte: value = reg.ReadInteger(name); break;
            case varString:
            case varOleStr: value = reg.ReadString(name); break;
            case varBoolean: value = reg.ReadBool(name); break;
            case varSingle:
            case varDouble: value = reg.ReadFloat(name); break;
            case varCurrency: value = reg.ReadCurrency(name); break;
            case varDate: value = reg.ReadDateTime(name); break;
            default: break;
        }
    } catch (...) {
        value = def;
    }
}

}  // namespace velmaro

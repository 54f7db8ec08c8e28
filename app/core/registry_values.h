#pragma once
// One named value of any simple type to and from the settings store. Both
// routines swallow every error: a value that cannot be written stays as it
// was, and one that cannot be read (missing key or value, or a stored value
// of another type) leaves the default.
#include <cstdint>
#include <string>
#include <variant>

#include "platform/registry/registry.h"

namespace velmaro {

enum TVarType : uint16_t {
    varEmpty = 0,
    varNull = 1,
    varSmallint = 2,
    varInteger = 3,
    varSingle = 4,
    varDouble = 5,
    varCurrency = 6,
    varDate = 7,
    varOleStr = 8,
    varBoolean = 11,
    varByte = 17,
    varInt64 = 20,
    varString = 0x100,
};

struct TVarNull {
    friend bool operator==(TVarNull, TVarNull) { return true; }
};

// A small variant with the types the settings use. std::u16string is the
// wide string; int64 stands for every type the store does not take.
class TVariant {
public:
    using Storage = std::variant<std::monostate, TVarNull, int16_t, int32_t, float, double, TCurrency, TDateTime,
                                 std::u16string, bool, uint8_t, int64_t, std::string>;

    TVariant() = default;
    TVariant(TVarNull n) : v_(n) {}
    TVariant(int16_t x) : v_(x) {}
    TVariant(int32_t x) : v_(x) {}
    TVariant(uint8_t x) : v_(x) {}
    TVariant(int64_t x) : v_(x) {}
    TVariant(float x) : v_(x) {}
    TVariant(double x) : v_(x) {}
    TVariant(TCurrency x) : v_(x) {}
    TVariant(TDateTime x) : v_(x) {}
    TVariant(bool x) : v_(x) {}
    TVariant(std::string x) : v_(std::move(x)) {}
    TVariant(const char* x) : v_(std::string(x)) {}
    TVariant(std::u16string x) : v_(std::move(x)) {}
    TVariant(const char16_t* x) : v_(std::u16string(x)) {}
    // A pointer would otherwise become a Boolean.
    TVariant(const void*) = delete;

    static TVariant Null() { return TVariant(TVarNull{}); }

    TVarType VarType() const;
    const Storage& storage() const { return v_; }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&v_);
    }
    friend bool operator==(const TVariant&, const TVariant&) = default;

private:
    Storage v_;
};

// root: one of the predefined roots 0x80000000 .. 0x80000006, else the
// current user's. The key is created when missing.
void SaveToRegistry(HKEY root, const std::string& key, const std::string& name, const TVariant& value);
// value := def, then the stored value read by the type of def.
void ReadFromRegistry(HKEY root, const std::string& key, const std::string& name, TVariant& value,
                      const TVariant& def);

std::string Utf16ToUtf8(const std::u16string& s);
std::u16string Utf8ToUtf16(const std::string& s);

}  // namespace velmaro

// Colour scheme reading: any bytes must parse without a fault, a table read
// holds only 24-bit colours, and a written table reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/core/color_scheme.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmaro;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto table = ParseColorScheme(text);
    if (!table) return 0;
    for (TColor c : *table)
        if (c < 0 || c > kColorMask) std::abort();
    if (ParseColorScheme(FormatColorScheme(*table)) != table) std::abort();
    IsValidSchemeName(text);
    return 0;
}

// The settings store's text: any bytes parse without a fault, and what the
// store writes reads back as the same keys and values (compared as text, so a
// stored NaN compares equal to itself).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/registry/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmaro;
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t damaged = 0;
    const auto keys = ParseRegistryText(text, &damaged);
    const std::string written = FormatRegistryText(keys);
    size_t damagedAgain = 0;
    const auto back = ParseRegistryText(written, &damagedAgain);
    if (damagedAgain != 0 || back.size() != keys.size()) std::abort();
    if (FormatRegistryText(back) != written) std::abort();
    return 0;
}

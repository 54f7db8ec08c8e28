// Equalizer curve reading: any bytes parse without a fault, a curve read
// holds only finite values within +-110, and a written curve reads back
// unchanged.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/core/eq_curve.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmaro;
    auto curve = ParseEqCurve(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!curve) return 0;
    for (double v : *curve)
        if (!std::isfinite(v) || std::fabs(v) > kEqCurveLimit) std::abort();
    const auto again = ParseEqCurve(FormatEqCurve(*curve));
    if (!again) std::abort();
    for (size_t i = 0; i < curve->size(); ++i)
        if (std::fabs((*again)[i] - (*curve)[i]) > 1e-12 * 110) std::abort();
    return 0;
}

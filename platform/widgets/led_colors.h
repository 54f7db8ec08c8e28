#pragma once
// Colours of the skinned windows are stored as $00BBGGRR values (red in the
// low byte); Qt wants QColor.
#include <QColor>
#include <cstdint>

namespace velmaro {

inline QColor colorFromBgr(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return QColor(int(u & 0xFF), int((u >> 8) & 0xFF), int((u >> 16) & 0xFF));
}

inline int32_t colorToBgr(const QColor& c) {
    return int32_t(uint32_t(c.red()) | (uint32_t(c.green()) << 8) | (uint32_t(c.blue()) << 16));
}

// An unlit LED glows faintly: its colour mixed into the background.
inline QColor unlitLed(const QColor& led, const QColor& background, double glow = 0.3) {
    return QColor::fromRgbF(float(background.redF() + (led.redF() - background.redF()) * glow),
                            float(background.greenF() + (led.greenF() - background.greenF()) * glow),
                            float(background.blueF() + (led.blueF() - background.blueF()) * glow));
}

}  // namespace velmaro

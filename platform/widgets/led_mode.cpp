/*
 * Draws two overlapping rings whose colours follow a stereo flag and the widget's enabled state.
 * The setters and changeEvent only ask for a repaint; paintEvent then asks lampLit about each ring
 * and picks the lit or the dimmed colour.
 */
#include "platform/widgets/led_mode.h"

#include <QEvent>
#include <QPainter>

#include "platform/widgets/led_colors.h"

namespace velmaro {

LedMode::LedMode(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void LedMode::setStereo(bool stereo) {
    if (stereo == stereo_) return;
    stereo_ = stereo;
    update();
}

void LedMode::setColors(const QColor& led, const QColor& inactive, const QColor& background) {
    led_ = led;
    inactive_ = inactive;
    background_ = background;
    update();
}

bool LedMode::lampLit(int i) const {
    if (!isEnabled()) return false;
    return i == 0 || (i == 1 && stereo_);
}

void LedMode::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) update();
    QWidget::changeEvent(e);
}

void LedMode::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The tighter of height and width sets the ring size: at 40 by 16, d is min(12, 13.3) = 12.
    // The pair spans 1.7 d, so starting 0.85 d left of the middle centres it, from 9.8 to 30.2.
    const double d = std::min(height() - 4.0, width() / 3.0);
    const double y = (height() - d) / 2.0;
    // Two overlapping rings, like the symbol of stereo sound.
    for (int i = 0; i < 2; ++i) {
        const double x = width() / 2.0 - d * 0.85 + i * d * 0.7;
        p.setPen(QPen(lampLit(i) ? led_ : unlitLed(inactive_, background_, 0.3), std::max(1.5, d * 0.16)));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(x, y, d, d));
    }
}

}  // namespace velmaro

/*
 * Paints numbered cells from a bit mask and shows a tooltip for the cell under the mouse. cellRect
 * alone decides where a cell lies, and both paintEvent and the tooltip branch of event use it, so
 * what is drawn and what answers the mouse agree.
 */
#include "platform/widgets/number_grid.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

#include "platform/widgets/led_colors.h"

namespace velmaro {

NumberGrid::NumberGrid(int cells, int columns, QWidget* parent)
    : QWidget(parent), cells_(std::clamp(cells, 1, 32)), columns_(std::max(1, columns)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void NumberGrid::setLit(uint32_t mask) {
    // Bits beyond the last cell are dropped, so they cause no repaint; 20 cells keep the low 20
    // bits. With 32 cells the shift would be undefined, and the whole mask is valid anyway.
    if (cells_ < 32) mask &= (1u << cells_) - 1;
    if (mask == lit_) return;
    lit_ = mask;
    update();
}

void NumberGrid::setColors(const QColor& led, const QColor& background) {
    led_ = led;
    background_ = background;
    update();
}

void NumberGrid::setHints(const QStringList& hints) { hints_ = hints; }

QRect NumberGrid::cellRect(int i) const {
    // Rounds up, so a part-filled last row gets its space: 20 cells in 8 columns give 27 / 8 = 3
    // rows.
    const int rows = (cells_ + columns_ - 1) / columns_;
    const int w = width() / columns_, h = height() / rows;
    return QRect((i % columns_) * w, (i / columns_) * h, w - 1, h - 1);
}

void NumberGrid::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
    QFont f("DejaVu Sans Mono");
    f.setPixelSize(std::max(6, cellRect(0).height() - 5));
    f.setBold(true);
    p.setFont(f);
    const QColor dark = unlitLed(led_, background_, 0.25);
    for (int i = 0; i < cells_; ++i) {
        const QRect r = cellRect(i);
        const bool on = cellLit(i) && isEnabled();
        p.setPen(on ? led_ : dark);
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.drawText(r, Qt::AlignCenter, QString::number(i + 1));
    }
}

bool NumberGrid::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* h = static_cast<QHelpEvent*>(e);
        // The hint list may be shorter than the grid; cells past its end have no tip.
        for (int i = 0; i < cells_ && i < hints_.size(); ++i) {
            if (cellRect(i).contains(h->pos())) {
                QToolTip::showText(h->globalPos(), hints_.at(i), this, cellRect(i));
                return true;
            }
        }
        QToolTip::hideText();
        e->ignore();
        return true;
    }
    return QWidget::event(e);
}

}  // namespace velmaro

#pragma once
// Seven-segment digits for the LED clocks and numbers.
#include <QColor>
#include <QPainter>
#include <QRectF>
#include <cstdint>

namespace velmaro {

// Segments a..g as bits 0..6 for the digits 0..9; -1 (blank) lights none.
uint8_t sevenSegmentMask(int digit);

// Draws one digit cell: lit segments in `on`, the others in `off`.
void paintSevenSegment(QPainter& p, const QRectF& cell, int digit, const QColor& on, const QColor& off);

// Draws the two dots of a clock's colon.
void paintColon(QPainter& p, const QRectF& cell, const QColor& color);

}  // namespace velmaro

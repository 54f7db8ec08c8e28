#pragma once
// The elapsed and total clocks and the entry index and count, each with its
// caption below: the main window's display panel, the compact panel and the
// CD player show the same four, each at its own places.
#include <QLabel>
#include <QRect>
#include <QString>
#include <functional>

#include "platform/widgets/led_clock.h"
#include "platform/widgets/led_number.h"

namespace velmaro {

struct TClockCounterPlaces {
    QRect elapsed, total, index, count;
    // Where each row's captions start: ten pixels high, as wide as the
    // display above them.
    int clockCaptionTop, counterCaptionTop;
};

// Their places on a player's display panel: the file player's and the CD
// player's stand alike.
TClockCounterPlaces PanelClockCounterPlaces(const QRect& panel);

using TCaptionMaker = std::function<QLabel*(const QString& text, const QRect& r)>;

// Makes the four displays on parent and their captions ("ELAPSED", "LENGTH",
// "PR", "TR") through caption. The counters show 0 to 100 and start dark.
// fileTips gives them the file player's tool tips.
void AddClocksAndCounters(QWidget* parent, const TClockCounterPlaces& at, const TCaptionMaker& caption,
                          bool fileTips, LedClock*& elapsed, LedClock*& total, LedNumber*& index,
                          LedNumber*& count);

}  // namespace velmaro

/*
 * Places and builds the two clocks and two counters that the player panels share. A caller takes
 * the places from PanelClockCounterPlaces or supplies its own; AddClocksAndCounters then makes
 * each display, sets its geometry and has the caller's function make the caption below it.
 */
#include "app/clock_counters.h"

namespace velmaro {

// Offsets count from the panel's top left corner. Each caption row starts one pixel below its
// displays: the clocks end at 8 + 26 = 34 and their captions start at 35.
TClockCounterPlaces PanelClockCounterPlaces(const QRect& panel) {
    const int px = panel.x(), py = panel.y();
    return {QRect(px + 252, py + 8, 70, 26), QRect(px + 330, py + 8, 70, 26), QRect(px + 252, py + 48, 32, 22),
            QRect(px + 290, py + 48, 32, 22), py + 35, py + 71};
}

void AddClocksAndCounters(QWidget* parent, const TClockCounterPlaces& at, const TCaptionMaker& caption,
                          bool fileTips, LedClock*& elapsed, LedClock*& total, LedNumber*& index,
                          LedNumber*& count) {
    const auto place = [&](QWidget* display, const QRect& r, const char* tip, const char* text, int captionTop) {
        display->setGeometry(r);
        if (fileTips) display->setToolTip(tip);
        caption(text, QRect(r.x(), captionTop, r.width(), 10));
    };
    elapsed = new LedClock(parent);
    place(elapsed, at.elapsed, "Elapsed Playing Time of the Current File", "ELAPSED", at.clockCaptionTop);
    total = new LedClock(parent);
    place(total, at.total, "Total Playing Time of the Current File", "LENGTH", at.clockCaptionTop);
    index = new LedNumber(parent);
    place(index, at.index, "Index of the Current File in the Playlist", "PR", at.counterCaptionTop);
    count = new LedNumber(parent);
    place(count, at.count, "Number of Files in the Playlist", "TR", at.counterCaptionTop);
    for (LedNumber* n : {index, count}) {
        n->setRange(0, 100);
        n->setEnabled(false);
    }
}

}  // namespace velmaro

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QWindow>
#include <cstring>

#include "platform/ui/display_tick.h"
#include "platform/ui/screen_writer.h"
#include "platform/widgets/led_clock.h"
#include "platform/widgets/led_font.h"
#include "platform/widgets/led_matrix.h"
#include "platform/widgets/led_number.h"
#include "platform/widgets/position_bar.h"
#include "platform/widgets/seven_segment.h"
#include "tests/support/ui/qt_app.h"

using namespace velmaro;

namespace {
[[maybe_unused]] const QApplication& g_qt = velmaro::testing::qtApp();

// The text a matrix shows, read back dot by dot and matched against the font.
std::string readMatrix(const LedMatrix& m) {
    std::string out;
    for (int cell = 0; cell < m.charCount(); ++cell) {
        char best = '?';
        for (int c = 32; c < 96; ++c) {
            bool same = true;
            for (int row = 0; row < kLedGlyphRows && same; ++row)
                for (int x = 0; x < kLedGlyphColumns && same; ++x)
                    same = m.dotLit(cell * kLedCellColumns + x, row) == bool((ledGlyph(char(c)).rows[row] >> (4 - x)) & 1);
            if (same) {
                best = char(c);
                break;
            }
        }
        out += best;
    }
    return out;
}

// What the window of a shown widget holds now, and what a whole paint of it
// gives: after partial repaints the two must be equal.
QImage onScreen(QWidget& w) {
    return w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}
QImage painted(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }
}  // namespace

TEST(LedFont, LowerCaseShowsAsCapitalsAndUnknownAsQuestionMark) {
    EXPECT_EQ(&ledGlyph('a'), &ledGlyph('A'));
    EXPECT_EQ(&ledGlyph('\x01'), &ledGlyph('?'));
    EXPECT_EQ(ledGlyph(' ').rows[3], 0);
    // A character is looked up whole: none of these is the letter its low
    // byte would be (a, E, A).
    for (char32_t c : {U'\u0161', U'\u0445', U'\u6241', U'\U0001F3B5', U'\u00e9'})
        EXPECT_EQ(&ledGlyph(c), &ledGlyph('?')) << uint32_t(c);
}

// A cell per character, whatever its length in UTF-16: letters beyond the
// font show as one "?" each.
TEST(LedMatrix, ShowsEachCharacterInOneCell) {
    struct Case {
        const char* text;  // UTF-8
        const char* shown;
    };
    const Case cases[] = {
        {"Night.mp3", "NIGHT.MP3"},
        {"Café", "CAF?"},
        {"Ünïcödé", "?N?C?D?"},
        {"Пісня.wav", "?????.WAV"},
        {"東京 1", "?? 1"},
        {"🎵 x 🎶", "? X ?"},  // emoji: two UTF-16 units
        {"a\uFFFD" "b", "A?B"},  // a replacement character
    };
    for (const Case& c : cases) {
        LedMatrix m;
        const QString text = QString::fromUtf8(c.text);
        m.setCharCount(int(std::strlen(c.shown)));
        m.setText(text);
        EXPECT_EQ(m.textLength(), int(std::strlen(c.shown))) << c.shown;
        EXPECT_EQ(readMatrix(m), c.shown);
        // Scrolling, the text and its gap of three cells come round again
        // after a column per cell.
        m.setScrolling(true);
        for (int i = 0; i < (m.textLength() + 3) * kLedCellColumns; ++i) m.stepScroll();
        EXPECT_EQ(m.scrollOffset(), 0) << c.shown;
        EXPECT_EQ(readMatrix(m), c.shown);
    }
}

TEST(LedMatrix, ShowsItsTextFromTheLeftAndScrollsOneColumnPerStep) {
    LedMatrix m;
    m.setCharCount(4);
    m.setText("NO FILE");
    EXPECT_EQ(readMatrix(m), "NO F");
    m.stepScroll();  // not scrolling: nothing moves
    EXPECT_EQ(m.scrollOffset(), 0);

    m.setScrolling(true);
    for (int i = 0; i < kLedCellColumns * 3; ++i) m.stepScroll();
    EXPECT_EQ(readMatrix(m), "FILE");
    // The text wraps round after itself and a gap of three blank cells.
    for (int i = 0; i < kLedCellColumns * 7; ++i) m.stepScroll();
    EXPECT_EQ(m.scrollOffset(), 0);
}

// Steps that move only blank cells through the window (an empty tag, the
// gap) change nothing on screen and paint nothing.
// Counts the times its face is taken to the window.
struct CountingMatrix : LedMatrix {
    int paints = 0;
    const QImage& ScreenFace(const QRect& part) override {
        ++paints;
        return LedMatrix::ScreenFace(part);
    }
};

TEST(LedMatrix, StepsThroughBlankCellsPaintNothing) {
    CountingMatrix m;
    m.setCharCount(4);
    m.resize(m.sizeHint());
    m.setText(QString("AB") + QString(6, QChar(' ')));  // 8 cells and 3 of gap: 66 columns
    m.setScrolling(true);
    m.show();
    QApplication::processEvents();
    ASSERT_TRUE(TScreenWriter::WritesDirectly(m));
    m.paints = 0;
    auto step = [&] {
        m.stepScroll();
        QApplication::processEvents();
    };
    for (int i = 0; i < 11; ++i) {  // B leaves the window: every step shows
        m.paints = 0;
        step();
        EXPECT_GT(m.paints, 0) << i;
    }
    EXPECT_EQ(onScreen(m), painted(m));
    m.paints = 0;
    for (int i = 0; i < 32; ++i) step();  // blanks only, until A comes round again
    EXPECT_EQ(m.paints, 0);
    EXPECT_EQ(readMatrix(m), "    ");
    step();
    EXPECT_GT(m.paints, 0);
    EXPECT_EQ(onScreen(m), painted(m));
}

// A step paints and sends on only the dot columns it changed: here the ones
// round a lone "I" (and its next round coming in at the right), a few of the
// matrix's 23; the window still shows what a whole paint shows.
TEST(LedMatrix, AStepSendsOnlyTheColumnsItChanged) {
    LedMatrix m;
    m.setCharCount(4);
    m.resize(m.sizeHint());
    m.setText("I");
    m.setScrolling(true);
    m.show();
    QApplication::processEvents();
    ASSERT_TRUE(TScreenWriter::WritesDirectly(m));
    int most = 0;  // pixels written by one step
    TScreenWriter::SetWatchForTests({{}, [&](const QWidget&, const QRegion& parts) {
                                         int area = 0;
                                         for (const QRect& r : parts) area += r.width() * r.height();
                                         most = std::max(most, area);
                                     }});
    for (int i = 0; i < 6; ++i) {
        m.stepScroll();
        QApplication::processEvents();
        ASSERT_EQ(onScreen(m), painted(m)) << i;
    }
    TScreenWriter::SetWatchForTests({});
    EXPECT_GT(most, 0);
    EXPECT_LT(most, m.width() * m.height() / 3);
}

// A step copies the boxes of the dots it changed from the frames drawn lit
// and unlit; the face must equal a matrix that paints every change, at the
// sizes the windows use (square dots, round ones from 3 pixels on, a pitch
// that is not a whole number of pixels), and a matrix whose dots would share
// pixels paints instead.
TEST(LedMatrix, CopiedDotsShowWhatPaintedDotsShow) {
    struct Case {
        int chars, width, height;
        bool boxes;
    };
    const Case cases[] = {
        {12, 232, 26, true},   // the main window's
        {20, 232, 26, true},   // the CD window's: under 2 pixels a dot
        {4, 0, 0, true},       // its size hint
        {12, 480, 50, true},   // round dots
        {7, 301, 37, true},    // round dots, an odd pitch
        {20, 100, 20, false},  // squeezed: dots share pixels
    };
    for (const Case& c : cases) {
        LedMatrix copied, painted;
        painted.setPaintedForTests(true);
        for (LedMatrix* m : {&copied, &painted}) {
            m->setCharCount(c.chars);
            m->resize(c.width > 0 ? QSize(c.width, c.height) : m->sizeHint());
            m->setColors(QColor(0, 60, 40), QColor(40, 255, 160), QColor(8, 8, 8));
            m->setBevelColor(QColor(90, 90, 90));
            m->setText("VELMARO 1.0 - WAVE, MPEG: 44.1 KHZ");
            m->setScrolling(true);
            m->show();
        }
        QApplication::processEvents();
        const QString at = QString("%1 chars %2x%3").arg(c.chars).arg(copied.width()).arg(copied.height());
        EXPECT_EQ(copied.copiesBoxes(), c.boxes) << at.toStdString();
        for (int i = 0; i < 40; ++i) {
            copied.stepScroll();
            painted.stepScroll();
            QApplication::processEvents();
            if (i % 3 == 0 || i == 39) {
                ASSERT_EQ(::painted(copied), ::painted(painted)) << at.toStdString() << " step " << i;
                ASSERT_EQ(onScreen(copied), ::painted(painted)) << at.toStdString() << " step " << i;
            }
        }
    }
}

// Scrolling a text with nothing lit would wake the player for steps that
// change nothing: the timer runs only while a lit dot can move.
TEST(LedMatrix, TheScrollTimerRunsOnlyForATextWithALitDot) {
    LedMatrix m;
    m.setScrolling(true);
    EXPECT_FALSE(m.scrollTimerRunning());  // no text
    m.setText("   ");
    EXPECT_FALSE(m.scrollTimerRunning());
    m.setText("A");
    EXPECT_TRUE(m.scrollTimerRunning());
    m.setText("");
    EXPECT_FALSE(m.scrollTimerRunning());
    m.setText("B");
    m.setScrolling(false);
    EXPECT_FALSE(m.scrollTimerRunning());
}

// Every dot of a matrix, row by row.
std::string dots(const LedMatrix& m) {
    std::string out;
    for (int row = 0; row < kLedGlyphRows; ++row)
        for (int col = 0; col < m.charCount() * kLedCellColumns - 1; ++col) out += m.dotLit(col, row) ? '#' : '.';
    return out;
}

// While the window shows only blank cells, the steps that bring in more
// blank columns are taken at once and the timer sleeps over them; at every
// beat the matrix shows what one stepped every interval by hand shows.
TEST(LedMatrix, ABlankStretchIsSleptOverYetEveryBeatShowsTheSame) {
    using namespace std::chrono_literals;
    TDisplayTick::Clock::time_point now{};
    TDisplayTick::SetClockForTests([&] { return now; });
    TDisplayTick::SetRunning(true, 30);
    LedMatrix m, byHand;
    for (LedMatrix* x : {&m, &byHand}) {
        x->setCharCount(2);
        x->setText("A     ");  // 6 cells and 3 of gap: 54 columns, 5 of them lit
        x->setScrolling(true);
    }
    byHand.setScrollStep(1000000);  // its timer never comes: the test steps it
    m.show();  // a hidden matrix takes no steps
    int jumps = 0;
    for (int beat = 1; beat <= 400; ++beat) {  // 80 steps of 150 ms, past one round
        now += 30ms;
        const int before = m.scrollOffset();
        TDisplayTick::Beat();
        if (beat % 5 == 0) byHand.stepScroll();
        if (m.scrollOffset() != before && m.scrollOffset() != (before + 1) % 54) ++jumps;
        ASSERT_EQ(dots(m), dots(byHand)) << "beat " << beat;
    }
    EXPECT_EQ(jumps, 2);  // once the A has left, each round
    TDisplayTick::SetRunning(false, 0);
    TDisplayTick::SetClockForTests(nullptr);
}

// A hidden matrix neither wakes the program nor steps on the beats; shown
// again, it shows what one that kept stepping shows, and goes on in step
// with it. Never shown, it rests from the start.
TEST(LedMatrix, HiddenItRestsAndShownItCatchesUp) {
    using namespace std::chrono_literals;
    TDisplayTick::Clock::time_point now{};
    TDisplayTick::SetClockForTests([&] { return now; });
    LedMatrix m, byHand;
    for (LedMatrix* x : {&m, &byHand}) {
        x->setCharCount(3);
        x->setText("VELMARO PLAYS");  // the gap at its end is slept over
        x->setScrolling(true);
    }
    byHand.setScrollStep(1000000);
    auto* scrollTimer = m.findChild<TTickedTimer*>("ScrollTimer");
    ASSERT_NE(scrollTimer, nullptr);
    TTickedTimer& timer = *scrollTimer;
    EXPECT_TRUE(timer.resting());  // never shown yet
    m.show();
    int steps = 0;
    // Without the display tick the matrix wakes on its own; with it, it steps
    // on the beats. Hidden for a stretch in each.
    for (const bool beats : {false, true}) {
        TDisplayTick::SetRunning(beats, 30);
        for (int ms = 30; ms <= 6000; ms += 30) {
            now += 30ms;
            const bool hidden = ms > 1000 && ms <= 4000;
            if (hidden && m.isVisible()) m.hide();
            if (!hidden && !m.isVisible()) m.show();
            EXPECT_EQ(timer.waitsOnItsOwn(), !beats && !hidden) << ms;
            const int before = m.scrollOffset();
            if (beats)
                TDisplayTick::Beat();
            else if (timer.waitsOnItsOwn() && timer.due() <= now)
                timer.wakeNowForTests();
            for (; steps < (now - TDisplayTick::Clock::time_point{}) / 150ms; ++steps) byHand.stepScroll();
            if (hidden) {
                EXPECT_EQ(m.scrollOffset(), before) << ms;
            } else {
                ASSERT_EQ(dots(m), dots(byHand)) << (beats ? "beats " : "own ") << ms;
            }
        }
    }
    TDisplayTick::SetRunning(false, 0);
    TDisplayTick::SetClockForTests(nullptr);
}

TEST(LedNumber, ClampsToItsRangeAndDarkensLeadingZerosWhenBlanking) {
    LedNumber n;
    n.setDigits(3);
    n.setRange(0, 320);
    n.setZeroBlank(true);
    n.setValue(44);
    EXPECT_EQ(n.digitAt(0), -1);
    EXPECT_EQ(n.digitAt(1), 4);
    EXPECT_EQ(n.digitAt(2), 4);
    n.setValue(999);
    EXPECT_EQ(n.value(), 320);
    n.setValue(0);
    EXPECT_EQ(n.digitAt(2), 0);
    EXPECT_EQ(n.digitAt(1), -1);
}

TEST(LedNumber, ShowsLeadingZerosWithoutBlankingAndGoesDarkWhenDisabled) {
    LedNumber n;
    n.setValue(7);
    EXPECT_EQ(n.digitAt(0), 0);
    EXPECT_EQ(n.digitAt(1), 7);
    n.setEnabled(false);
    EXPECT_EQ(n.digitAt(0), -1);
    EXPECT_EQ(n.digitAt(1), -1);
}

TEST(SevenSegment, DigitMasks) {
    EXPECT_EQ(sevenSegmentMask(8), 0x7F);
    EXPECT_EQ(sevenSegmentMask(1), 0x06);
    EXPECT_EQ(sevenSegmentMask(-1), 0);
}

TEST(PositionBar, MapsTheMouseToPositionsWithinItsRange) {
    PositionBar bar;
    bar.resize(110, 14);  // a span of 100 pixels for a thumb of 10
    bar.setMax(1000);
    EXPECT_EQ(bar.positionAt(5), 0);
    EXPECT_EQ(bar.positionAt(55), 500);
    EXPECT_EQ(bar.positionAt(500), 1000);
    bar.setPosition(5000);
    EXPECT_EQ(bar.position(), 1000);
    bar.setMax(0);
    EXPECT_EQ(bar.position(), 0);
}

// Playback repaints only the strip the thumb left and the one it entered; the
// window must then look as if the whole bar were drawn afresh.
TEST(PositionBar, ThumbMovesRepaintOnlyWhatChangedAndLeaveNoTrail) {
    PositionBar bar;
    bar.resize(210, 14);
    bar.setMax(1000);
    bar.show();
    QApplication::processEvents();
    for (int pos : {0, 3, 250, 251, 600, 1000, 0, 999}) {
        bar.setPosition(pos);
        QApplication::processEvents();
        EXPECT_EQ(onScreen(bar), painted(bar)) << "at " << pos;
    }
    // The faces are drawn again for a new colour and when disabled.
    bar.setTrackColor(QColor(255, 0, 0));
    bar.setEnabled(false);
    QApplication::processEvents();
    EXPECT_EQ(onScreen(bar), painted(bar));
}

// A clock of c's size, colours and time, painted afresh with its colon as c's.
QImage paintedAfresh(const LedClock& c, QTime t, const QColor& high, const QColor& low) {
    LedClock fresh;
    fresh.resize(c.size());
    fresh.setColors(high, low, Qt::black);
    fresh.setTimeSource([t] { return t; });
    fresh.setMode(LedClock::Mode::Running);
    if (fresh.colonLit() != c.colonLit()) fresh.tick();
    return painted(fresh);
}

// A blink copies the colon alone, lit or dark as drawn for the digits shown;
// a new minute repaints the digits. Either way the window shows what a clock
// painted afresh shows, also after the colours change.
TEST(LedClock, BlinksAndNewMinutesLeaveTheWindowAsAWholePaintWould) {
    LedClock clock;
    clock.resize(clock.sizeHint());
    QTime now(14, 23);
    clock.setTimeSource([&] { return now; });
    clock.setMode(LedClock::Mode::Running);
    clock.show();
    QApplication::processEvents();
    ASSERT_TRUE(TScreenWriter::WritesDirectly(clock));
    const QImage lit = painted(clock);
    QColor high(0, 255, 255), low(0, 40, 40);
    const QTime times[] = {QTime(14, 23), QTime(14, 23), QTime(14, 23), QTime(14, 24),
                           QTime(14, 24), QTime(14, 24), QTime(15, 0),  QTime(15, 0)};
    for (const QTime& t : times) {
        if (&t == &times[2]) {
            // New colours, then a blink.
            high = QColor(255, 128, 0);
            low = QColor(60, 30, 0);
            clock.setColors(high, low, Qt::black);
        }
        now = t;
        clock.tick();
        QApplication::processEvents();
        EXPECT_EQ(onScreen(clock), paintedAfresh(clock, t, high, low))
            << t.toString().toStdString() << (clock.colonLit() ? " lit" : " dark");
        EXPECT_EQ(painted(clock), onScreen(clock));
    }
    EXPECT_NE(lit, painted(clock));
}

// The elapsed clocks get a new second every second: the digits that changed
// are painted again, and the window shows what a whole paint would.
TEST(LedClock, NewSecondsRepaintTheDigitsThatChanged) {
    LedClock clock;
    clock.resize(clock.sizeHint());
    clock.show();
    QApplication::processEvents();
    for (auto [h, m] : {std::pair{0, 1}, {0, 9}, {0, 10}, {0, 59}, {1, 0}, {10, 0}, {9, 58}, {-3, 7}, {123, 45}}) {
        clock.setHours(h);
        clock.setMinutes(m);
        QApplication::processEvents();
        LedClock fresh;
        fresh.resize(clock.size());
        fresh.setHours(h);
        fresh.setMinutes(m);
        EXPECT_EQ(onScreen(clock), painted(fresh)) << h << ":" << m;
    }
}

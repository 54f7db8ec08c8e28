/*
 * Checks the equalizer curve of 120 points, first as text and files, then as something the user
 * bends by dragging a band. The file tests pin a fixed-width number format, a reader that takes
 * looser forms but refuses the whole file for one bad value, and a load that leaves the caller's
 * curve alone on failure. The drag tests drive the model in its required order: StartDrag saves
 * the curve and the row, DragTo bends the saved curve, and EndDrag makes later moves do nothing.
 * Bands count from 0, and band b sits at index 10 * b + 4.
 */
#include "app/core/eq_curve.h"

#include <clocale>
#include <cmath>
#include <locale>

#include "tests/support/temp_xdg.h"

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

// count lines of "0", with values put at given 1-based lines.
std::string curveText(int count, std::initializer_list<std::pair<int, const char*>> at = {},
                      const char* end = "\r\n") {
    std::string s;
    for (int i = 1; i <= count; ++i) {
        const char* v = "0";
        for (const auto& [line, text] : at)
            if (line == i) v = text;
        s += std::string(v) + end;
    }
    return s;
}

// Rises from -110 to 110 in 119 equal steps, so it spans the whole allowed range. Most values have
// no short decimal form, which makes them a fair test of rounding in files.
TEqCurve ramp() {
    TEqCurve c{};
    for (int i = 0; i < kEqCurvePoints; ++i) c[size_t(i)] = -110.0 + i * (220.0 / 119.0);
    return c;
}

}  // namespace

TEST(EqCurveFile, WritesEachValueInTwentyThreeCharactersWithAFourDigitExponent) {
    // The width is one sign column, a digit, the point, 14 decimals, "E", the exponent's sign and
    // four digits: 23 in all. A value that is not negative has a blank in the sign column, and
    // negative zero is written like zero.
    const struct {
        double v;
        const char* text;
    } cases[] = {
        {100, " 1.00000000000000E+0002"},
        {-110, "-1.10000000000000E+0002"},
        {0, " 0.00000000000000E+0000"},
        {-0.0, " 0.00000000000000E+0000"},
        {0.25, " 2.50000000000000E-0001"},
        {48.484848484848484, " 4.84848484848485E+0001"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatEqValue(c.v), c.text) << c.v;

    TEqCurve curve{};
    curve[0] = 100;
    curve[119] = -110;
    const std::string text = FormatEqCurve(curve);
    // Each line is 23 characters plus CR LF, so line n starts at byte (n - 1) * 25 and the last
    // one at 2975.
    ASSERT_EQ(text.size(), 120u * 25u);
    EXPECT_EQ(text.substr(0, 25), " 1.00000000000000E+0002\r\n");
    EXPECT_EQ(text.substr(25, 25), " 0.00000000000000E+0000\r\n");
    EXPECT_EQ(text.substr(119 * 25), "-1.10000000000000E+0002\r\n");
}

TEST(EqCurveFile, ReadsTheFormsTheReaderAllows) {
    // Blank lines do not use up a point: in the fourth case 3.5 is the first value found and
    // becomes point 1. Points without a line read 0, down to a flat curve for an empty file.
    const struct {
        const char* what;
        std::string text;
        int point;  // 1-based
        double value;
    } cases[] = {
        {"120 CRLF lines", curveText(120, {{1, "100"}, {120, "-110"}}), 120, -110},
        {"119 lines: the last reads 0", curveText(119, {{119, "7"}}), 119, 7},
        {"LF only", curveText(120, {{60, "12.5"}}, "\n"), 60, 12.5},
        {"blanks and empty lines before a value", "\r\n  \r\n   3.5\r\n" + curveText(119), 1, 3.5},
        {"the rest of a line is skipped", "1 2 3\r\n4\r\n", 2, 4},
        {"written form", " 1.10000000000000E+0002\r\n", 1, 110},
        {"a plus sign", "+5\r\n", 1, 5},
        {"empty file: a flat curve", "", 50, 0},
    };
    for (const auto& c : cases) {
        const auto curve = ParseEqCurve(c.text);
        ASSERT_TRUE(curve) << c.what;
        EXPECT_DOUBLE_EQ((*curve)[size_t(c.point - 1)], c.value) << c.what;
    }
}

TEST(EqCurveFile, RefusesAWholeFileForOneBadValue) {
    // The limits themselves, 110 and -110, are accepted in the test above, so these rows show that
    // the range ends right there. 1e400 is well formed but too large for a double.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"110.5 on line 37", curveText(120, {{37, "110.5"}})},
        {"-110.01", curveText(120, {{2, "-110.01"}})},
        {"not a number", curveText(120, {{5, "abc"}})},
        {"a number with a tail", curveText(120, {{5, "5x"}})},
        {"a decimal comma", curveText(120, {{5, "5,5"}})},
        {"1e400", curveText(120, {{9, "1e400"}})},
        {"nan", curveText(120, {{9, "nan"}})},
        {"inf", curveText(120, {{9, "-inf"}})},
        {"a lone sign", curveText(120, {{9, "-"}})},
    };
    for (const auto& c : cases) EXPECT_FALSE(ParseEqCurve(c.text)) << c.what;
}

TEST(EqCurveFile, NumbersIgnoreTheLocale) {
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    // The locale object takes over the facet and deletes it, so the new needs no matching delete.
    const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new Comma));
    const char* cSaved = std::setlocale(LC_NUMERIC, nullptr);
    // A later setlocale call may overwrite the returned string, so it is copied before the locale
    // changes.
    const std::string cBefore = cSaved ? cSaved : "C";
    const bool commaC = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    EXPECT_EQ(FormatEqValue(12.5), " 1.25000000000000E+0001");
    const auto curve = ParseEqCurve("12.5\r\n");
    // Both locales belong to the whole process and are put back before ASSERT_TRUE, which leaves
    // the function when it fails and would carry the comma into later tests.
    std::setlocale(LC_NUMERIC, cBefore.c_str());
    std::locale::global(saved);
    ASSERT_TRUE(curve);
    EXPECT_EQ((*curve)[0], 12.5);
    if (!commaC) SUCCEED() << "no comma C locale installed: the stream locale alone was changed";
}

class EqCurveFiles : public velmaro::testing::TempStoreTest {};

TEST_F(EqCurveFiles, RoundTripKeepsEveryValueExactly) {
    const TEqCurve written = ramp();
    ASSERT_TRUE(SaveEqCurve(path("a.eq"), written).ok);
    TEqCurve read{};
    ASSERT_TRUE(LoadEqCurve(path("a.eq"), read).ok);
    // Fifteen significant digits round a value near 110 by at most 5e-13, which is inside this
    // tolerance.
    for (int i = 0; i < kEqCurvePoints; ++i) EXPECT_NEAR(read[size_t(i)], written[size_t(i)], 1e-12) << i;
    // Writing the loaded curve again gives the same bytes, so repeated saving does not drift.
    EXPECT_EQ(FormatEqCurve(read), readFile(path("a.eq")));
}

TEST_F(EqCurveFiles, AFailedLoadOrSaveChangesNothingAndSaysWhy) {
    TEqCurve curve = ramp();
    const TEqCurve before = curve;
    writeFile(path("bad.eq"), curveText(120, {{1, "50"}, {37, "110.5"}}));
    for (const fs::path& p : {path("bad.eq"), path("missing.eq"), root_}) {
        const TEqFileResult r = LoadEqCurve(p, curve);
        EXPECT_FALSE(r.ok) << p;
        EXPECT_NE(r.error.find(p.string()), std::string::npos) << r.error;
        EXPECT_EQ(curve, before) << p;
    }

    const TEqFileResult r = SaveEqCurve(path("no/such/folder/x.eq"), curve);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("x.eq"), std::string::npos);
}

TEST(EqCurveDrag, BendsTheCurveAroundTheDraggedBand) {
    // Band 3 sits on point 35; its neighbours on 25 and 45.
    TEqCurveModel m;
    m.StartDrag(3, 50);
    ASSERT_TRUE(m.DragTo(30));
    // Twenty rows up at 240/99 units a row is about 48.48 units. The gain is the point divided by
    // 5.5, here 8.81 dB.
    const double amount = 20 * 240.0 / 99.0;
    EXPECT_NEAR(m.EqCurve[34], amount, 1e-9);
    EXPECT_NEAR(m.EqCurve[34], 48.48, 0.005);
    EXPECT_NEAR(EqBandGain(m.EqCurve, 3), 8.81, 0.01);
    // The bend is a bell with sigma 6: ten points away it is exp(-0.5 * (10/6)^2), about 0.249,
    // and 0.249 * 48.48 gives 12.09.
    EXPECT_NEAR(m.EqCurve[24], 12.09, 0.005);
    EXPECT_NEAR(m.EqCurve[44], 12.09, 0.005);
    EXPECT_NEAR(m.EqCurve[119], amount * std::exp(-0.5 * (85.0 / 6) * (85.0 / 6)), 1e-12);

    // Moving down below the start lowers it.
    m.DragTo(60);
    EXPECT_NEAR(m.EqCurve[34], -10 * 240.0 / 99.0, 1e-9);
}

TEST(EqCurveDrag, ClampsAtTheLimitsAndKeepsTheAmountOutsideTheRows) {
    const struct {
        const char* what;
        int startY, firstY, thenY;
        double start;     // the band point before the drag
        // Rows 3 to 90 count, and others leave the last amount standing. From row 50 to 90 is -40
        // rows, about -96.97 units. From 90 to 5 would be 206 units and is cut to 110.
        double expected;  // the band point after firstY, then thenY
    } cases[] = {
        {"far up stops at 110", 90, 5, 5, 0, 110},
        {"far down stops at -110", 5, 90, 90, 0, -110},
        {"a point at the limit stays there", 50, 40, 40, 110, 110},
        {"row 2 keeps the last amount", 50, 30, 2, 0, 20 * 240.0 / 99},
        {"row 91 keeps the last amount", 50, 60, 91, 0, -10 * 240.0 / 99},
        {"row 90 still counts", 50, 60, 90, 0, -40 * 240.0 / 99},
        {"row 3 still counts", 20, 30, 3, 0, 17 * 240.0 / 99},
    };
    for (const auto& c : cases) {
        TEqCurveModel m;
        m.EqCurve[54] = c.start;  // band 5's point
        m.StartDrag(5, c.startY);
        m.DragTo(c.firstY);
        m.DragTo(c.thenY);
        EXPECT_NEAR(m.EqCurve[54], c.expected, 1e-9) << c.what;
        for (double v : m.EqCurve) EXPECT_LE(std::fabs(v), 110.0) << c.what;
    }
}

TEST(EqCurveDrag, ReturningToTheStartRowRestoresTheSavedCurveExactly) {
    TEqCurveModel m;
    m.EqCurve = ramp();
    // The dragged point starts close to the limit, so row 10 clips it. The clipped part must not
    // be lost when the drag comes back, hence the need to bend the saved curve each time.
    m.EqCurve[64] = 109.0;
    const TEqCurve before = m.EqCurve;
    m.StartDrag(6, 40);
    m.DragTo(10);
    m.DragTo(80);
    m.DragTo(40);
    EXPECT_EQ(m.EqCurve, before);
    m.EndDrag();
    EXPECT_FALSE(m.DragTo(10));
    EXPECT_EQ(m.EqCurve, before);
}

TEST(EqCurveDrag, ResetFlattensTheChartPointsOnly) {
    TEqCurveModel m;
    m.EqCurve = ramp();
    const TEqCurve before = m.EqCurve;
    // A scale of 0 would make a drag do nothing; setting it here shows that Reset restores the
    // scale as well as the points.
    m.DragScale = 0;
    m.Reset();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(m.EqCurve[size_t(i)], 0.0);
    for (int i = 100; i < 120; ++i) EXPECT_EQ(m.EqCurve[size_t(i)], before[size_t(i)]);
    EXPECT_DOUBLE_EQ(m.DragScale, 240.0 / 99.0);
    EXPECT_EQ(m.DragSigma, 6.0);
}

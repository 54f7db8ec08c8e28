/*
 * Checks which labels a level scale paints, where they stand and in what colour, and how a tick
 * strip shares the space with them. Each test sets up a scale from the fixture, calls Picture()
 * directly or through Texts(), and then reads PaintedLabels(). Pixel positions are compared
 * exactly where they follow from the size, while text widths and heights are measured with the
 * scale's own font.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>

#include "analysis/displays/level_scale.h"
#include "display_test_util.h"

using namespace velmaro;
using namespace velmaro::displaytest;

namespace {

struct ScaleFixture : ::testing::Test {
    ScaleFixture() { App(); }
    std::unique_ptr<TMMLevelScale> MakeScale(int w, int h) {
        auto s = std::make_unique<TMMLevelScale>();
        s->SetBounds(0, 0, w, h);
        // Nine ticks over 24 dB put the label positions 3 dB apart, which is where the -3, -6 and
        // -9 of the tests come from.
        s->SetScaleTicks(9);
        s->SetSensitivy(-24);
        return s;
    }
    static std::vector<std::string> Texts(TMMLevelScale& s) {
        s.Picture();
        std::vector<std::string> out;
        for (const auto& l : s.PaintedLabels()) out.push_back(l.text);
        return out;
    }
    static int TextWidth(TMMLevelScale& s, const char* text) {
        return QFontMetrics(s.Font()).horizontalAdvance(text);
    }
};

}  // namespace

TEST_F(ScaleFixture, HorizontalLabelsEndAtTheirPositionsAndTheStartLabelIsDropped) {
    auto s = MakeScale(151, 13);
    ASSERT_LE(8 * TextWidth(*s, "-24"), 151) << "font too wide for one label per position";
    EXPECT_EQ(Texts(*s), (std::vector<std::string>{"0", "-3", "-6", "-9", "-12", "-15", "-18", "-21"}));
    // The ends are 150 * k / 8, rounded, for k from 8 down to 1: 131.25 gives 131 and 112.5 gives
    // 113. For k = 0 the label would have to end at x = 0, so it is missing.
    const int ends[] = {150, 131, 113, 94, 75, 56, 38, 19};
    for (size_t i = 0; i < s->PaintedLabels().size(); ++i) {
        const auto& l = s->PaintedLabels()[i];
        EXPECT_EQ(l.x + l.width, ends[i]) << l.text;
    }
}

TEST_F(ScaleFixture, LabelsTakeTheColourOfTheirZone) {
    auto s = MakeScale(151, 13);
    s->SetPoint1(60);
    s->SetPoint2(85);
    s->SetColor(0, clLime);
    s->SetColor(1, clYellow);
    s->SetColor(2, clRed);
    s->Picture();
    std::vector<TColor> colors;
    for (const auto& l : s->PaintedLabels()) colors.push_back(l.color);
    // The labels stand at 100, 87.5, 75, 62.5, 50 percent and below, so two lie above the 85
    // percent point and two between 60 and 85.
    EXPECT_EQ(colors, (std::vector<TColor>{clRed, clRed, clYellow, clYellow, clLime, clLime, clLime, clLime}));
}

TEST_F(ScaleFixture, VerticalScalesRunFromZeroAtTheTopDownwards) {
    auto s = MakeScale(13, 108);
    s->SetKind(lkVertical);
    const auto texts = Texts(*s);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts.front(), "0");
    const auto& labels = s->PaintedLabels();
    EXPECT_EQ(labels.front().y, 0);
    for (size_t i = 1; i < labels.size(); ++i) EXPECT_GT(labels[i].y, labels[i - 1].y);
    const int h = QFontMetrics(s->Font()).height();
    for (const auto& l : labels) EXPECT_LE(l.y + h, 108) << l.text;
    // The bottom label (-24) starts at y = 107 and cannot fit.
    EXPECT_NE(texts.back(), "-24");
}

TEST_F(ScaleFixture, ANarrowScaleThinsItsLabelsButKeepsTheZeroEnd) {
    auto wide = MakeScale(400, 13);
    const int wS = TextWidth(*wide, "-24");
    // Neighbouring positions are an eighth of the width apart, and the step is the smallest that
    // leaves room for "-24". At 4 * wS - 1 two positions span a little less than wS, so a label is
    // expected at each third one.
    const struct {
        int width;
        int step;
    } cases[] = {{8 * wS, 1}, {8 * wS - 1, 2}, {4 * wS - 1, 3}, {2 * wS - 1, 5}};
    for (const auto& c : cases) {
        auto s = MakeScale(c.width, 13);
        const auto texts = Texts(*s);
        ASSERT_FALSE(texts.empty()) << c.width;
        EXPECT_EQ(texts.front(), "0") << c.width;
        if (texts.size() > 1) {
            EXPECT_EQ(texts[1], std::to_string(-3 * c.step)) << c.width;
        }
    }
}

TEST_F(ScaleFixture, TwoTicksAtLeastAndLinearLabelsShowEqualAmplitudeSteps) {
    auto s = MakeScale(400, 13);
    s->SetScaleTicks(1);
    EXPECT_EQ(s->ScaleTicks(), 2);
    // Only the two ends can carry labels, and the start label ends before x = 0.
    EXPECT_EQ(Texts(*s), (std::vector<std::string>{"0"}));
    s->SetScaleTicks(9);
    s->SetSensitivy(-35);
    // On the linear scale -35 dB is 0.0178 of full scale, so the middle label stands for 0.509 of
    // it, or -5.9 dB, shown as -6.
    s->SetLogAmp(false);
    const auto texts = Texts(*s);
    ASSERT_EQ(texts.size(), 8u);  // -35 at the start does not fit
    EXPECT_EQ(texts.front(), "0");
    EXPECT_EQ(texts[4], "-6");    // halfway between the -35 dB amplitude and full scale
    EXPECT_EQ(texts.back(), "-17");  // one eighth of the way up in amplitude
}

TEST_F(ScaleFixture, SymmetricScalesMirrorTheirLabelsAroundTheMiddle) {
    auto s = MakeScale(401, 13);
    s->SetDirection(dirSymetric);
    s->Picture();
    const auto& labels = s->PaintedLabels();
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.front().text, "0");
    EXPECT_NEAR(labels.front().x + labels.front().width / 2, 200, 1);  // 0 dB in the middle
    // After the 0 come pairs of a minus label and its plus label. Their middles lie equally far
    // from x = 200 and so add up to 400; a last label without a partner is left out.
    for (size_t i = 1; i + 1 < labels.size(); i += 2) {
        const auto& minus = labels[i];
        const auto& plus = labels[i + 1];
        EXPECT_EQ(plus.text, "+" + minus.text.substr(1));
        EXPECT_NEAR((minus.x + minus.width / 2) + (plus.x + minus.width / 2), 400, 1) << minus.text;
    }
}

TEST_F(ScaleFixture, TickStripsTakeTheirExtentFromTheLabelArea) {
    auto s = MakeScale(151, 20);
    s->Scale().SetVisible(true);
    s->Scale().SetTickCount(9);
    s->SetScalePos(spAboveOrLeft);
    s->SetColor(0, clLime);
    const int e = s->Scale().GetExtent();
    s->Picture();
    int lit = 0;
    for (int x = 0; x < 151; ++x)
        if (s->PicturePixel(x, 0) == clLime) ++lit;
    // Ticks 1..4 of the first zone along the top edge (tick 0 stands left of x = 0).
    EXPECT_EQ(lit, 4);
    const int h = QFontMetrics(s->Font()).height();
    // The labels are centred in the height left under the strip: with an extent of 4 and a font
    // height of 10 they would start at 4 + 6 / 2 = 7.
    EXPECT_EQ(s->PaintedLabels().front().y, e + (20 - e - h) / 2);
}

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/pixel_runs.h"

using namespace velmaro;

namespace {

// Marks the 'x' of each row, then the region's rectangles as "x,y,w,h".
std::vector<std::string> RunsOf(const std::vector<std::string>& rows, int gap) {
    TPixelRuns runs;
    runs.Reset(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), gap);
    for (int y = 0; y < static_cast<int>(rows.size()); ++y)
        for (int x = 0; x < static_cast<int>(rows[y].size()); ++x)
            if (rows[y][x] == 'x') runs.Mark(x, y);
    std::vector<std::string> out;
    for (const QRect& r : runs.Region())
        out.push_back(std::to_string(r.x()) + "," + std::to_string(r.y()) + "," + std::to_string(r.width()) + "," +
                      std::to_string(r.height()));
    return out;
}

}  // namespace

TEST(PixelRuns, RunsCloserThanTheGapAreJoinedAndRowsWithTheSameRunsMerge) {
    struct Case {
        std::vector<std::string> rows;
        int gap;
        std::vector<std::string> rects;
    };
    const std::vector<Case> cases = {
        {{"..........", "..........", ".........."}, 4, {}},
        {{"x.........", ".........x"}, 4, {"0,0,1,1", "9,1,1,1"}},
        // three blanks are fewer than four: one run; four are not
        {{"xx...xx..x"}, 4, {"0,0,10,1"}},
        {{"xx....xx.."}, 4, {"0,0,2,1", "6,0,2,1"}},
        {{"xx....xx.."}, 5, {"0,0,8,1"}},
        // a run that ends the row, and one that starts it
        {{"x........x"}, 1, {"0,0,1,1", "9,0,1,1"}},
        // rows alike become one band
        {{"..xxx.....", "..xxx.....", "......x..."}, 2, {"2,0,3,2", "6,2,1,1"}},
    };
    for (const Case& c : cases) EXPECT_EQ(RunsOf(c.rows, c.gap), c.rects) << c.rows[0] << " gap " << c.gap;
}

// Marks that come right to left, or into the middle of a row, join as those
// that come left to right do.
TEST(PixelRuns, MarksInAnyOrderJoinTheSame) {
    TPixelRuns runs;
    for (int gap : {2, 3}) {
        runs.Reset(10, 1, gap);
        for (int x : {6, 0, 3}) runs.Mark(x, 0);
        const QRegion expected =
            gap == 2 ? QRegion(QRect(0, 0, 1, 1)) + QRect(3, 0, 1, 1) + QRect(6, 0, 1, 1) : QRegion(QRect(0, 0, 7, 1));
        EXPECT_EQ(runs.Region(), expected) << gap;
    }
    runs.Reset(10, 1, 2);
    runs.MarkSpan(8, 9, 0);
    runs.MarkSpan(0, 1, 0);
    runs.MarkSpan(2, 7, 0);  // bridges both
    EXPECT_EQ(runs.Region(), QRegion(QRect(0, 0, 10, 1)));
}

TEST(PixelRuns, MarksOutsideTheAreaAreDroppedAndAResetForgetsEveryMark) {
    TPixelRuns runs;
    runs.Reset(8, 4, 1);
    runs.Mark(-1, 0);
    runs.Mark(8, 1);
    runs.Mark(2, 4);
    EXPECT_TRUE(runs.Empty());
    runs.MarkSpan(-3, 20, 2);  // clipped to the row
    runs.Mark(5, 0);
    EXPECT_EQ(runs.LowestRow(), 2);
    EXPECT_EQ(runs.Region(), QRegion(QRect(5, 0, 1, 1)) + QRect(0, 2, 8, 1));
    runs.Reset(8, 4, 1);
    EXPECT_TRUE(runs.Empty());
    EXPECT_TRUE(runs.Region().isEmpty());
    runs.Mark(1, 3);
    EXPECT_EQ(runs.Region(), QRegion(QRect(1, 3, 1, 1)));
    runs.Reset(3, 2, 1);  // another size
    runs.Mark(2, 1);
    EXPECT_EQ(runs.Region(), QRegion(QRect(2, 1, 1, 1)));
}

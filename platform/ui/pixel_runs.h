#pragma once
// The pixels a drawing touched, row by row, as the region that covers them:
// a line drawn across a display changes a few pixels of many rows, and the
// box around them can be many times their area. Runs on one row closer than
// a gap are joined, since every rectangle is a request of its own on the way
// to the display server. Marks that come left to right along each row (a
// line drawn from left to right) cost the least.
#include <QRect>
#include <QRegion>
#include <vector>

namespace velmaro {

class TPixelRuns {
public:
    // Forgets every mark; the area is width x height pixels, and runs of a
    // row less than gap pixels apart are joined.
    void Reset(int width, int height, int gap);
    // Marks (x, y) or the pixels x0..x1 of row y; outside the area, nothing.
    void Mark(int x, int y) { MarkSpan(x, x, y); }
    void MarkSpan(int x0, int x1, int y);
    bool Empty() const { return lowest_ < 0; }
    // The lowest row with a mark, -1 when none.
    int LowestRow() const { return lowest_; }
    // The marked runs.
    QRegion Region() const;

private:
    struct Run {
        int first, last;
    };
    int width_ = 0;
    int height_ = 0;
    int gap_ = 1;
    int lowest_ = -1;
    int highest_ = -1;
    std::vector<std::vector<Run>> rows_;  // left to right, each row's runs
    mutable std::vector<QRect> rects_;    // Region's scratch
};

}  // namespace velmaro

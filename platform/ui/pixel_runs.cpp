#include "platform/ui/pixel_runs.h"

#include <algorithm>

namespace velmaro {

void TPixelRuns::Reset(int width, int height, int gap) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    gap_ = std::max(gap, 1);
    if (static_cast<int>(rows_.size()) != height_) rows_.resize(static_cast<std::size_t>(height_));
    if (lowest_ >= 0)
        for (int y = highest_; y <= std::min(lowest_, height_ - 1); ++y) rows_[static_cast<std::size_t>(y)].clear();
    lowest_ = highest_ = -1;
}

void TPixelRuns::MarkSpan(int x0, int x1, int y) {
    if (y < 0 || y >= height_) return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, width_ - 1);
    if (x0 > x1) return;
    std::vector<Run>& runs = rows_[static_cast<std::size_t>(y)];
    // Close enough to a run to join it: fewer than gap blanks between.
    const auto near = [&](const Run& r) { return x0 - r.last <= gap_ && r.first - x1 <= gap_; };
    if (runs.empty() || x0 - runs.back().last > gap_) {
        runs.push_back({x0, x1});  // right of every run: the usual case
    } else if (near(runs.back())) {
        Run& r = runs.back();
        r.first = std::min(r.first, x0);
        r.last = std::max(r.last, x1);
        // Grown to the left, it may now reach the runs before it.
        while (runs.size() > 1 && r.first - runs[runs.size() - 2].last <= gap_) {
            Run& before = runs[runs.size() - 2];
            before.first = std::min(before.first, r.first);
            before.last = std::max(before.last, r.last);
            runs.pop_back();
        }
    } else {
        // Further left: put it in its place and join what it reaches.
        auto at = std::lower_bound(runs.begin(), runs.end(), x0, [](const Run& r, int x) { return r.last < x; });
        at = runs.insert(at, {x0, x1});
        while (at != runs.begin() && at->first - std::prev(at)->last <= gap_) {
            std::prev(at)->first = std::min(std::prev(at)->first, at->first);
            std::prev(at)->last = std::max(std::prev(at)->last, at->last);
            at = std::prev(runs.erase(at));
        }
        while (std::next(at) != runs.end() && std::next(at)->first - at->last <= gap_) {
            at->first = std::min(at->first, std::next(at)->first);
            at->last = std::max(at->last, std::next(at)->last);
            runs.erase(std::next(at));
        }
    }
    if (lowest_ < 0) {
        lowest_ = highest_ = y;
    } else {
        lowest_ = std::max(lowest_, y);
        highest_ = std::min(highest_, y);
    }
}

QRegion TPixelRuns::Region() const {
    QRegion region;
    if (lowest_ < 0) return region;
    rects_.clear();
    std::size_t band = 0;  // where the band above starts in rects_
    for (int y = highest_; y <= lowest_; ++y) {
        const std::vector<Run>& runs = rows_[static_cast<std::size_t>(y)];
        const std::size_t first = rects_.size();
        // A row with the runs of the row above makes its band one taller:
        // the region's bands must not repeat.
        if (!runs.empty() && first > band && first - band == runs.size() && rects_[band].bottom() == y - 1 &&
            std::equal(runs.begin(), runs.end(), rects_.begin() + static_cast<std::ptrdiff_t>(band),
                       [](const Run& r, const QRect& q) { return r.first == q.left() && r.last == q.right(); })) {
            for (std::size_t i = band; i < first; ++i) rects_[i].setBottom(y);
            continue;
        }
        for (const Run& r : runs) rects_.emplace_back(QPoint(r.first, y), QPoint(r.last, y));
        if (!runs.empty()) band = first;
    }
    // Rows top down, runs left to right, none touching: the region's own
    // order, so it takes them as they are.
    region.setRects(rects_.data(), static_cast<int>(rects_.size()));
    return region;
}

}  // namespace velmaro

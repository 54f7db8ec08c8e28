#include "platform/ui/pixel_runs.h"

#include <algorithm>
#include <cstring>

namespace velmaro {

void TPixelRuns::Reset(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width != width_ || height != height_) {
        width_ = width;
        height_ = height;
        marks_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    } else if (lowest_ >= 0) {
        // Only the rows that were marked need clearing.
        const auto from = static_cast<std::size_t>(highest_) * static_cast<std::size_t>(width_);
        const auto to = static_cast<std::size_t>(lowest_ + 1) * static_cast<std::size_t>(width_);
        std::memset(marks_.data() + from, 0, to - from);
    }
    lowest_ = highest_ = -1;
}

void TPixelRuns::MarkSpan(int x0, int x1, int y) {
    if (y < 0 || y >= height_) return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, width_ - 1);
    if (x0 > x1) return;
    std::memset(marks_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + x0, 1,
                static_cast<std::size_t>(x1 - x0 + 1));
    if (lowest_ < 0) {
        lowest_ = highest_ = y;
    } else {
        lowest_ = std::max(lowest_, y);
        highest_ = std::min(highest_, y);
    }
}

QRegion TPixelRuns::Region(int gap) const {
    QRegion region;
    if (lowest_ < 0) return region;
    gap = std::max(gap, 1);
    for (int y = highest_; y <= lowest_; ++y) {
        const uint8_t* row = marks_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
        int x = 0;
        for (;;) {
            while (x < width_ && row[x] == 0) ++x;
            if (x == width_) break;
            const int start = x;
            int end = x;  // the run's last marked pixel
            for (;;) {
                while (x < width_ && row[x] != 0) end = x++;
                int next = x;  // the next mark, when fewer than gap blanks away
                while (next < width_ && row[next] == 0 && next - x < gap) ++next;
                if (next == width_ || row[next] == 0 || next - x >= gap) break;
                x = next;
            }
            // Rows come top down and runs left to right, so each union only
            // appends to the region's last band.
            region += QRect(start, y, end - start + 1, 1);
            x = end + 1;
        }
    }
    return region;
}

}  // namespace velmaro

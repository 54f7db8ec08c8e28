#include "app/core/tick_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace velmaro;

TEST(TickErrorGuard, TicksDuringAnOpenErrorBoxRaiseNoSecondBox) {
    TTickErrorGuard guard;
    const auto failingTick = [] { throw std::runtime_error("device gone"); };
    int boxes = 0;
    // The box's own event loop runs two more ticks of the same timer.
    guard.Run(failingTick, [&](const std::string& text) {
        ++boxes;
        EXPECT_EQ(text, "device gone");
        guard.Run(failingTick, [&](const std::string&) { ++boxes; });
        guard.Run(failingTick, [&](const std::string&) { ++boxes; });
    });
    EXPECT_EQ(boxes, 1);
    // Once it closed, the next failure shows again.
    guard.Run(failingTick, [&](const std::string&) { ++boxes; });
    EXPECT_EQ(boxes, 2);
}

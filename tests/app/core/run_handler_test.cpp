/*
 * Checks that RunHandler turns an exception from a handler into an error box and runs the optional
 * resync step whether or not the handler failed.
 */
#include "app/core/run_handler.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace velmaro;

namespace {

struct RunHandlerTest : ::testing::Test {
    std::vector<std::string> boxes;
    MessageBoxHandler previous;
    void SetUp() override {
        // Collects the text and answers OK, so no real box waits for a user.
        previous = SetMessageBoxHandler([this](const std::string& text, TMsgDlgType type, unsigned) {
            EXPECT_EQ(type, mtError);
            boxes.push_back(text);
            return mrOk;
        });
    }
    // The handler captures this fixture, so it must be replaced before the fixture is destroyed.
    void TearDown() override { SetMessageBoxHandler(previous); }
};

}  // namespace

TEST_F(RunHandlerTest, AnErrorGoesToTheBoxAndTheWindowResyncsEitherWay) {
    std::string steps;
    RunHandler([&] { steps += "handler "; }, [&] { steps += "resync "; });
    EXPECT_TRUE(boxes.empty());
    RunHandler(
        [&] {
            steps += "half ";
            // Thrown after "half " was recorded, so the expected order proves that resync follows
            // a handler that stopped midway.
            throw std::runtime_error("Cannot open the device.");
        },
        [&] { steps += "resync"; });
    EXPECT_EQ(steps, "handler resync half resync");
    EXPECT_EQ(boxes, std::vector<std::string>{"Cannot open the device."});
    // Without a resync step the error is shown all the same.
    RunHandler([] { throw std::runtime_error("gone"); });
    EXPECT_EQ(boxes.back(), "gone");
}

/*
 * Checks how widget signals are tied to handlers that may throw. The fixture replaces the message
 * box with one that records its text, and the handlers append to a shared string, so a test can
 * compare both the order of the steps and the errors shown. Real Qt widgets raise the signals,
 * directly from setValue and click, with no event loop running.
 */
#include "app/connect_handler.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSpinBox>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/ui/qt_app.h"

using namespace velmaro;

namespace {

struct ConnectHandlerTest : ::testing::Test {
    void SetUp() override {
        // Answers at once, so no dialog blocks the test. The handler captures the fixture, which
        // is why TearDown has to put the previous one back.
        previous = SetMessageBoxHandler([this](const std::string& text, TMsgDlgType, unsigned) {
            boxes.push_back(text);
            return mrOk;
        });
    }
    void TearDown() override { SetMessageBoxHandler(previous); }
    std::vector<std::string> boxes;
    MessageBoxHandler previous;
    // Declared before window because members are built in this order and Qt needs the application
    // before a widget.
    QApplication& app = velmaro::testing::qtApp();
    QWidget window;
    std::string steps;
};

// A controller with one method that works and one that throws. The log is held by reference, so
// successive forms write to the same string.
struct Form {
    explicit Form(std::string& steps, std::string name) : steps_(steps), name_(std::move(name)) {}
    void Play() { steps_ += name_ + ".play "; }
    void Stop() { throw std::runtime_error(name_ + " cannot stop"); }
    std::string& steps_;
    std::string name_;
};

}  // namespace

TEST_F(ConnectHandlerTest, TheHandlerTakesTheSignalsArgumentsOrNone) {
    // The window is the parent and deletes the widget.
    auto* spin = new QSpinBox(&window);
    auto* key = new QPushButton(&window);
    ConnectHandler(spin, &QSpinBox::valueChanged, &window, [&](int v) { steps += "value " + std::to_string(v) + " "; });
    // The clicked signal carries a bool, which this handler leaves out; the second callable runs
    // after the handler.
    ConnectHandler(key, &QAbstractButton::clicked, &window, [&] { steps += "click "; }, [&] { steps += "resync "; });
    spin->setValue(7);
    key->click();
    EXPECT_EQ(steps, "value 7 click resync ");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ConnectHandlerTest, AnErrorShowsInTheBoxAndTheResyncRunsAllTheSame) {
    auto* key = new QPushButton(&window);
    ConnectHandler(
        key, &QAbstractButton::clicked, &window,
        [&] {
            // Logged before the throw, to show that the work done up to the error stands and the
            // resync still follows it.
            steps += "half ";
            throw std::runtime_error("Cannot open the device.");
        },
        [&] { steps += "resync"; });
    key->click();  // the error does not leave the slot
    EXPECT_EQ(steps, "half resync");
    EXPECT_EQ(boxes, std::vector<std::string>{"Cannot open the device."});
}

TEST_F(ConnectHandlerTest, EachKeyRunsItsHandlerOfTheControllerThere) {
    auto form = std::make_unique<Form>(steps, "first");
    auto* play = new QPushButton(&window);
    auto* stop = new QPushButton(&window);
    // Takes the owning pointer itself, not the form inside it, so that replacing the form below
    // redirects the keys.
    ConnectClicks(&window, form, {{play, &Form::Play}, {stop, &Form::Stop}});
    play->click();
    form = std::make_unique<Form>(steps, "second");  // a key reaches the controller the window has now
    play->click();
    stop->click();
    // Stop throws before logging anything, so its click shows up in the box alone.
    EXPECT_EQ(steps, "first.play second.play ");
    EXPECT_EQ(boxes, std::vector<std::string>{"second cannot stop"});
}

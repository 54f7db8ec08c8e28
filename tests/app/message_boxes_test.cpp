#include "app/message_boxes.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/message_box.h"

using namespace velmaro;

// What the controllers' boxes look like on the message-box port, and how a
// question's box answers.
TEST(MessageBoxes, ShowTheErrorWithOkAndTheQuestionWithYesAndNo) {
    struct Shown {
        std::string text;
        TMsgDlgType type = mtInformation;
        unsigned buttons = 0;
    } shown;
    TModalResult result = mrNone;
    const MessageBoxHandler previous = SetMessageBoxHandler([&](const std::string& text, TMsgDlgType t, unsigned b) {
        shown = {text, t, b};
        return result;
    });
    MessageBoxes boxes;

    boxes.ShowError("Unable to load Playlist!");
    EXPECT_EQ(shown.text, "Unable to load Playlist!");
    EXPECT_EQ(shown.type, mtError);
    EXPECT_EQ(shown.buttons, unsigned(mbOK));

    // Only Yes is a yes: No, and a box closed without a choice, are not.
    const struct {
        TModalResult result;
        bool yes;
    } answers[] = {{mrYes, true}, {mrNo, false}, {mrCancel, false}, {mrNone, false}};
    for (const auto& a : answers) {
        result = a.result;
        shown = {};
        EXPECT_EQ(boxes.AskYesNo("Save Changes to the PlayList ?"), a.yes) << a.result;
        EXPECT_EQ(shown.text, "Save Changes to the PlayList ?");
        EXPECT_EQ(shown.type, mtConfirmation);
        EXPECT_EQ(shown.buttons, unsigned(mbYes | mbNo));
    }
    SetMessageBoxHandler(previous);
}

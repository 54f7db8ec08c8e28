#pragma once
// What a controller shows besides its face: the boxes that wait for the user.
// The windows show them through the message-box port; tests record them.
// Main thread only.
#include <string>

namespace velmaro {

class IMessageView {
public:
    virtual ~IMessageView() = default;
    // An error box; messages run while it is shown.
    virtual void ShowError(const std::string& text) = 0;
};

// The same for a controller that asks before it acts.
class IQuestionView : public IMessageView {
public:
    // A question answered Yes (true) or No; messages run while it is shown.
    virtual bool AskYesNo(const std::string& text) = 0;
};

}  // namespace velmaro

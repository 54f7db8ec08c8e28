#pragma once
// The boxes the windows show for their controllers, through the message-box
// port (MessageDlg), so every window's error box looks the same.
#include <string>

#include "app/core/message_view.h"

namespace velmaro {

// The text with the error symbol and OK.
void ShowErrorBox(const std::string& text);

// The boxes of a window whose controller takes them apart from its face.
class MessageBoxes final : public IQuestionView {
public:
    void ShowError(const std::string& text) override { ShowErrorBox(text); }
    // The question symbol with Yes and No; any other way out is No.
    bool AskYesNo(const std::string& text) override;
};

}  // namespace velmaro

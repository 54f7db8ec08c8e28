/*
 * Turns messages into MessageDlg calls: an error with OK, or a question that yields true only for
 * mrYes.
 */
#include "app/message_boxes.h"

#include "platform/core/message_box.h"

namespace velmaro {

void ShowErrorBox(const std::string& text) { MessageDlg(text, mtError, mbOK); }

bool MessageBoxes::AskYesNo(const std::string& text) {
    return MessageDlg(text, mtConfirmation, mbYes | mbNo) == mrYes;
}

}  // namespace velmaro

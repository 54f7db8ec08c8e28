#pragma once
// The message-box port. The engine and the controllers ask through it; the
// program installs a Qt handler, tests install a recording one. Without a
// handler the text goes to standard error and the default answer is given.
#include <functional>
#include <string>

namespace velmaro {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };
enum TMsgDlgBtn : unsigned { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

using MessageBoxHandler =
    std::function<TModalResult(const std::string& text, TMsgDlgType type, unsigned buttons)>;

// Main thread. Shows text and returns the button chosen.
TModalResult MessageDlg(const std::string& text, TMsgDlgType type, unsigned buttons);
inline void ShowMessage(const std::string& text) { MessageDlg(text, mtInformation, mbOK); }

// Installs h (an empty function restores the default). Returns the previous one.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler h);

}  // namespace velmaro

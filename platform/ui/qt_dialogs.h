#pragma once
// The Qt side of the dialog, shell and message-box ports.
#include <QString>
#include <QWidget>
#include <functional>

#include "platform/core/message_box.h"
#include "platform/core/wait_cursor.h"
#include "platform/ui/dialog_ports.h"

namespace velmaro {

class QtDialogs final : public DialogPort {
public:
    // parent() gives the window the dialogs belong to (may return nullptr).
    explicit QtDialogs(std::function<QWidget*()> parent = {}) : parent_(std::move(parent)) {}
    std::optional<TFileDialogResult> OpenFile(const TFileDialogOptions& o) override;
    std::optional<TFileDialogResult> SaveFile(const TFileDialogOptions& o) override;
    std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& value) override;
    std::optional<std::string> InputQuery(const std::string& caption, const std::string& prompt,
                                          const std::string& value) override;
    std::optional<int32_t> PickColor(int32_t initial) override;

private:
    QWidget* parent() const { return parent_ ? parent_() : nullptr; }
    std::function<QWidget*()> parent_;
};

class QtShell final : public ShellPort {
public:
    bool Open(const std::string& urlOrPath) override;
};

// The filter in Qt's form: "Description (*.a *.b);;...".
QString ToQtFilter(const std::string& filter);

// The title as the window manager shows it: the window's own, then the
// program's name.
QString ShownWindowTitle(const QWidget& window);
// How wide a window must be for its whole title in the window manager's bar.
int TitleBarWidth(const QWidget& window);

// The caption of a message box of the given type ("Error", "Warning", ...).
QString MessageBoxCaption(TMsgDlgType type);

// Installs the Qt message-box handler (MessageDlg from any thread shows its
// box on the main thread). Returns the previous handler.
MessageBoxHandler InstallQtMessageBoxHandler();

// Installs the Qt wait cursor (the application's override cursor) behind the
// wait-cursor port. Returns the previous handler.
WaitCursorHandler InstallQtWaitCursor();

}  // namespace velmaro

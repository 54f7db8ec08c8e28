#pragma once
// Ties a top-level window to the main menu's window commands: the commands
// show, hide and focus it through this link, and its own showing and hiding
// set the menu's check marks. Made with the window as parent, it lives as
// long as the window; the commands must outlive both.
#include <QObject>
#include <QWidget>

#include "app/core/window_commands.h"

namespace velmaro {

class WindowToggleLink : public QObject, public IShownWindow {
    Q_OBJECT
public:
    WindowToggleLink(QWidget* window, TWindowCommands& commands, TToggledWindow which);
    ~WindowToggleLink() override;

    bool IsVisible() const override { return window_->isVisible(); }
    void Show() override;
    void Hide() override { window_->hide(); }
    void Focus() override;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void registerAs(IShownWindow* w);
    QWidget* window_;
    TWindowCommands& commands_;
    TToggledWindow which_;
};

}  // namespace velmaro

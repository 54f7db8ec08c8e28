#pragma once
// The desktop cover: a borderless black window over the whole virtual
// desktop, behind the player's windows. A click or a key on it gives the
// desktop back (the right button opens the main menu instead). Showing it
// must not close it, even where the showing activates it; the first time the
// user switches to it (say with the keyboard) does.
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/core/window_commands.h"

namespace velmaro {

class TBackgroundF : public QWidget, public IShownWindow {
    Q_OBJECT
public:
    explicit TBackgroundF(QWidget* parent = nullptr);

    // The user asked for the desktop back.
    std::function<void()> OnDismiss;
    // Whether a key gives the desktop back: any but a modifier pressed alone
    // (part of a shortcut still being typed).
    static bool GivesDesktopBack(const QKeyEvent& e);
    // The main window's menu, for the right button.
    void SetPopupMenu(QMenu* menu) { menu_ = menu; }

    // IShownWindow
    bool IsVisible() const override { return isVisible(); }
    void Show() override;
    void Hide() override { hide(); }
    void Focus() override;

    // Activation changes as the window system reports them.
    void FormActivate();
    void FormDeactivate() { armed_ = isVisible(); }

protected:
    void mousePressEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void changeEvent(QEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void dismiss() {
        if (OnDismiss) OnDismiss();
    }
    QPointer<QMenu> menu_;
    // Set once the showing is over: an activation then is the user's.
    bool armed_ = false;
};

}  // namespace velmaro

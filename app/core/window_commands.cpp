/*
 * Turns menu clicks into Show and Hide calls but leaves the three windows' check marks alone:
 * those change only when a window reports through WindowShown or WindowHidden. A toggle thus takes
 * its direction from the last report, yet asks the other windows directly whether they are
 * visible. The cover's mark is set here, along with the call.
 */
#include "app/core/window_commands.h"

namespace velmaro {

IShownWindow* TWindowCommands::window(TToggledWindow w) const {
    switch (w) {
        case TToggledWindow::FilePlayer: return main_;
        case TToggledWindow::Equalizer: return equalizer_;
        case TToggledWindow::Compact: return compact_;
    }
    return nullptr;
}

bool TWindowCommands::visible(TToggledWindow w) const {
    const IShownWindow* win = window(w);
    return win && win->IsVisible();
}

void TWindowCommands::toggle(TToggledWindow w) {
    IShownWindow* win = window(w);
    if (!win) return;
    if (!checked_[int(w)]) {
        win->Show();
        return;
    }
    bool otherVisible = false;
    // With only the equalizer visible, clicking its checked item finds no other window and hides
    // nothing.
    for (TToggledWindow o : {TToggledWindow::FilePlayer, TToggledWindow::Equalizer, TToggledWindow::Compact})
        if (o != w && visible(o)) otherVisible = true;
    if (otherVisible) win->Hide();
}

void TWindowCommands::EscapePressed() {
    if (main_) main_->Hide();
    if (equalizer_) equalizer_->Hide();
}

void TWindowCommands::HideDesktop1Click() {
    if (hideDesktopChecked_) {
        if (cover_) cover_->Hide();
        hideDesktopChecked_ = false;
        changed();
        return;
    }
    if (!cover_) return;
    if (BringToFront) BringToFront();
    cover_->Show();
    hideDesktopChecked_ = true;
    changed();
    // The player's windows stand above the cover.
    if (visible(TToggledWindow::FilePlayer)) main_->Focus();
    if (visible(TToggledWindow::Equalizer)) equalizer_->Focus();
}

void TWindowCommands::CoverDismissed() {
    // The click handler toggles: without this test, a dismissal while unchecked would bring the
    // cover up.
    if (hideDesktopChecked_) HideDesktop1Click();
}

void TWindowCommands::WindowShown(TToggledWindow w) {
    checked_[int(w)] = true;
    if (w != TToggledWindow::Compact) hideDesktopEnabled_ = true;
    changed();
}

void TWindowCommands::WindowHidden(TToggledWindow w) {
    checked_[int(w)] = false;
    const TToggledWindow other =
        w == TToggledWindow::FilePlayer ? TToggledWindow::Equalizer : TToggledWindow::FilePlayer;
    // The compact panel does not count: with it alone left visible, the command is still disabled.
    if (w != TToggledWindow::Compact && !visible(other)) hideDesktopEnabled_ = false;
    changed();
}

}  // namespace velmaro

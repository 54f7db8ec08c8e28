#include "app/desktop_cover_window.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace velmaro {

TBackgroundF::TBackgroundF(QWidget* parent) : QWidget(parent) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setWindowTitle("Velmaro");
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // The player's windows take the focus over the cover: its showing asks
    // the window manager not to activate it.
    setAttribute(Qt::WA_ShowWithoutActivating);
}

void TBackgroundF::Show() {
    QRect desktop;
    if (QScreen* s = QGuiApplication::primaryScreen()) desktop = s->virtualGeometry();
    if (!desktop.isEmpty()) setGeometry(desktop);
    armed_ = false;
    show();
    // An activation that the showing brings all the same (a window system
    // that activates every window it shows) arrives now; any later one is the
    // user's, the first of which gives the desktop back.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    armed_ = isVisible();
}

void TBackgroundF::Focus() {
    raise();
    activateWindow();
}

void TBackgroundF::FormActivate() {
    if (armed_) dismiss();
}

void TBackgroundF::changeEvent(QEvent* e) {
    if (e->type() == QEvent::ActivationChange) {
        if (isActiveWindow())
            FormActivate();
        else
            FormDeactivate();
    }
    QWidget::changeEvent(e);
}

void TBackgroundF::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::RightButton) {
        if (menu_) menu_->popup(e->globalPosition().toPoint());
        return;
    }
    dismiss();
}

bool TBackgroundF::GivesDesktopBack(const QKeyEvent& e) {
    switch (e.key()) {
        case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_Meta: case Qt::Key_AltGr:
        case Qt::Key_Super_L: case Qt::Key_Super_R: return false;
        default: return true;
    }
}

void TBackgroundF::keyPressEvent(QKeyEvent* e) {
    if (GivesDesktopBack(*e)) dismiss();
}

void TBackgroundF::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Qt::black); }

}  // namespace velmaro

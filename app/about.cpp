/*
 * Builds the fixed-size modal box in the constructor and afterwards only reacts to clicks. A plain
 * QLabel has no click signal, so the box installs itself as event filter on its two link labels;
 * eventFilter turns a left-button release on one of them into Label19Click or Label6Click, which
 * hand the address to shell_. The OK button goes through Button1Click, which accepts the dialog.
 */
#include "app/about.h"

#include <QEvent>
#include <QFrame>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QHBoxLayout>

#ifndef VELMARO_VERSION
// Has to be a string literal: it is joined to "Version " at compile time.
#define VELMARO_VERSION "2.0"
#endif

namespace velmaro {
namespace {

// The label's font and palette cannot be edited in place, so each is copied, changed and set back.
QLabel* linkLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setUnderline(true);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, Qt::blue);
    l->setPalette(pal);
    l->setCursor(Qt::PointingHandCursor);
    return l;
}

}  // namespace

TfrmAbout::TfrmAbout(ShellPort& shell, QWidget* parent) : QDialog(parent), shell_(shell) {
    setWindowTitle("About");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(394, 247);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel("Velmaro", this);
    QFont big = name->font();
    big.setPointSize(big.pointSize() + 8);
    big.setBold(true);
    name->setFont(big);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);
    Version = new QLabel(QStringLiteral("Version " VELMARO_VERSION), this);
    Version->setAlignment(Qt::AlignCenter);
    layout->addWidget(Version);
    layout->addSpacing(8);

    // The stretches on both sides centre the pair; addLayout gives h, created without a parent, to
    // the outer layout.
    auto row = [&](const char* caption, QLabel* link) {
        auto* h = new QHBoxLayout;
        h->addStretch();
        h->addWidget(new QLabel(caption, this));
        h->addWidget(link);
        h->addStretch();
        layout->addLayout(h);
    };
    Label19 = linkLabel(kHomePageAddress, this);
    Label6 = linkLabel(kSupportAddress, this);
    row("Homepage:", Label19);
    row("E-mail:", Label6);
    Label19->installEventFilter(this);
    Label6->installEventFilter(this);

    auto* credit = new QLabel("MPEG audio decoded by mpg123, https://www.mpg123.de", this);
    credit->setWordWrap(true);
    credit->setAlignment(Qt::AlignCenter);
    layout->addWidget(credit);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    Button1 = new QPushButton("&OK", this);
    Button1->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(Button1, &QPushButton::clicked, this, &TfrmAbout::Button1Click);
    // Esc closes the box wherever the focus is: QDialog's own reject.
}

void TfrmAbout::Label19Click() { shell_.Open(kHomePageAddress); }

void TfrmAbout::Label6Click() { shell_.Open(std::string("mailto:") + kSupportAddress); }

// The type test must come before the cast, which holds only for mouse events. The event still goes
// on to QDialog, so the labels handle it as usual.
bool TfrmAbout::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        if (watched == Label19) Label19Click();
        if (watched == Label6) Label6Click();
    }
    return QDialog::eventFilter(watched, e);
}

}  // namespace velmaro

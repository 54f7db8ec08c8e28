/*
 * Turns the build's about settings into a fixed-size modal box. The constructor first resolves the
 * home page with HomePageTarget, then asks HomePageCaption for the text to show, so what the label
 * reads and what a click opens may differ. Rows whose value is empty are built all the same but
 * hidden, which keeps the label pointers valid. Clicks on the links arrive through eventFilter and
 * open the stored homePage_ or email_, not the label's text, which may be shortened.
 */
#include "app/about_window.h"

#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QHBoxLayout>
#include <system_error>
#include <tuple>

#ifndef VELMARO_VERSION
// Has to be a string literal: it is joined to "Version " at compile time.
#define VELMARO_VERSION "2.0"
#endif

namespace velmaro {
namespace {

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

// A centred row "caption link", shown or hidden as a whole. An address too
// long for the row shows shortened in its middle, whole in its tool tip.
QWidget* linkRow(const char* caption, QLabel* link, int width, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    // Without this the row's own margins would take space that room does not account for.
    h->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(caption, row);
    const QString whole = link->text();
    // What is left for the link beside its caption: with a width of 372, a caption of 60 and a
    // spacing of 6, the link gets 306 pixels.
    const int room = width - label->sizeHint().width() - h->spacing();
    const QString shown = link->fontMetrics().elidedText(whole, Qt::ElideMiddle, room);
    if (shown != whole) {
        link->setText(shown);
        link->setToolTip(whole);
    }
    h->addStretch();
    h->addWidget(label);
    h->addWidget(link);
    h->addStretch();
    return row;
}

}  // namespace

TAboutText BuildAboutText() { return {VELMARO_ABOUT_HOMEPAGE, VELMARO_ABOUT_EMAIL, VELMARO_ABOUT_CREDIT}; }

// An empty setting, or one containing "://", comes back unchanged and the disk is not touched.
// Anything else is a page: "help/main-window.html" under "/opt/app/assets" gives
// "/opt/app/assets/help/main-window.html" if that is a regular file.
std::string HomePageTarget(const std::string& homePage, const std::filesystem::path& assetFolder) {
    if (homePage.empty() || homePage.find("://") != std::string::npos) return homePage;
    if (assetFolder.empty()) return {};
    std::error_code ec;
    // The error_code overloads report failure through ec instead of throwing, and ec is tested
    // before is_regular_file reuses it. An absolute homePage replaces assetFolder in the join.
    const std::filesystem::path page = std::filesystem::absolute(assetFolder / homePage, ec);
    return !ec && std::filesystem::is_regular_file(page, ec) ? page.string() : std::string();
}

QString HomePageCaption(const std::string& homePage, const std::string& target) {
    if (target.empty() || homePage == target) return QString::fromStdString(target);
    QFile page(QString::fromStdString(target));
    if (page.open(QIODevice::ReadOnly)) {
        // The title stands in the page's head, well within its first bytes.
        const QString head = QString::fromUtf8(page.read(16384));
        // Compiled once and kept. The lazy group ends at the first closing tag, and the dot option
        // lets a title run over several lines.
        static const QRegularExpression title("<title[^>]*>(.*?)</title>",
                                              QRegularExpression::CaseInsensitiveOption |
                                                  QRegularExpression::DotMatchesEverythingOption);
        // Without a match captured(1) is empty, and the setting as written is returned below.
        // fromHtml decodes entities and simplified() folds line breaks and runs of spaces into
        // single spaces.
        const QString text = QTextDocumentFragment::fromHtml(title.match(head).captured(1)).toPlainText().simplified();
        if (!text.isEmpty()) return text;
    }
    return QString::fromStdString(homePage);
}

TfrmAbout::TfrmAbout(ShellPort& shell, const TAboutText& text, const std::filesystem::path& assetFolder,
                     QWidget* parent)
    : QDialog(parent), shell_(shell), homePage_(HomePageTarget(text.HomePage, assetFolder)), email_(text.Email) {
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

    Label19 = linkLabel(HomePageCaption(text.HomePage, homePage_), this);
    Label6 = linkLabel(QString::fromStdString(email_), this);
    // Both tuples must deduce to the same type for the braced list; the captions decay to const
    // char*, so their different lengths do not matter.
    for (auto [caption, link, shown] : {std::tuple{"Homepage:", Label19, !homePage_.empty()},
                                        std::tuple{"E-mail:", Label6, !email_.empty()}}) {
        const QMargins m = layout->contentsMargins();
        // width() is already 394 here, because setFixedSize ran first.
        QWidget* row = linkRow(caption, link, width() - m.left() - m.right(), this);
        row->setVisible(shown);
        layout->addWidget(row);
    }
    Label19->installEventFilter(this);
    Label6->installEventFilter(this);

    Credit = new QLabel(QString::fromStdString(text.Credit), this);
    Credit->setWordWrap(true);
    Credit->setAlignment(Qt::AlignCenter);
    Credit->setVisible(!text.Credit.empty());
    layout->addWidget(Credit);
    // Takes up the space that hidden lines leave, so the OK button stays at the bottom.
    layout->addStretch();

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

// The row is hidden when there is no target; the test also covers direct calls to this public
// method.
void TfrmAbout::Label19Click() {
    if (!homePage_.empty()) shell_.Open(homePage_);
}

void TfrmAbout::Label6Click() {
    if (!email_.empty()) shell_.Open("mailto:" + email_);
}

bool TfrmAbout::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        if (watched == Label19) Label19Click();
        if (watched == Label6) Label6Click();
    }
    return QDialog::eventFilter(watched, e);
}

}  // namespace velmaro

/*
 * Wraps a preferences controller in a fixed-size modal dialog with an audio page and a colour
 * page. A signal from a control calls the matching handler of the form, and sync then copies the
 * form's state back into the controls, so the form and not the widgets holds the values. While
 * sync writes, syncing_ is set, and the change signals this causes are ignored instead of being
 * taken for user input. The controls get their first values on the first show, after the form's
 * FormShow, and closing passes through done, which runs FormClose once before the dialog ends.
 */
#include "app/preferences_window.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/connect_handler.h"
#include "app/core/run_handler.h"
#include "app/message_boxes.h"
#include "platform/ui/qt_dialogs.h"

namespace velmaro {

namespace {

// Pads the number to six hex digits, since a style sheet needs the leading zeros: 0xFF becomes
// #0000ff, where an unpadded #ff would be no valid colour.
QString colorStyle(TColor c) {
    return QStringLiteral("QPushButton { background-color: #%1; border: 1px solid #505050; }")
        .arg(ColorToHexRGB(c), 6, 16, QLatin1Char('0'));
}

}  // namespace

PreferencesWindow::PreferencesWindow(std::unique_ptr<TPreferencesForm> form, QWidget* parent)
    : QDialog(parent), form_(std::move(form)) {
    setWindowTitle(QStringLiteral("Preferences"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);

    // Tab order matters: the page handler below and sync both take index 0 as the audio page and 1
    // as the colours.
    PageControl1 = new QTabWidget;
    OptAudio = buildAudioPage();
    TabSheet1 = buildColorsPage();
    PageControl1->addTab(OptAudio, QStringLiteral("A&udio"));
    PageControl1->addTab(TabSheet1, QStringLiteral("&Colors"));

    btnOk = new QPushButton(QStringLiteral("&OK"));
    btnApply = new QPushButton(QStringLiteral("&Apply"));
    btnCancel = new QPushButton(QStringLiteral("Ca&ncel"));
    btnOk->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : {btnOk, btnApply, btnCancel}) buttons->addWidget(b);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 8, 8);
    root->addWidget(PageControl1, 1);
    root->addLayout(buttons);
    setFixedSize(342, 434);

    // Connected after the pages are added, because adding the first tab already changes the
    // current index and would reach the form as a user's choice.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int i) {
        if (!syncing_) run([&] { form_->PageControl1Change(i == 0 ? TPreferencesForm::pgAudio : TPreferencesForm::pgColors); });
    });
    // Closes only when the form asks for it. If btnOkClick does not get as far as requesting the
    // close, the window stays open with the form's state shown.
    connect(btnOk, &QPushButton::clicked, this, [this] {
        run([this] { form_->btnOkClick(); });
        if (form_->CloseRequested()) accept();
    });
    ConnectHandler(btnApply, &QPushButton::clicked, this, [this] { form_->btnApplyClick(); }, [this] { sync(); });
    // Unlike OK, Cancel closes without asking the form, even when its handler raised an error.
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        run([this] { form_->btnCancelClick(); });
        reject();
    });
}

PreferencesWindow::~PreferencesWindow() = default;

QWidget* PreferencesWindow::buildAudioPage() {
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);

    auto* device = new QGroupBox(QStringLiteral(" Playback Device "));
    PlayCombo = new QComboBox;
    (new QVBoxLayout(device))->addWidget(PlayCombo);

    auto* callback = new QGroupBox(QStringLiteral(" Playback Callback "));
    radioWindow = new QRadioButton(QStringLiteral("Window"));
    radioThread = new QRadioButton(QStringLiteral("Thread"));
    radioInterrupt = new QRadioButton(QStringLiteral("Interrupt"));
    auto* radios = new QHBoxLayout(callback);
    for (QRadioButton* r : {radioWindow, radioThread, radioInterrupt}) radios->addWidget(r);

    auto* buffers = new QGroupBox(QStringLiteral(" Playback Buffersize "));
    sliderBufferSize = new QSlider(Qt::Horizontal);
    spinBufferSize = new QSpinBox;
    // The ranges are set before valueChanged is connected, so a value moved into range here is not
    // reported to the form.
    sliderBufferSize->setRange(TPreferencesForm::kMinBuffers, TPreferencesForm::kMaxBuffers);
    spinBufferSize->setRange(TPreferencesForm::kMinBuffers, TPreferencesForm::kMaxBuffers);
    labelBufferSize = new QLabel;
    auto* grid = new QGridLayout(buffers);
    grid->addWidget(sliderBufferSize, 0, 0);
    grid->addWidget(spinBufferSize, 0, 1);
    grid->addWidget(labelBufferSize, 1, 0, 1, 2);

    col->addWidget(device);
    col->addWidget(callback);
    col->addWidget(buffers);
    col->addStretch(1);

    connect(PlayCombo, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!syncing_) run([&] { form_->PlayComboChange(i); });
    });
    const std::pair<QRadioButton*, TPreferencesForm::TCallbackChoice> choices[] = {
        {radioWindow, TPreferencesForm::ccWindow},
        {radioThread, TPreferencesForm::ccThread},
        {radioInterrupt, TPreferencesForm::ccInterrupt}};
    // Switching from Window to Thread toggles both buttons, one off and one on. Testing on lets
    // just the second through, so the form hears of one choice, ccThread.
    for (auto [radio, choice] : choices) {
        connect(radio, &QRadioButton::toggled, this, [this, choice](bool on) {
            if (on && !syncing_) run([&] { form_->RadioClick(choice); });
        });
    }
    // Shared by the slider and the spin box. Moving the slider to a new value sends it to the
    // form, and sync then sets the spin box to the form's position; the spin box's own signal
    // finds syncing_ set and stops here.
    const auto bufferSizeChanged = [this](int v) {
        if (!syncing_) run([&] { form_->BufferSizeChange(v); });
    };
    connect(sliderBufferSize, &QSlider::valueChanged, this, bufferSizeChanged);
    connect(spinBufferSize, &QSpinBox::valueChanged, this, bufferSizeChanged);
    return page;
}

QWidget* PreferencesWindow::buildColorsPage() {
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(6, 6, 6, 6);
    const auto resync = [this] { sync(); };

    auto* colors = new QGroupBox(QStringLiteral("Colors"));
    auto* grid = new QGridLayout(colors);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(3);
    // Ten rows of three cells and their captions fit the fixed window only
    // in a smaller type.
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    const char* heads[] = {"Unactive-OFF", "Unactive-ON", "Active"};
    for (int c = 0; c < 3; ++c) {
        auto* head = new QLabel(QString::fromLatin1(heads[c]));
        head->setFont(small);
        head->setAlignment(Qt::AlignCenter);
        grid->addWidget(head, 0, c + 1);
    }
    // The buttons are made in slot order first, because the grid below picks them by slot number
    // and its rows need not follow that order. Each click handler keeps its own copy of slot.
    for (int slot = 1; slot <= kColorCount; ++slot) {
        auto* b = new QPushButton;
        b->setFixedSize(56, 17);
        b->setFocusPolicy(Qt::TabFocus);
        RzButton[size_t(slot - 1)] = b;
        ConnectHandler(b, &QPushButton::clicked, this, [this, slot] { form_->RzButtonClick(slot); }, resync);
    }
    // Row 0 holds the headings and column 0 the captions, so the cells start at row 1, column 1.
    int row = 1;
    for (const TColorGridRow& r : kColorGrid) {
        auto* caption = new QLabel(QString::fromLatin1(r.caption));
        caption->setFont(small);
        grid->addWidget(caption, row, 0);
        const int cell[] = {r.offSlot, r.onSlot, r.activeSlot};
        for (int c = 0; c < 3; ++c) grid->addWidget(RzButton[size_t(cell[c] - 1)], row, c + 1, Qt::AlignCenter);
        ++row;
    }
    // Kept and saved, but no window shows them.
    RzButton[27]->hide();
    // Slot k sits at index k - 1, so these two are slots 28 and 29.
    RzButton[28]->hide();

    auto* scheme = new QGroupBox(QStringLiteral("Color Scheme"));
    ComboBox1 = new QComboBox;
    Button1 = new QPushButton(QStringLiteral("&Save as..."));
    Button2 = new QPushButton(QStringLiteral("&Delete"));
    auto* line = new QHBoxLayout(scheme);
    line->addWidget(ComboBox1, 1);
    line->addWidget(Button1);
    line->addWidget(Button2);

    col->addWidget(colors);
    col->addWidget(scheme);
    col->addStretch(1);

    // activated comes from the user's choice alone, not from setCurrentIndex, so this connection
    // needs no syncing_ test. The form receives the scheme's name rather than its index.
    ConnectHandler(
        ComboBox1, &QComboBox::activated, this,
        [this](int i) { form_->ComboBox1Change(ComboBox1->itemText(i).toStdString()); }, resync);
    ConnectHandler(Button1, &QPushButton::clicked, this, [this] { form_->Button1Click(); }, resync);
    ConnectHandler(Button2, &QPushButton::clicked, this, [this] { form_->Button2Click(); }, resync);
    return page;
}

void PreferencesWindow::run(const std::function<void()>& handler) {
    RunHandler(handler, [this] { sync(); });
}

// The previous value of syncing_ is restored at the end rather than cleared, so a nested call
// cannot lift the guard while an outer one is still writing.
void PreferencesWindow::sync() {
    const bool was = syncing_;
    syncing_ = true;
    const TPreferencesForm& f = *form_;
    PageControl1->setCurrentIndex(f.ActivePage() == TPreferencesForm::pgAudio ? 0 : 1);

    // Clearing and refilling moves the current index, to -1 and then to 0 with the first item.
    // Without the guard the form would take both for device choices before its real index is set.
    PlayCombo->clear();
    for (const std::string& d : f.DeviceItems()) PlayCombo->addItem(QString::fromStdString(d));
    PlayCombo->setCurrentIndex(f.DeviceIndex());
    radioInterrupt->setEnabled(f.InterruptEnabled());
    // Checking one button unchecks its siblings in the group box, so the others need no call.
    switch (f.Callback()) {
        case TPreferencesForm::ccWindow: radioWindow->setChecked(true); break;
        case TPreferencesForm::ccThread: radioThread->setChecked(true); break;
        case TPreferencesForm::ccInterrupt: radioInterrupt->setChecked(true); break;
    }
    sliderBufferSize->setValue(f.BufferPosition());
    spinBufferSize->setValue(f.BufferPosition());
    labelBufferSize->setText(QString::fromStdString(f.BufferLabel()));

    for (int slot = 1; slot <= kColorCount; ++slot) RzButton[size_t(slot - 1)]->setStyleSheet(colorStyle(f.ButtonColor(slot)));
    ComboBox1->clear();
    for (const std::string& s : f.SchemeItems()) ComboBox1->addItem(QString::fromStdString(s));
    // A scheme text that is not among the items gives -1, which leaves the box with no selection.
    ComboBox1->setCurrentIndex(ComboBox1->findText(QString::fromStdString(f.SchemeText())));
    Button2->setEnabled(f.DeleteEnabled());
    syncing_ = was;
}

// Centring and FormShow happen on the first show only; a later show keeps the position and the
// form's state. In a work area of 1920 by 1080 at the origin, the centre (959, 539) less the
// window's own (170, 216) gives (789, 323).
void PreferencesWindow::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (shown_) return;
    shown_ = true;
    if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    run([this] { form_->FormShow(); });
}

// F1 ends here. Other keys go on to QDialog, which turns Esc into a reject and Enter into a click
// on the default button.
void PreferencesWindow::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_F1) {
        run([this] { form_->HelpRequested(); });
        return;
    }
    QDialog::keyPressEvent(e);
}

// closed_ is set before FormClose runs, so a second call arriving while that handler is still busy
// does not run it again. QDialog::done comes last, since it hides the window and ends exec.
void PreferencesWindow::done(int result) {
    if (!closed_) {
        closed_ = true;
        run([this] { form_->FormClose(); });
    }
    QDialog::done(result);
}

// The order of the locals matters: the dialogs, shell and boxes are declared before the window and
// so outlive it and the form that was given references to them. The lambda reads owner by
// reference, so it yields parent while the form is being made and the window itself from then on.
void RunPreferencesWindow(
    QWidget* parent,
    const std::function<std::unique_ptr<TPreferencesForm>(DialogPort&, ShellPort&, IMessageView&)>& makeForm) {
    QWidget* owner = parent;
    QtDialogs dialogs([&owner] { return owner; });
    QtShell shell;
    MessageBoxes boxes;
    PreferencesWindow w(makeForm(dialogs, shell, boxes), parent);
    owner = &w;
    w.exec();
}

}  // namespace velmaro

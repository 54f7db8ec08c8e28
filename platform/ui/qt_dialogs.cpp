/*
 * Shows the program's file, input, colour and message dialogs with Qt, and opens links and files
 * through the desktop. The helpers in the unnamed namespace translate the program's option
 * structs, filter strings and button masks into Qt's terms and the answers back. The dialogs are
 * modal, so a call returns once the user has answered, and the file, text and colour queries
 * report a cancelled dialog as an empty optional. The two install functions hook the message box
 * and the wait cursor into the handlers that the rest of the program calls.
 */
#include "platform/ui/qt_dialogs.h"

#include <QColorDialog>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QUrl>

#include "platform/core/dispatcher.h"
#include "platform/ui/qt_names.h"

namespace velmaro {

namespace {

// Gives one Qt name filter for each description and pattern list. A description "Sound (*.wav)"
// with the patterns *.wav and *.aif is cut to "Sound" and becomes "Sound (*.wav *.aif)".
QStringList qtFilters(const std::string& filter) {
    QStringList out;
    for (const auto& [desc, patterns] : SplitDialogFilter(filter)) {
        QString d = QString::fromStdString(desc).trimmed();
        // Qt reads the patterns from a final "(...)": replace one the
        // description already carries rather than doubling it.
        if (d.endsWith(')') && d.contains('(')) d = d.left(d.lastIndexOf('(')).trimmed();
        QStringList p;
        for (const auto& s : patterns) p << QString::fromStdString(s);
        // Both texts go into one arg call, so a "%2" inside a description is not taken for a
        // placeholder.
        out << QStringLiteral("%1 (%2)").arg(d, p.join(' '));
    }
    return out;
}

std::optional<TFileDialogResult> runFileDialog(QWidget* parent, const TFileDialogOptions& o, bool save) {
    QFileDialog dlg(parent, QString::fromStdString(o.Title), QString::fromStdString(o.InitialDir));
    const QStringList filters = qtFilters(o.Filter);
    if (!filters.isEmpty()) {
        dlg.setNameFilters(filters);
        // FilterIndex counts from 1 and the Qt list from 0. With three filters, 0 is raised to 1
        // and picks the first, and 7 is lowered to 3 and picks the last. The check for an empty
        // list above keeps the clamp's upper bound at 1 or more.
        dlg.selectNameFilter(filters.value(std::clamp(o.FilterIndex, 1, int(filters.size())) - 1));
    }
    dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (save && !o.OverwritePrompt) dlg.setOption(QFileDialog::DontConfirmOverwrite);
    if (save && !o.DefaultExt.empty()) dlg.setDefaultSuffix(QString::fromStdString(o.DefaultExt));
    if (!o.FileName.empty()) dlg.selectFile(QString::fromStdString(o.FileName));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    TFileDialogResult r;
    r.FileName = dlg.selectedFiles().first().toStdString();
    // Turns the chosen filter back into an index from 1. A filter that is not found gives -1 + 1 =
    // 0, which the next line raises to 1.
    r.FilterIndex = filters.isEmpty() ? 1 : int(filters.indexOf(dlg.selectedNameFilter())) + 1;
    if (r.FilterIndex < 1) r.FilterIndex = 1;
    return r;
}

// buttons is a bit mask, and one that names none of the four known buttons still gets OK, so the
// box can be answered. Any result other than Yes, No or OK is returned as mrCancel.
TModalResult showBox(const std::string& text, TMsgDlgType type, unsigned buttons) {
    QMessageBox box;
    box.setWindowTitle(MessageBoxCaption(type));
    box.setText(ShownQString(text));  // the text may carry a name that is not UTF-8
    switch (type) {
        case mtWarning: box.setIcon(QMessageBox::Warning); break;
        case mtError: box.setIcon(QMessageBox::Critical); break;
        case mtInformation: box.setIcon(QMessageBox::Information); break;
        case mtConfirmation: box.setIcon(QMessageBox::Question); break;
    }
    QMessageBox::StandardButtons b;
    if (buttons & mbYes) b |= QMessageBox::Yes;
    if (buttons & mbNo) b |= QMessageBox::No;
    if (buttons & mbOK) b |= QMessageBox::Ok;
    if (buttons & mbCancel) b |= QMessageBox::Cancel;
    if (!b) b = QMessageBox::Ok;
    box.setStandardButtons(b);
    switch (box.exec()) {
        case QMessageBox::Yes: return mrYes;
        case QMessageBox::No: return mrNo;
        case QMessageBox::Ok: return mrOk;
        default: return mrCancel;
    }
}

}  // namespace

QString ShownWindowTitle(const QWidget& window) {
    // Qt adds the program's name to every title it hands the window manager.
    const QString title = window.windowTitle();
    const QString program = QGuiApplication::applicationDisplayName();
    // A title that already ends in the program's name stays as it is. Otherwise a window "Mixer"
    // of a program "Studio" is measured as "Mixer — Studio".
    if (program.isEmpty() || title.endsWith(program)) return title.isEmpty() ? program : title;
    return title + QString::fromUtf8(" \u2014 ") + program;
}

int TitleBarWidth(const QWidget& window) {
    // The window manager writes the title in a bold face of about the
    // application's size, between the window's icon and its three buttons.
    constexpr int kIconAndButtons = 150;
    QFont bold = window.font();
    bold.setBold(true);
    // The allowance is added to the measured text: a title 200 pixels wide gives 350.
    return QFontMetrics(bold).horizontalAdvance(ShownWindowTitle(window)) + kIconAndButtons;
}

// Two semicolons are the separator Qt expects between name filters held in one string.
QString ToQtFilter(const std::string& filter) { return qtFilters(filter).join(QStringLiteral(";;")); }

QString MessageBoxCaption(TMsgDlgType type) {
    switch (type) {
        case mtWarning: return QStringLiteral("Warning");
        case mtError: return QStringLiteral("Error");
        case mtConfirmation: return QStringLiteral("Confirm");
        case mtInformation: break;
    }
    return QStringLiteral("Information");
}

std::optional<TFileDialogResult> QtDialogs::OpenFile(const TFileDialogOptions& o) {
    return runFileDialog(parent(), o, false);
}

std::optional<TFileDialogResult> QtDialogs::SaveFile(const TFileDialogOptions& o) {
    return runFileDialog(parent(), o, true);
}

// A cancelled box gives back value, so the caller cannot tell it from an unchanged answer;
// InputQuery can. A text the user cleared and accepted is returned empty, not replaced by value.
std::string QtDialogs::InputBox(const std::string& caption, const std::string& prompt, const std::string& value) {
    return InputQuery(caption, prompt, value).value_or(value);
}

std::optional<std::string> QtDialogs::InputQuery(const std::string& caption, const std::string& prompt,
                                                 const std::string& value) {
    QInputDialog box(parent());
    box.setWindowTitle(QString::fromStdString(caption));
    box.setLabelText(QString::fromStdString(prompt));
    box.setInputMode(QInputDialog::TextInput);
    box.setTextValue(QString::fromStdString(value));
    // A box only as wide as its field would cut its own title short.
    if (auto* field = box.findChild<QLineEdit*>()) field->setMinimumWidth(TitleBarWidth(box));
    if (box.exec() != QDialog::Accepted) return std::nullopt;
    return box.textValue().toStdString();
}

// The colour holds red in its lowest byte, then green, then blue: 0x00FF8040 opens the dialog at
// red 64, green 128, blue 255. The top byte of initial is ignored, and it is 0 in the result.
std::optional<int32_t> QtDialogs::PickColor(int32_t initial) {
    const uint32_t v = uint32_t(initial);
    const QColor c = QColorDialog::getColor(QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF)), parent());
    if (!c.isValid()) return std::nullopt;
    return int32_t(uint32_t(c.red()) | (uint32_t(c.green()) << 8) | (uint32_t(c.blue()) << 16));
}

bool QtShell::Open(const std::string& urlOrPath) {
    const QString s = QString::fromStdString(urlOrPath);
    // "mailto:" has no "//"; a one-letter scheme would be a drive letter.
    const QUrl parsed(s, QUrl::StrictMode);
    // Only a valid text with a scheme of two or more letters is opened as a URL. "notes.txt" has
    // no scheme and "C:/notes.txt" has the scheme "c", so both become local files, as does a path
    // that starts with a slash.
    const QUrl url = !s.startsWith('/') && parsed.isValid() && parsed.scheme().size() > 1 ? parsed : QUrl::fromLocalFile(s);
    return QDesktopServices::openUrl(url);
}

// Widgets may be used only on the main thread, so a call from another thread is passed there
// through the dispatcher. The lambda writes to the local r by reference, so invoke must not return
// before it has run.
MessageBoxHandler InstallQtMessageBoxHandler() {
    return SetMessageBoxHandler([](const std::string& text, TMsgDlgType type, unsigned buttons) {
        Dispatcher& d = mainDispatcher();
        if (d.isMainThread()) return showBox(text, type, buttons);
        TModalResult r = mrCancel;
        d.invoke([&] { r = showBox(text, type, buttons); });
        return r;
    });
}

// Qt keeps override cursors on a stack, so each call with true needs a matching one with false
// before the normal cursor returns.
WaitCursorHandler InstallQtWaitCursor() {
    return SetWaitCursorHandler([](bool waiting) {
        if (waiting)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QGuiApplication::restoreOverrideCursor();
    });
}

}  // namespace velmaro

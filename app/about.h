#pragma once
// The about box: the program's name and version, and two links to its maker
// that the desktop's shell opens (the browser for the home page, the mail
// program for the support address). Made hidden at start; the main menu's
// "&About..." shows it modally, and it is kept for the next time.
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "platform/ui/dialog_ports.h"

namespace velmaro {

// Settings of the build.
inline constexpr char kHomePageAddress[] = "https://velmaro.example.org/";
inline constexpr char kSupportAddress[] = "support@velmaro.example.org";

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    // shell: opens the links; it must outlive the box.
    explicit TfrmAbout(ShellPort& shell, QWidget* parent = nullptr);

    void Button1Click() { accept(); }
    // The shell may refuse an address; nothing is reported then.
    void Label19Click();
    void Label6Click();

    QLabel* Label19;  // home page
    QLabel* Label6;   // support e-mail
    QLabel* Version;
    QPushButton* Button1;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    ShellPort& shell_;
};

}  // namespace velmaro

#pragma once
// The about box: the program's name and version, the links to its home page
// and its support address that the desktop's shell opens (the browser, the
// mail program), and the credit line. Made hidden at start; the main menu's
// "&About..." shows it modally, and it is kept for the next time.
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <string>

#include "platform/ui/dialog_ports.h"

namespace velmaro {

// What the box names, as the build set it (VELMARO_ABOUT_HOMEPAGE,
// VELMARO_ABOUT_EMAIL, VELMARO_ABOUT_CREDIT). An empty value hides its line.
struct TAboutText {
    // An address with a scheme ("https://...") as it stands, or a page under
    // the program's assets ("help/main-window.html", the default).
    std::string HomePage;
    std::string Email;
    std::string Credit;
};
TAboutText BuildAboutText();

// Where the home page leads: an address as it stands; a page under
// assetFolder as its full path while that file is there, else "" (nothing
// to show).
std::string HomePageTarget(const std::string& homePage, const std::filesystem::path& assetFolder);

// What the home-page line reads for the page at target: an address as it
// stands; a page of the program's own by its title, or by the setting as
// written when it has none - never by the folder the program was built or
// installed in.
QString HomePageCaption(const std::string& homePage, const std::string& target);

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    // shell: opens the links; it must outlive the box. The home page is
    // resolved against assetFolder.
    TfrmAbout(ShellPort& shell, const TAboutText& text, const std::filesystem::path& assetFolder,
              QWidget* parent = nullptr);

    void Button1Click() { accept(); }
    // The shell may refuse an address; nothing is reported then.
    void Label19Click();
    void Label6Click();

    // A line whose setting is empty (or whose page is missing) is hidden.
    QLabel* Label19;  // home page
    QLabel* Label6;   // support e-mail
    QLabel* Credit;
    QLabel* Version;
    QPushButton* Button1;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    ShellPort& shell_;
    std::string homePage_;
    std::string email_;
};

}  // namespace velmaro

#pragma once
// The preferences window: the two pages of TPreferencesForm as Qt controls.
// Every control event goes to the controller; the controls then show the
// controller's state again. Modal, made and freed per use.
#include <QDialog>
#include <array>
#include <functional>
#include <memory>

#include "app/core/preferences_controller.h"

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;

namespace velmaro {

class PreferencesWindow : public QDialog {
    Q_OBJECT
public:
    explicit PreferencesWindow(std::unique_ptr<TPreferencesForm> form, QWidget* parent = nullptr);
    ~PreferencesWindow() override;

    TPreferencesForm& Controller() { return *form_; }

    QTabWidget* PageControl1;
    QWidget* OptAudio;
    QWidget* TabSheet1;
    QComboBox* PlayCombo;
    QRadioButton* radioWindow;
    QRadioButton* radioThread;
    QRadioButton* radioInterrupt;
    QSlider* sliderBufferSize;
    QSpinBox* spinBufferSize;
    QLabel* labelBufferSize;
    std::array<QPushButton*, kColorCount> RzButton{};  // slot k at index k - 1
    QComboBox* ComboBox1;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* btnOk;
    QPushButton* btnApply;
    QPushButton* btnCancel;

    // Every way out (OK, Cancel, Esc, the close box) ends here.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    QWidget* buildAudioPage();
    QWidget* buildColorsPage();
    // Runs a handler; an error it raises goes to the error box. Then the
    // controls show the controller's state.
    void run(const std::function<void()>& handler);
    void sync();

    std::unique_ptr<TPreferencesForm> form_;
    bool syncing_ = false;
    bool shown_ = false;
    bool closed_ = false;
};

// Main thread: makes the window with the controller that makeForm gives (its
// dialogs and boxes belong to the window), shows it modally over parent and
// frees it.
void RunPreferencesWindow(
    QWidget* parent,
    const std::function<std::unique_ptr<TPreferencesForm>(DialogPort&, ShellPort&, IMessageView&)>& makeForm);

}  // namespace velmaro

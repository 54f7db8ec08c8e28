#pragma once
// The preferences window's controller: the "Audio" page (output device,
// callback mode, buffer count) and the "Colors" page (the 30 colours and the
// named colour schemes), with OK, Apply and Cancel.
//
// The settings object is the truth: the pages edit a copy. Apply puts the
// copy in force through the same guarded path the start-up uses
// (TPreferencesHooks::Apply), and the settings then hold what the devices
// kept. OK applies and writes the store. Every close goes back to the values
// confirmed before (the last OK, else those in force when the window opened)
// and re-reads the store over them, so whatever was applied or picked but not
// confirmed is dropped, and nothing unconfirmed is ever written.
//
// Main thread only. The window shows the state below after every handler.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/message_view.h"
#include "app/core/settings.h"
#include "platform/core/wave_format.h"
#include "platform/ui/dialog_ports.h"

namespace velmaro {

// What the window shows that does not change while it is open.
struct TPreferencesEnvironment {
    std::vector<std::string> OutputDevices;      // names of the devices 0 .. n - 1
    std::optional<WAVEFORMATEX> OutputFormat;    // the output device's, once a file was loaded
    char DecimalPoint = '.';                     // the user's locale's
    std::filesystem::path SchemeFolder;          // where the <name>.sc files live
    std::string SchemeFolderProblem;             // with no scheme folder: why, for the user
    std::filesystem::path HelpFile;              // our HTML help for this window; empty: none
};

struct TPreferencesHooks {
    // Puts the settings in force (devices, volume wheel, colours of every
    // window); returns the values a device refused.
    std::function<std::vector<TRefusal>()> Apply;
    // Every window takes the settings' colours (nothing else changes).
    std::function<void()> SetColors;
    // Reads the store's device settings and colours over the settings and
    // puts them in force; the volumes stay as the wheels have them.
    std::function<void()> Reload;
    // Writes the settings to the store.
    std::function<void()> Write;
};

// The names of the wave output devices, 0 .. n - 1, from the wave layer.
std::vector<std::string> OutputDeviceNames();

// The environment of the player's window: the wave layer's devices, the
// output device's format, the user's decimal point, scheme folder and help.
TPreferencesEnvironment PlayerPreferencesEnvironment(const WAVEFORMATEX* outputFormat);

// "264 Kb - 1.53 seconds": bytes in whole KiB and, with a format, their
// playing time in seconds with two decimals and the given decimal point.
std::string BufferSizeLabel(int32_t bytes, const WAVEFORMATEX* format, char decimalPoint);

class TPreferencesForm {
public:
    enum TPage { pgAudio, pgColors };
    enum TCallbackChoice { ccWindow, ccThread, ccInterrupt };

    static constexpr char kMapperName[] = "default";
    static constexpr int kMinBuffers = 2;  // the fewest the output device keeps
    static constexpr int kMaxBuffers = 200;
    static constexpr char kNoScheme[] = " ";

    TPreferencesForm(TPlayerSettings& settings, TPreferencesEnvironment env, TPreferencesHooks hooks,
                     DialogPort& dialogs, ShellPort& shell, IMessageView& messages);

    // --- handlers ---
    void FormShow();
    void PageControl1Change(TPage page);
    // The slider or the spin button moved to position.
    void BufferSizeChange(int position);
    void PlayComboChange(int index);
    void RadioClick(TCallbackChoice choice);
    // Colour button of slot 1 .. 30.
    void RzButtonClick(int slot);
    void ComboBox1Change(const std::string& text);
    void Button1Click();  // "Save as..."
    void Button2Click();  // "Delete"
    void btnOkClick();
    void btnApplyClick();
    void btnCancelClick();
    // Any close: after OK, Cancel, Esc or the close box. Runs once.
    void FormClose();
    // F1: the help for the page shown.
    void HelpRequested();

    // --- what the window shows ---
    TPage ActivePage() const { return page_; }
    int HelpContext() const { return page_ == pgAudio ? 1 : 2; }
    const std::vector<std::string>& DeviceItems() const { return deviceItems_; }
    int DeviceIndex() const { return deviceIndex_; }  // -1: none
    TCallbackChoice Callback() const { return callback_; }
    bool InterruptEnabled() const { return false; }  // the platform has no interrupt-time callbacks
    int BufferPosition() const { return bufferPosition_; }
    int32_t BufferBytes() const { return bufferBytes_; }
    const std::string& BufferLabel() const { return bufferLabel_; }
    TColor ButtonColor(int slot) const { return colors_[size_t(slot - 1)]; }
    const std::vector<std::string>& SchemeItems() const { return schemeItems_; }
    const std::string& SchemeText() const { return schemeText_; }
    bool DeleteEnabled() const { return deleteEnabled_; }
    // Set by OK (once it applied cleanly) and Cancel: the window closes.
    bool CloseRequested() const { return closeRequested_; }

private:
    void Shw();
    // The audio page from the settings, which mirror the output device.
    void ShowAudio();
    void UpdateBufferSizeLabel();
    // Applies the audio page and the colours; false when a device refused.
    bool ApplyPages();
    // Back to the confirmed values, then to the stored ones.
    void DropUnconfirmed();

    TPlayerSettings& settings_;
    TPreferencesEnvironment env_;
    TPreferencesHooks hooks_;
    DialogPort& dialogs_;
    ShellPort& shell_;
    IMessageView& messages_;
    TPlayerSettings confirmed_;

    TPage page_ = pgColors;
    std::vector<std::string> deviceItems_;
    int deviceIndex_ = -1;
    TCallbackChoice callback_ = ccThread;
    int bufferPosition_ = kMinBuffers;
    int32_t bufferBytes_ = 0;
    std::string bufferLabel_;
    TColorTable colors_{};
    std::vector<std::string> schemeItems_;
    std::string schemeText_ = kNoScheme;
    bool deleteEnabled_ = false;
    bool closeRequested_ = false;
    bool closed_ = false;
};

}  // namespace velmaro

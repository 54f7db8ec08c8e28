/*
 * Keeps the window's edits in member state and moves them to and from the shared settings_.
 * FormShow takes the snapshot confirmed_ and lets Shw fill both pages; the handlers then change
 * the member state, and only ComboBox1Change also writes settings_ directly. ApplyPages copies the
 * state into settings_, runs the Apply hook and refills the audio page from the result. btnOkClick
 * builds on it, then writes and renews confirmed_, while FormClose and Button2Click go back to
 * confirmed_ through DropUnconfirmed. Hooks may be left unset and are then skipped.
 */
#include "app/core/preferences_controller.h"

#include <algorithm>
#include <cstdio>

#include "app/core/help.h"
#include "app/core/paths.h"
#include "engine/chain/wave_units.h"
#include "engine/devices/wave_out.h"
#include "engine/sources/wave_format_text.h"

namespace velmaro {
namespace fs = std::filesystem;

namespace {

constexpr char kSaveCaption[] = "Save Color Scheme as...";
constexpr char kSavePrompt[] = "Scheme &name:";

// Also true for an empty string, since all_of holds on an empty range.
bool IsBlank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// A name that can be neither kept in the list nor written: empty, blank, or
// not a plain file name in the scheme folder.
bool IsRefusedSchemeName(const std::string& name) { return IsBlank(name) || !IsValidSchemeName(name); }

// Copies just the fields this window works from. The rest of the settings, such as the volumes,
// keep their current values when unconfirmed changes are dropped.
void CopyPreferences(const TPlayerSettings& from, TPlayerSettings& to) {
    to.NumBuffers = from.NumBuffers;
    to.BufferSize = from.BufferSize;
    to.DeviceID = from.DeviceID;
    to.CallBackMode = from.CallBackMode;
    to.Colors = from.Colors;
}

}  // namespace

std::vector<std::string> OutputDeviceNames() {
    std::vector<std::string> names;
    const int32_t n = static_cast<int32_t>(waveOutGetNumDevs());
    // The order matters: ShowAudio and ApplyPages turn a list position into a device id by
    // arithmetic, so name k must belong to device k.
    for (int32_t id = 0; id < n; ++id) names.push_back(GetWaveOutDeviceName(id));
    return names;
}

TPreferencesEnvironment PlayerPreferencesEnvironment(const WAVEFORMATEX* outputFormat) {
    TPreferencesEnvironment env;
    env.OutputDevices = OutputDeviceNames();
    // The format is copied, so the caller's pointer is needed only during this call.
    if (outputFormat) env.OutputFormat = *outputFormat;
    const TIntlProfile intl = wioReadLocaleIntlProfile();
    if (intl.sDecimal && !intl.sDecimal->empty()) env.DecimalPoint = (*intl.sDecimal)[0];
    env.SchemeFolder = UserDataFolder(&env.SchemeFolderProblem);
    env.HelpFile = FindAsset("help/preferences.html");
    return env;
}

std::string BufferSizeLabel(int32_t bytes, const WAVEFORMATEX* format, char decimalPoint) {
    // Integer division drops the remainder: 270000 bytes show as 263 Kb.
    std::string text = std::to_string(bytes / 1024) + " Kb";
    if (!format) return text;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", wioBytesToTime(format, bytes) / 1000.0);
    std::string s = seconds;
    std::replace(s.begin(), s.end(), '.', decimalPoint);
    return text + " - " + s + " seconds";
}

// The settings, dialogs, shell and messages are held by reference and must outlive the form; the
// environment and hooks are owned.
TPreferencesForm::TPreferencesForm(TPlayerSettings& settings, TPreferencesEnvironment env, TPreferencesHooks hooks,
                                   DialogPort& dialogs, ShellPort& shell, IMessageView& messages)
    : settings_(settings), env_(std::move(env)), hooks_(std::move(hooks)), dialogs_(dialogs), shell_(shell),
      messages_(messages), confirmed_(settings) {}

void TPreferencesForm::FormShow() {
    confirmed_ = settings_;
    Shw();
}

void TPreferencesForm::Shw() {
    // The standard scheme heads the list whatever the folder holds, and a file of the same name is
    // skipped below so that it is not listed twice.
    schemeItems_ = {kStandardSchemeName};
    for (std::string& name : ListColorSchemes(env_.SchemeFolder))
        if (name != kStandardSchemeName) schemeItems_.push_back(std::move(name));
    schemeText_ = kNoScheme;
    deleteEnabled_ = false;

    colors_ = settings_.Colors;
    ShowAudio();
}

void TPreferencesForm::ShowAudio() {
    // The settings may hold more buffers than the slider can show: IsValidNumBuffers accepts 300,
    // which appears here as 200.
    bufferPosition_ = std::clamp<int>(settings_.NumBuffers, kMinBuffers, kMaxBuffers);
    // The total is what ApplyPages later divides back into a count: 8 buffers of 32768 bytes make
    // 262144, shown as 256 Kb.
    bufferBytes_ = settings_.BufferSize * bufferPosition_;
    UpdateBufferSizeLabel();

    deviceItems_.clear();
    deviceIndex_ = -1;
    // Without any device the mapper entry is left out too, so the list is empty and the index
    // stays -1.
    if (!env_.OutputDevices.empty()) {
        deviceItems_.push_back(kMapperName);
        deviceItems_.insert(deviceItems_.end(), env_.OutputDevices.begin(), env_.OutputDevices.end());
        // Item 0 is the mapper, device -1, so every id sits one place further down. With two
        // devices the list has three items: id 1 selects item 2, while id 2 would need item 3 and
        // selects nothing.
        const int item = settings_.DeviceID + 1;
        if (item >= 0 && item < int(deviceItems_.size())) deviceIndex_ = item;
    }

    switch (settings_.CallBackMode) {
        case kCBWindow: callback_ = ccWindow; break;
        case kCBCallback: callback_ = ccInterrupt; break;
        default: callback_ = ccThread; break;
    }
}

void TPreferencesForm::UpdateBufferSizeLabel() {
    bufferLabel_ = BufferSizeLabel(bufferBytes_, env_.OutputFormat ? &*env_.OutputFormat : nullptr, env_.DecimalPoint);
}

void TPreferencesForm::PageControl1Change(TPage page) { page_ = page; }

void TPreferencesForm::BufferSizeChange(int position) {
    bufferPosition_ = std::clamp(position, kMinBuffers, kMaxBuffers);
    bufferBytes_ = settings_.BufferSize * bufferPosition_;
    UpdateBufferSizeLabel();
}

void TPreferencesForm::PlayComboChange(int index) {
    // An index outside the list counts as no selection, which ApplyPages turns into device -2.
    deviceIndex_ = index >= 0 && index < int(deviceItems_.size()) ? index : -1;
}

void TPreferencesForm::RadioClick(TCallbackChoice choice) { callback_ = choice; }

void TPreferencesForm::RzButtonClick(int slot) {
    if (slot < 1 || slot > kColorCount) return;
    // A reference into colors_, so a picked colour changes the page's copy only; the settings get
    // it in ApplyPages. A cancelled dialog leaves it as it was.
    TColor& c = colors_[size_t(slot - 1)];
    if (const auto picked = dialogs_.PickColor(c)) c = *picked & kColorMask;
}

void TPreferencesForm::ComboBox1Change(const std::string& text) {
    schemeText_ = text;
    deleteEnabled_ = text != kStandardSchemeName && text != kNoScheme;
    // A scheme shows in every window at once; it is kept only by OK.
    colors_ = LoadColors(env_.SchemeFolder, text);
    // Must come before the hook, because the windows take their colours from the settings.
    // DropUnconfirmed undoes it if OK never follows.
    settings_.Colors = colors_;
    if (hooks_.SetColors) hooks_.SetColors();
}

void TPreferencesForm::Button1Click() {
    // Only the standard scheme's name asks again; every other outcome leaves the loop.
    for (;;) {
        const std::string proposal =
            schemeText_ == kStandardSchemeName || IsBlank(schemeText_) ? std::string() : schemeText_;
        const std::optional<std::string> answer = dialogs_.InputQuery(kSaveCaption, kSavePrompt, proposal);
        if (!answer) return;  // cancelled: nothing is written
        if (*answer == kStandardSchemeName) {
            messages_.ShowError("Standard Scheme can not be edited.");
            continue;
        }
        if (IsRefusedSchemeName(*answer)) {
            messages_.ShowError("Invalid Scheme Name.");
            return;
        }
        // Saves the colours on the page, including picks that were not applied yet.
        if (!SaveColorScheme(env_.SchemeFolder, *answer, colors_)) {
            if (!env_.SchemeFolder.empty()) {
                messages_.ShowError("Cannot create file \"" + SchemeFilePath(env_.SchemeFolder, *answer).string() +
                                    "\".");
            } else {
                // Never the current folder instead: it may be anyone's.
                const std::string& why = env_.SchemeFolderProblem;
                messages_.ShowError("Cannot create file \"" + *answer + kSchemeExtension + "\". " +
                                    (why.empty() ? "There is no folder for the program's data." : why));
            }
            return;
        }
        // Saving over a listed scheme must not list it twice. The selected scheme and the Delete
        // state stay unchanged.
        if (std::find(schemeItems_.begin(), schemeItems_.end(), *answer) == schemeItems_.end())
            schemeItems_.push_back(*answer);
        return;
    }
}

void TPreferencesForm::Button2Click() {
    if (!deleteEnabled_ || !DeleteColorScheme(env_.SchemeFolder, schemeText_)) return;
    // Must precede Shw, which refills both pages from the settings. Audio changes that were
    // applied but not confirmed are therefore dropped here as well.
    DropUnconfirmed();
    Shw();
}

bool TPreferencesForm::ApplyPages() {
    settings_.Colors = colors_;
    settings_.DeviceID = deviceIndex_ - 1;  // item 0 is the wave mapper, -1; no item gives -2
    // Undoes the multiplication by the buffer size; the lower limit of 1 prevents a division by
    // zero.
    settings_.NumBuffers = bufferBytes_ / std::max<int32_t>(settings_.BufferSize, 1);
    settings_.CallBackMode = callback_ == ccWindow ? kCBWindow : callback_ == ccThread ? kCBThread : kCBCallback;
    const std::vector<TRefusal> refused = hooks_.Apply ? hooks_.Apply() : std::vector<TRefusal>{};
    ShowAudio();  // what the devices kept
    if (refused.empty()) return true;
    // Only the first refusal is shown. Its message can be empty, as ApplyGuarded leaves it for an
    // exception not derived from std::exception, and the setting's name then stands in.
    messages_.ShowError(refused.front().Message.empty()
                            ? "The device refused the setting \"" + refused.front().Name + "\"."
                            : refused.front().Message);
    return false;
}

void TPreferencesForm::btnApplyClick() { ApplyPages(); }

void TPreferencesForm::btnOkClick() {
    if (!ApplyPages()) return;  // the window stays open, nothing is saved
    if (hooks_.Write) hooks_.Write();
    // Renewed before the close, so that FormClose goes back to the values just accepted and not to
    // those from the opening.
    confirmed_ = settings_;
    closeRequested_ = true;
}

void TPreferencesForm::btnCancelClick() { closeRequested_ = true; }

void TPreferencesForm::FormClose() {
    // Nothing resets closed_, so one form object serves a single showing.
    if (closed_) return;
    closed_ = true;
    DropUnconfirmed();
}

void TPreferencesForm::DropUnconfirmed() {
    CopyPreferences(confirmed_, settings_);
    if (hooks_.Reload) hooks_.Reload();
}

void TPreferencesForm::HelpRequested() {
    std::error_code ec;
    // The error_code overload reports a bad path as false instead of throwing; without a help file
    // the request is silently ignored.
    if (env_.HelpFile.empty() || !fs::is_regular_file(env_.HelpFile, ec)) return;
    const std::string page = "file://" + env_.HelpFile.string() + (HelpContext() == 1 ? "#audio" : "#colors");
    if (!shell_.Open(page)) messages_.ShowError(HelpViewerMissingText(env_.HelpFile.string()));
}

}  // namespace velmaro

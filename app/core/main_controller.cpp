#include "app/core/main_controller.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <utility>

#include "app/core/paths.h"
#include "app/core/playlist_file.h"
#include "platform/core/utf8_text.h"

namespace velmaro {
namespace {

constexpr int kLcdChars = 12;  // the matrices' width; longer texts scroll

bool containsNoCase(const std::string& hay, const std::string& needle) {
    auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != hay.end();
}

// An ID3v1 field as stored, all 30 bytes; zero bytes show as blanks. The
// format knows no encoding: taggers write UTF-8 or a Windows code page.
std::string rawTagField(const TMpegFileInfo& info, int offset) {
    std::string s(reinterpret_cast<const char*>(info.ID3Tag) + offset, 30);
    std::replace(s.begin(), s.end(), '\0', ' ');
    return EightBitToUtf8(s);
}

// The matrices show a character per cell, so their width counts characters.
bool scrolls(const std::string& text) { return ShownLength(text) > kLcdChars; }

// Why a regular file cannot be opened for reading (the system's words), or
// empty when it can. The probes would only find it is no audio file.
std::string readError(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return {};
}

}  // namespace

void SplitTime(int32_t time, int16_t& hours, int16_t& minutes, int16_t& seconds, int16_t& msecs) {
    if (time < 1) {
        hours = minutes = seconds = msecs = 0;
        return;
    }
    const int32_t totalMinutes = time / 60000;
    hours = int16_t(totalMinutes / 60);
    minutes = int16_t(totalMinutes % 60);
    seconds = int16_t((time % 60000) / 1000);
    msecs = int16_t(time % 1000);
}

TMainForm::TMainForm(IMainView& view, IPlayerChain& chain, IPlayerTimer& hiTimer, IPlayerTimer& pauseTimer)
    : view_(view), chain_(chain), hiTimer_(hiTimer), pauseTimer_(pauseTimer) {}

void TMainForm::SetLabel(TStateLabel l, bool lit) {
    labelTag_[int(l)] = lit ? 1 : 0;
    view_.SetStateLabel(l, lit);
}

void TMainForm::SetLabels(bool play, bool pause, bool stop) {
    SetLabel(TStateLabel::Play, play);
    SetLabel(TStateLabel::Pause, pause);
    SetLabel(TStateLabel::Stop, stop);
}

void TMainForm::SetTransportRunning(bool running) {
    SetCommand(TPlayerCommand::Play, !running);
    SetCommand(TPlayerCommand::Pause, running);
    SetCommand(TPlayerCommand::Stop, running);
}

// ---- opening ---------------------------------------------------------------

template <class F>
void TMainForm::RunCommand(F&& command) {
    ++commandDepth_;
    std::exception_ptr failed;
    try {
        command();
    } catch (...) {
        failed = std::current_exception();
    }
    if (--commandDepth_ == 0) {
        // Each held file opens even after a failed command: its start was
        // told that it was taken. The first error is the one reported.
        while (!heldHandovers_.empty()) {
            const std::string path = std::move(heldHandovers_.front());
            heldHandovers_.pop_front();
            try {
                OPN(path);
            } catch (...) {
                if (!failed) failed = std::current_exception();
            }
        }
    }
    if (failed) std::rethrow_exception(failed);
}

void TMainForm::OPN(std::string path) {
    RunCommand([&] { OpenPath(path); });
}

void TMainForm::OpenPath(const std::string& path) {
    autoAdvance_ = false;
    CancelGap();  // nothing may start after the user chose another file
    chain_.StopDevice();
    view_.SetMatrix(1, "LOADING...", false);
    view_.SetMatrix(2, "", false);
    view_.ProcessPendingMessages();
    const int boxesBefore = errorsShown_;
    bool listed = false;
    try {
        listed = LoadList(path);
    } catch (const EInOutError& e) {
        Nofile();
        ShowError(e.what());
        return;
    }
    if (!listed) {
        Nofile();
        ShowError(path + " is not a valid Audiofile");
        return;
    }
    if (!containsNoCase(path, ".lst") && !containsNoCase(path, ".m3u")) playlistName_ = "noname.lst";
    // A list whose files all exist but none plays says so too, unless each
    // file already said why.
    if (chain_.MpegEmpty() && chain_.WaveEmpty() && errorsShown_ == boxesBefore)
        ShowError(path + " is not a valid Audiofile");
}

bool TMainForm::LoadList(const std::string& path) {
    if (path.empty() || !IsRegularFile(path)) return false;
    if (const std::string why = readError(path); !why.empty()) throw EInOutError(path + ": " + why);
    const bool audio = chain_.IsMpegFile(path) || chain_.IsWaveFile(path);
    std::vector<std::string> entries;
    if (audio) {
        entries.push_back(path);
    } else {
        LoadPlaylistFile(path, entries);
        // Any other data read as a list gives lines that name no file: such
        // a file is no list, and the list that was there stays.
        const std::string folder = FolderOf(path);
        if (std::none_of(entries.begin(), entries.end(), [&](const std::string& e) {
                return IsRegularFile(ResolvePlaylistEntry(e, folder, programFolder_, IsRegularFile));
            }))
            return false;
    }
    playlistIndex_ = 0;
    playlist_ = std::move(entries);
    if (!audio) playlistName_ = path;
    chain_.SetMpegFileName("");
    chain_.SetWaveFileName("");
    if (!TryLoadFrom(0, 1)) Nofile();
    return true;
}

bool TMainForm::TryLoadFrom(int index, int step) {
    for (int i = index; i >= 0 && i < int(playlist_.size()); i += step) {
        playlistIndex_ = i;
        if (LoadItem(i)) return true;
    }
    return false;
}

bool TMainForm::LoadItem(int index) {
    chain_.SetMpegFileName("");
    chain_.SetWaveFileName("");
    if (index < 0 || index >= int(playlist_.size())) return false;
    const std::string name =
        ResolvePlaylistEntry(playlist_[index], FolderOf(playlistName_), programFolder_, IsRegularFile);
    // Only regular files are probed: reading a FIFO or a device would hang.
    if (name.empty() || !IsRegularFile(name)) return false;
    if (const std::string why = readError(name); !why.empty()) {
        ShowError(name + ": " + why);
        return false;
    }
    try {
        return TakeFile(name);
    } catch (const std::exception& e) {
        // A file whose format the chain refuses did not load: its message,
        // and the sources are emptied so the walk can go on to the next.
        try {
            chain_.SetMpegFileName("");
            chain_.SetWaveFileName("");
        } catch (const std::exception&) {
        }
        ShowError(name + ": " + e.what());
        return false;
    }
}

bool TMainForm::TakeFile(const std::string& name) {
    bool loaded = false;
    if (chain_.IsMpegFile(name)) {
        chain_.SetMpegFileName(name);
        mpegName_ = name;
        chain_.UseMpegSource();
        loaded = true;
        elapsedMs_ = 0;
        lastOutPos_ = 0;
        positionBase_ = 0;
        ShowFileInfo();
    }
    if (chain_.IsWaveFile(name)) {
        chain_.SetWaveFileName(name);
        chain_.UseWaveSource();
        loaded = true;
        elapsedMs_ = 0;
        lastOutPos_ = 0;
        positionBase_ = 0;
        ShowFileInfo();
    }
    return loaded;
}

void TMainForm::Nofile() {
    // The caption names no file that is gone from the displays.
    view_.SetCaption(kMainWindowCaption);
    view_.SetMatrix(1, "NO FILE", false);
    view_.SetMatrix(2, "", false);
    view_.SetRateLed(0);
    view_.SetIndexLed(0);
    view_.SetCountLed(0);
    view_.SetBitRateLed(0, "");
    layerTag_ = 0;
    view_.SetLayer(false, "");
    view_.SetStereoIndicator(false, false);
    view_.SetTotalClock(0, 0);
    view_.SetElapsedHoursDigits(0);
    view_.SetElapsedMinutesDigits(0);
    lastShownMinutes_ = lastShownSeconds_ = 0;
    SetLabel(TStateLabel::Stop, false);
    SetCommand(TPlayerCommand::Play, false);
    SetCommand(TPlayerCommand::Previous, false);
    SetCommand(TPlayerCommand::Next, false);
    view_.SetPositionBarEnabled(false);
    view_.SetPositionMax(0);
}

void TMainForm::FOpen() {
    const int n = int(playlist_.size());
    view_.SetIndexLed(std::min(playlistIndex_ + 1, 99));
    view_.SetCountLed(std::min(n, 99));
    SetTransportRunning(false);
    SetCommand(TPlayerCommand::Previous, n >= 2 && playlistIndex_ >= 1);
    SetCommand(TPlayerCommand::Next, n > 1 && playlistIndex_ < n - 1);
    SetLabels(false, false, true);
}

void TMainForm::ShowFileInfo() {
    int16_t h, m, s, ms;
    if (!chain_.MpegEmpty()) {
        const TMpegFileInfo info = chain_.MpegInfo();
        view_.SetCaption(mpegName_);
        view_.SetPositionBarEnabled(true);
        const std::string file = BaseName(mpegName_);
        view_.SetMatrix(1, file, scrolls(file));
        const std::string tag = "TITLE: " + rawTagField(info, 3) + " ARTIST: " + rawTagField(info, 33) +
                                " ALBUM: " + rawTagField(info, 63);
        view_.SetMatrix(2, tag, scrolls(tag));
        SplitTime(info.Time, h, m, s, ms);
        view_.SetTotalClock(m, s);
        view_.SetPositionMax(info.Time);
        view_.SetRateLed(info.PlayBackRate / 1000);
        layerTag_ = 1;
        static const char* const kLayers[] = {"I", "II", "III"};
        view_.SetLayer(true, info.Layer >= 1 && info.Layer <= 3 ? kLayers[info.Layer - 1] : "");
        view_.SetStereoIndicator(true, info.Mode == smStereo || info.Mode == smJointStereo);
        view_.SetBitRateLed(info.BitRate, "KBit/s");
        FOpen();
        mrud_write(mpegName_);
        mrud_read();
    }
    if (!chain_.WaveEmpty()) {
        const std::string name = chain_.WaveFileName();
        // The caption names what plays, a wave file as well as an MPEG one.
        view_.SetCaption(name);
        view_.SetPositionBarEnabled(true);
        const std::string file = BaseName(name);
        view_.SetMatrix(1, file, scrolls(file));
        view_.SetMatrix(2, "", false);
        const int32_t length = chain_.WaveLengthMs();
        SplitTime(length, h, m, s, ms);
        view_.SetTotalClock(m, s);
        view_.SetPositionMax(length);
        view_.SetRateLed(int(chain_.WaveSampleRate() / 1000));
        layerTag_ = 0;
        view_.SetLayer(false, "");
        view_.SetStereoIndicator(true, chain_.WaveStereo());
        view_.SetBitRateLed(chain_.WaveBits(), "Bit");
        FOpen();
        mrud_write(name);
        mrud_read();
    }
    if (chain_.MpegEmpty() && chain_.WaveEmpty()) Nofile();
    LeaveCdMode();
}

void TMainForm::LeaveCdMode() {
    if (sourceMode_ == TSourceMode::File) return;
    if (EqualizerBackToFileMode) EqualizerBackToFileMode();
    chain_.StopDevice();
    chain_.CloseDevice();
    chain_.OpenDevice();
}

void TMainForm::ShowElapsed(int32_t ms) {
    int16_t h, m, s, msecs;
    SplitTime(ms, h, m, s, msecs);
    if (s != lastShownSeconds_) {
        view_.SetElapsedMinutesDigits(s);
        lastShownSeconds_ = s;
    }
    if (m != lastShownMinutes_) {
        view_.SetElapsedHoursDigits(m);
        lastShownMinutes_ = m;
    }
}

// ---- transport -------------------------------------------------------------

void TMainForm::btnPlayClick() {
    if (EqualizerPowerOn) EqualizerPowerOn();
    LeaveCdMode();
    autoAdvance_ = false;
    if (!playlist_.empty()) {
        if (!chain_.Playing()) {
            LoadItem(playlistIndex_);
            chain_.StartDevice();
        } else if (chain_.Paused()) {
            chain_.RestartDevice();
        } else {
            chain_.StopDevice();
            chain_.StartDevice();
        }
    }
    autoAdvance_ = true;
}

void TMainForm::btnPauseClick() {
    if (!chain_.Playing()) return;
    if (chain_.Paused())
        chain_.RestartDevice();
    else
        chain_.PauseDevice();
}

void TMainForm::btnStopClick() {
    autoAdvance_ = false;
    CancelGap();  // a stopped player stays stopped
    chain_.StopDevice();
}

void TMainForm::btnPrevClick() { StepEntry(-1); }

void TMainForm::btnNextClick() { StepEntry(1); }

void TMainForm::StepEntry(int step) {
    autoAdvance_ = false;
    const bool atEnd = step < 0 ? playlistIndex_ < 1 : playlistIndex_ >= int(playlist_.size()) - 1;
    if (atEnd) {
        autoAdvance_ = true;
        return;
    }
    const int saved = playlistIndex_;
    const bool started = chain_.Playing();
    if (started) chain_.StopDevice();  // its stop event does not advance: AutoAdvance is off
    if (TryLoadFrom(saved + step, step)) {
        if (started) chain_.StartDevice();
        autoAdvance_ = true;
    } else {
        playlistIndex_ = saved;
        LoadItem(saved);
    }
}

void TMainForm::btnOpenClick() {
    if (!dialogs_) return;
    TFileDialogOptions o;
    o.Title = "Open";
    o.Filter =
        "All Supported Formats (*.wav *.mp2 *.mp3 *.l2 *.l3 *.atx *.lst *.m3u)|"
        "*.wav;*.mp2;*.mp3;*.l2;*.l3;*.atx;*.lst;*.m3u|"
        "Wave Files (*.wav)|*.wav|MPEG Audio Files (*.mp2 *.mp3 *.l2 *.l3)|*.mp2;*.mp3;*.l2;*.l3|"
        "Antex MPEG Files (*.atx)|*.atx|Playlist Files (*.m3u)|*.m3u|Playlist Files (*.lst)|*.lst|"
        "All Files (*)|*";
    if (const auto chosen = dialogs_->OpenFile(o)) OPN(chosen->FileName);
}

void TMainForm::btnPlayListClick() {
    if (!RunPlaylistEditor) return;
    // A file handed over while the editor is open waits until its list was
    // taken, so the editor's OK never replaces a list the user has not seen.
    RunCommand([this] {
        std::vector<std::string> items;
        std::string name;
        if (RunPlaylistEditor(items, name)) TakeEditorList(std::move(items), name);
    });
}

void TMainForm::TakeEditorList(std::vector<std::string> items, const std::string& name) {
    // A list in its gap counts as playing: the new list plays on, as the
    // gap's end would have started the next entry.
    const bool wasStarted = chain_.Playing() || pauseTimer_.Enabled() || heldStart_;
    autoAdvance_ = false;
    CancelGap();
    chain_.StopDevice();
    playlist_ = std::move(items);
    playlistName_ = name;
    if (playlistIndex_ > int(playlist_.size()) - 1) playlistIndex_ = 0;
    if (!TryLoadFrom(playlistIndex_, 1)) {
        Nofile();
        return;
    }
    if (wasStarted) btnPlayClick();
}

void TMainForm::OpenHandedOver(const std::string& path) {
    if (commandDepth_ > 0)
        heldHandovers_.push_back(path);
    else
        OPN(path);
}

// ---- device events ---------------------------------------------------------

void TMainForm::WaveOutStart() {
    tickCount_ = 0;
    hiTimer_.SetEnabled(true);
    if (sourceMode_ != TSourceMode::File) return;
    SetCommand(TPlayerCommand::Preferences, false);
    SetTransportRunning(true);
    SetLabels(true, false, false);
}

void TMainForm::WaveOutPause() {
    if (sourceMode_ == TSourceMode::File) SetLabel(TStateLabel::Pause, true);
}

void TMainForm::WaveOutRestart() {
    if (sourceMode_ == TSourceMode::File) SetLabel(TStateLabel::Pause, false);
}

void TMainForm::WaveOutStop() {
    hiTimer_.SetEnabled(false);
    if (sourceMode_ != TSourceMode::File) return;
    chain_.CloseDevice();
    seeking_ = false;
    ShowElapsed(0);
    view_.SetPosition(0);
    positionBase_ = 0;
    // The next start plays from the beginning of the source, also when it
    // is not loaded afresh (Play while playing): the clock counts from 0.
    elapsedMs_ = 0;
    lastOutPos_ = 0;
    SetCommand(TPlayerCommand::Preferences, true);
    SetTransportRunning(false);
    SetLabels(false, false, true);
    if (!autoAdvance_) return;
    const int n = int(playlist_.size());
    if (playlistIndex_ < n - 1 && TryLoadFrom(playlistIndex_ + 1, 1)) {
        pauseTimer_.SetEnabled(true);  // the next entry plays after the gap
        return;
    }
    // The list has ended: the first loadable entry stays loaded, stopped.
    if (!TryLoadFrom(0, 1)) playlistIndex_ = n;
}

// ---- timers ----------------------------------------------------------------

void TMainForm::HiTimerTimer() {
    chain_.TriggerDisplays();
    if (sourceMode_ != TSourceMode::File) return;
    ++tickCount_;
    if (tickCount_ % 5 != 0 || !chain_.Playing() || seeking_) return;
    const auto pos = static_cast<int32_t>(chain_.GetPosition());
    view_.SetPosition(static_cast<int32_t>(positionBase_ + pos));
    elapsedMs_ += pos - lastOutPos_;
    ShowElapsed(elapsedMs_);
    lastOutPos_ = pos;
}

void TMainForm::MMPauseTimerTimer() {
    pauseTimer_.SetEnabled(false);
    // The window that changes the chain starts it when it has closed.
    if (chainWindowOpen_) {
        heldStart_ = true;
        return;
    }
    chain_.StartDevice();
}

void TMainForm::CancelGap() {
    pauseTimer_.SetEnabled(false);
    heldStart_ = false;
}

// ---- seeking ---------------------------------------------------------------

void TMainForm::RzTrackBar1MouseDown() {
    trackDragging_ = true;
    seeking_ = true;
    // The press has already moved the thumb to the mouse: whether the output
    // rests is the device's to say, not the bar's.
    if (!chain_.Playing()) {
        chain_.StartDevice();
        if (EqualizerPowerOn) EqualizerPowerOn();
    }
    chain_.PauseDevice();
    // A press that is released without a move still plays from where it
    // put the thumb.
    SeekToBar();
}

void TMainForm::RzTrackBar1MouseMove() {
    if (!trackDragging_) return;
    SeekToBar();
}

void TMainForm::SeekToBar() {
    elapsedMs_ = view_.Position();
    if (!chain_.MpegEmpty()) {
        // The exact frame duration, not a rounded one: over minutes the
        // rounding error would put the sound seconds away from the clock.
        const double frameMs = chain_.MpegInfo().FrameTime;
        if (frameMs > 0) chain_.MpegSeekFrame(static_cast<int32_t>(std::floor(elapsedMs_ / frameMs)));
    }
    if (!chain_.WaveEmpty()) chain_.WaveSeekMs(elapsedMs_);
    ShowElapsed(elapsedMs_);
}

void TMainForm::RzTrackBar1MouseUp() {
    trackDragging_ = false;
    positionBase_ = view_.Position();
    chain_.ResetDevice();
    chain_.RestartDevice();
    lastOutPos_ = 0;
    seeking_ = false;
}

// ---- power, window ---------------------------------------------------------

void TMainForm::VrSwitch1Change() {
    if (powerTag_ == 0) {
        wheelEnabled_ = true;
        view_.SetVolumeWheelEnabled(true);
        SetCommand(TPlayerCommand::Open, true);
        SetCommand(TPlayerCommand::Playlist, true);
        powerTag_ = 1;
        view_.SetIndexLed(0);
        view_.SetCountLed(0);
        view_.SetBitRateLed(0, "");
        view_.SetRateLed(0);
        view_.SetLedPanelsEnabled(true);
        view_.SetColors();
        mrud_read();
        return;
    }
    wheelEnabled_ = false;
    view_.SetVolumeWheelEnabled(false);
    view_.SetPositionBarEnabled(false);
    powerTag_ = 0;
    if (sourceMode_ == TSourceMode::File) btnStopClick();
    CancelGap();
    for (auto c : {TPlayerCommand::Play, TPlayerCommand::Pause, TPlayerCommand::Stop, TPlayerCommand::Previous,
                   TPlayerCommand::Next, TPlayerCommand::Open, TPlayerCommand::Playlist})
        SetCommand(c, false);
    view_.SetStereoIndicator(false, false);
    playlist_.clear();
    view_.SetMatrix(1, "", false);
    view_.SetMatrix(2, "", false);
    layerTag_ = 0;
    view_.SetLayer(false, "");
    SetLabel(TStateLabel::Stop, false);
    view_.SetLedPanelsEnabled(false);
    view_.SetTotalClock(0, 0);
    SetCommand(TPlayerCommand::RecentFiles, false);
    view_.SetColors();
}

void TMainForm::MMWheel1Change(int value) {
    // In CD mode the CD player's own wheel governs the volume stage.
    if (wheelEnabled_ && sourceMode_ == TSourceMode::File && SetMasterVolume) SetMasterVolume(value);
}

void TMainForm::PreferencesClick() {
    if (!RunPreferences || (sourceMode_ == TSourceMode::File && chain_.Playing())) return;
    // The window reconfigures the output device, which must not start under
    // it: a gap that ends meanwhile starts its entry when the window closes.
    chainWindowOpen_ = true;
    try {
        RunPreferences();
    } catch (...) {
        chainWindowOpen_ = false;
        CancelGap();
        throw;
    }
    chainWindowOpen_ = false;
    if (std::exchange(heldStart_, false)) chain_.StartDevice();
}

void TMainForm::Info1Click() {
    if (RunAbout) RunAbout();
}

// ---- recent files ----------------------------------------------------------

void TMainForm::mrud_read() {
    if (!recentStore_) return;
    const std::optional<TRecentList> stored = recentStore_->Read();
    if (!stored) return;
    for (int k = 1; k <= kRecentFileCount; ++k) {
        const std::string& path = (*stored)[k - 1];
        // An empty value leaves a shown item as it was.
        if (path.empty()) continue;
        recent_[k - 1] = path;
        view_.SetRecentItem(k, path);
        SetCommand(TPlayerCommand::RecentFiles, true);
    }
}

void TMainForm::mrud_write(const std::string& path) {
    if (!recentStore_) return;
    TRecentList list = recentStore_->Read().value_or(TRecentList{});
    if (PutOnTop(list, path)) recentStore_->Write(list);
}

void TMainForm::mrud(int i) {
    if (i < 0 || i >= kRecentFileCount || recent_[i].empty()) return;
    OPN(recent_[i]);
}

void TMainForm::FormShow(const std::string& commandLineFile) {
    const bool first = !shownOnce_;
    shownOnce_ = true;
    if (!first || commandLineFile.empty()) return;
    RunCommand([&] {
        if (powerTag_ == 0) {
            view_.SetPowerSwitch(1);
            VrSwitch1Change();
        }
        view_.ProcessPendingMessages();
        OPN(commandLineFile);
    });
}

void TMainForm::FormClose() {
    autoAdvance_ = false;
    CancelGap();
    chain_.CloseDevice();
}

void TMainForm::WMDropFiles(const std::vector<std::string>& files) {
    if (files.empty()) return;
    if (powerTag_ == 0) {
        view_.SetPowerSwitch(1);
        VrSwitch1Change();
    }
    OPN(files.front());
}

}  // namespace velmaro

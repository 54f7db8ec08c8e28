#pragma once
// The main window's controller: it owns the play list, loads entries into
// the MPEG or the wave source, drives the output device through the transport
// commands, reacts to the device's events, advances through the list after a
// gap when a file ends, keeps the position display moving and seeks. It runs
// on the main thread only and takes no lock; the device's events reach it
// through the dispatcher.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/player_ports.h"
#include "app/core/recent_files.h"
#include "app/core/window_links.h"
#include "platform/ui/dialog_ports.h"

namespace velmaro {

// Milliseconds into hours, minutes, seconds and milliseconds; a time below 1
// gives zeros.
void SplitTime(int32_t time, int16_t& hours, int16_t& minutes, int16_t& seconds, int16_t& msecs);

class TMainForm {
public:
    TMainForm(IMainView& view, IPlayerChain& chain, IPlayerTimer& hiTimer, IPlayerTimer& pauseTimer);

    // Where relative list entries are looked for after the list's own folder.
    void SetProgramFolder(std::string folder) { programFolder_ = std::move(folder); }
    // Hooks to the neighbouring windows, when they exist.
    std::function<void()> EqualizerPowerOn;         // the equalizer window's switch to on
    std::function<void()> EqualizerBackToFileMode;  // its "PL" button
    // Runs the playlist editor: true when it ended with OK, giving the new
    // list and its file name.
    std::function<bool(std::vector<std::string>& items, std::string& name)> RunPlaylistEditor;
    // The preferences window, shown modally; its menu item stays disabled
    // while this is unset.
    std::function<void()> RunPreferences;
    // The about box, shown modally.
    std::function<void()> RunAbout;
    // The volume stage of the file chain takes the wheel's value.
    std::function<void(int)> SetMasterVolume;

    // Where the recent files are kept; none: the menu stays empty.
    void SetRecentStore(IRecentStore* store) { recentStore_ = store; }
    // The standard dialogs (the open command asks for a file through it);
    // none means the command does nothing. The caller keeps it alive.
    void SetDialogs(DialogPort* dialogs) { dialogs_ = dialogs; }

    // Opening. Every path that gives nothing to play says why in a box.
    void OPN(std::string path);
    // True for an audio file or a list with an entry that names an existing
    // file; false, with the list as it was, for a path that is neither.
    // Throws EInOutError for a file that cannot be read.
    bool LoadList(const std::string& path);
    // A file the chain refuses (a format it cannot play) counts as one that
    // did not load: its error is shown and false returned.
    bool LoadItem(int index);
    void Nofile();
    void FOpen();
    void ShowFileInfo();
    void ShowElapsed(int32_t ms);

    // Recent files: fill the menu from the store; put a loaded file at its
    // top; open item i + 1 (i from 0 to 8).
    void mrud_read();
    void mrud_write(const std::string& path);
    void mrud(int i);
    // The path item k (1 .. 9) shows, and whether it is shown.
    const std::string& RecentPath(int k) const { return recent_[k - 1]; }
    bool RecentVisible(int k) const { return !recent_[k - 1].empty(); }

    // Transport.
    void btnPlayClick();
    void btnPauseClick();
    void btnStopClick();
    void btnPrevClick();
    void btnNextClick();
    void btnOpenClick();
    void btnPlayListClick();
    // A file handed over by a second start. While a command runs (an opening
    // that redraws, the playlist editor until its list was taken) it waits and
    // opens after it, in the order the files came: the command would
    // otherwise load over a file its second start was told was taken.
    void OpenHandedOver(const std::string& path);

    // Output device events.
    void WaveOutStart();
    void WaveOutPause();
    void WaveOutRestart();
    void WaveOutStop();

    // Timers.
    void HiTimerTimer();
    void MMPauseTimerTimer();

    // The position bar.
    void RzTrackBar1MouseDown();
    void RzTrackBar1MouseMove();
    void RzTrackBar1MouseUp();

    // The power switch moved (its position is already the new one).
    void VrSwitch1Change();
    // The volume wheel turned to value (0 .. 32768).
    void MMWheel1Change(int value);
    // Menu commands that open modal windows. Playback goes on behind them;
    // only what the user confirms there changes what plays. "Preferences..."
    // does nothing while a file plays, and a gap that ends while it is open
    // starts its entry once it has closed.
    void PreferencesClick();
    void Info1Click();
    bool PoweredOn() const { return powerTag_ == 1; }

    // Window handlers. FormShow opens the start-up file at the first showing
    // only, so showing a hidden window again does not replace what plays.
    void FormShow(const std::string& commandLineFile);
    void FormClose();
    // Files dropped on the window; only the first is opened.
    void WMDropFiles(const std::vector<std::string>& files);

    // State, for the windows and for tests.
    TSourceMode SourceMode() const { return sourceMode_; }
    void SetSourceMode(TSourceMode m) { sourceMode_ = m; }
    // Whether the command's keys and menu items are enabled.
    bool CommandEnabled(TPlayerCommand c) const { return commandEnabled_[size_t(c)]; }
    const std::vector<std::string>& Playlist() const { return playlist_; }
    const std::string& PlaylistName() const { return playlistName_; }
    int32_t PlaylistIndex() const { return playlistIndex_; }
    bool AutoAdvance() const { return autoAdvance_; }
    int32_t ElapsedMs() const { return elapsedMs_; }
    bool Seeking() const { return seeking_; }
    bool StateLabelLit(TStateLabel l) const { return labelTag_[int(l)] == 1; }
    bool LayerLit() const { return layerTag_ == 1; }

private:
    // The sources and the clock go where the bar's thumb stands.
    void SeekToBar();
    // Runs a command that lets messages run; files handed over meanwhile
    // open when the outermost command has ended.
    template <class F>
    void RunCommand(F&& command);
    void OpenPath(const std::string& path);
    // Hands a probed file to its source; the chain may refuse its format.
    bool TakeFile(const std::string& name);
    bool TryLoadFrom(int index, int step);
    // Every box of the controller goes through here, so that a command can
    // tell whether it has already said something.
    void ShowError(const std::string& text) {
        ++errorsShown_;
        view_.ShowError(text);
    }
    void SetCommand(TPlayerCommand c, bool on) {
        commandEnabled_[size_t(c)] = on;
        view_.SetCommandEnabled(c, on);
    }
    void SetLabel(TStateLabel l, bool lit);
    void SetLabels(bool play, bool pause, bool stop);
    // Play while the device rests; Pause and Stop while it runs.
    void SetTransportRunning(bool running);
    // Previous (-1) and Next (1): the nearest loadable entry that way.
    void StepEntry(int step);
    void TakeEditorList(std::vector<std::string> items, const std::string& name);
    // Nothing starts after the gap.
    void CancelGap();
    // In CD mode: the equalizer window's "PL", then the output reopened
    // empty for the file chain.
    void LeaveCdMode();

    IMainView& view_;
    IPlayerChain& chain_;
    DialogPort* dialogs_ = nullptr;
    IPlayerTimer& hiTimer_;
    IPlayerTimer& pauseTimer_;
    std::string programFolder_;

    TSourceMode sourceMode_ = TSourceMode::File;
    // As this controller last set them; the view makes its keys disabled.
    std::array<bool, size_t(TPlayerCommand::RecentFiles) + 1> commandEnabled_{};
    std::vector<std::string> playlist_;
    std::string playlistName_ = "noname.lst";
    int32_t playlistIndex_ = 0;
    bool autoAdvance_ = false;
    int64_t positionBase_ = 0;
    int32_t elapsedMs_ = 0;
    int32_t lastOutPos_ = 0;
    int32_t tickCount_ = 0;
    bool seeking_ = false;
    bool trackDragging_ = false;
    int16_t lastShownMinutes_ = 0;
    int16_t lastShownSeconds_ = 0;
    int powerTag_ = 0;
    int labelTag_[3] = {0, 0, 0};
    int layerTag_ = 0;
    bool shownOnce_ = false;
    bool wheelEnabled_ = false;
    IRecentStore* recentStore_ = nullptr;
    TRecentList recent_;  // what the menu shows; "" for an item never shown
    int commandDepth_ = 0;
    int errorsShown_ = 0;
    bool chainWindowOpen_ = false;  // the preferences are up
    bool heldStart_ = false;        // a gap ended under them
    std::deque<std::string> heldHandovers_;
    std::string mpegName_;
};

}  // namespace velmaro

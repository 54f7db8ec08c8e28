#pragma once
// The playlist editor's model and controller, free of Qt. The window (app/playlist_editor_window.*)
// shows its state and forwards its controls' events here:
//
//   left:  a folder and the audio files in it (the window lists them), with the
//          files the user selected and the one under the cursor;
//   right: the play list, PlayItems, with a selection flag per row, the focused
//          row and the first visible row;
//   the buttons' enabled states, the two information panes and the caption.
//
// Entries are kept as the bytes of their paths; the window decides how to show
// them. Each row also holds the file its entry names, found from the list it
// came from, so that an entry taken into a list of another folder (Append
// List, Save List as) is written to name the same file from there; and the
// remark lines an ".m3u" list had before it ("#EXTINF:..."), which go wherever
// the row goes. Files are read and written through LoadPlaylistRecords and
// SavePlaylistRecords, the file dialogs go through the dialog port, the error
// boxes and the question to save through the message view. Main thread only.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/message_view.h"
#include "app/core/playlist_file.h"
#include "engine/sources/mpeg_dll.h"
#include "platform/ui/dialog_ports.h"

namespace velmaro {

enum class TPlaylistType { ptLST, ptM3U };

// Whether folder is base or lies below it, compared by whole path components
// ("/music2" is not below "/music").
bool IsAtOrBelowFolder(const std::string& folder, const std::string& base);

// The entry for the file name in folder: for ".lst" the full path, for ".m3u"
// the path relative to base (RelativePlaylistEntry); nullopt when an ".m3u"
// list cannot take a file of that folder, or no list can hold the name (a
// line end in it). Levels are always joined with "/".
std::optional<std::string> PlaylistEntryFor(const std::string& folder, const std::string& name, TPlaylistType type,
                                            const std::string& base);

// The row a drop at y (pixels from the list's top) inserts before: the row
// under y, or count below the last row; on the lower half of the last visible
// row of a full list, the row after it, so a drag can reach past the bottom.
int DropIndexAt(int y, int rowHeight, int listHeight, int topRow, int count);

// Moves the selected items to dest (-1 counts as 0), keeping their order: the
// selected items before dest close up in front of it, the others follow from
// it. Each item keeps its selection flag.
template <class T>
void MoveSelectedItems(std::vector<T>& items, std::vector<bool>& selected, int dest) {
    const int n = int(items.size());
    if (n < 2 || int(selected.size()) != n) return;
    dest = std::clamp(dest, 0, n);
    std::vector<T> before, moved, after;
    for (int i = 0; i < n; ++i) {
        if (selected[i])
            moved.push_back(std::move(items[i]));
        else
            (i < dest ? before : after).push_back(std::move(items[i]));
    }
    items.clear();
    selected.assign(n, false);
    for (auto* part : {&before, &moved, &after}) {
        for (auto& s : *part) {
            if (part == &moved) selected[items.size()] = true;
            items.push_back(std::move(s));
        }
    }
}

// A row of the play list: its entry as the list holds it, the file that entry
// names (empty when none was found where the list was read), and the remark
// lines of an ".m3u" list that stood before it.
struct TPlayItem {
    std::string Entry;
    std::string File;
    TStrings Remarks;
};

// What the information line asks of a file. EngineFileProbe() asks the decoder
// library and the wave reader; tests pass their own.
struct TFileProbe {
    std::function<bool(const std::string&)> IsMpegFile;
    std::function<bool(const std::string&, TMpegFileInfo&)> GetMpegFileInfo;
    // "PCM" and "44.100 kHz, 16 Bit, Stereo" of a RIFF WAVE file; nullopt when
    // the file is not one or cannot be opened.
    std::function<std::optional<std::pair<std::string, std::string>>(const std::string&)> WaveFormat;
    std::function<char()> DecimalSeparator;
};
TFileProbe EngineFileProbe();

// "ISO MPEG 1 - Layer III; 44,100 kHz; 128 KBit/s; Joint Stereo;" (a value
// out of range adds nothing for its part).
std::string MpegInfoText(const TMpegFileInfo& info, char decimalSeparator);
// The information line of a file: MPEG, "WAVE -  PCM 44.100 kHz, ..." or
// "Unknown File". Only regular files are probed: reading a FIFO or a device
// would block the window.
std::string FileInfoText(const std::string& path, const TFileProbe& probe);

struct TEditorButtons {
    bool Add = false, AddAll = true, Remove = true, Clear = true, Randomize = true;
    bool OpenList = true, SaveAs = true, Append = true;
    bool Lst = true, M3u = true;
    bool DragFromFiles = false;  // a drag from the file list may start
};

class TPlaylistEditor {
public:
    static constexpr const char* kBaseCaption = "Playlist Editor";
    static constexpr const char* kUntitledLst = "noname.lst";
    static constexpr const char* kUntitledM3u = "noname.m3u";

    // baseFolder: where ".m3u" entries are relative to (MusicFolder()).
    TPlaylistEditor(DialogPort& dialogs, IQuestionView& messages, std::string baseFolder,
                    TFileProbe probe = EngineFileProbe());

    // Showing: a copy of the main window's list, its name and current entry.
    void FormShow(const std::vector<std::string>& playlist, const std::string& playlistName, int playlistIndex);
    // Closing with OK: offers to save a changed list. The caller then takes
    // PlayItems() and PlaylistFileName().
    void FormHideOk();

    // The left side. SetFolder clears the file list until SetFiles names its
    // files (in the order shown) and which of them are selected; current is the
    // file under the cursor, or -1.
    void SetFolder(const std::string& folder);
    void SetFiles(std::vector<std::string> names, std::vector<bool> selected, int current);
    // The play list's selection as the user left it, focused row or -1.
    void SetPlayListSelection(std::vector<bool> selected, int focused);
    // Rows of the play list that fit in its box.
    void SetRowsThatFit(int rows) { rowsThatFit_ = rows > 0 ? rows : 1; }

    // Buttons and list actions.
    void AddButtonClick();
    void AddSelectedFiles(int index);
    void Button1Click();  // Add All
    void RemoveButtonClick() { DeleteSelected(); }
    void DeleteSelected();
    void ClearButtonClick();
    // random(n) gives a number from 0 to n - 1.
    void RandomizeButtonClick(const std::function<int(int)>& random = {});
    void MoveSelected(int dest);
    void OpenPlaylist1Click();
    void SavePlaylistAs1Click();
    void SavePlaylist1Click();
    void AppendPlaylist1Click();
    void RadioButton1Click() { SetType(TPlaylistType::ptLST); }
    void RadioButton2Click() { SetType(TPlaylistType::ptM3U); }
    void UpdateButtons();

    // Drops: rows of the play list onto the file list remove them, onto the
    // play list move them; files onto the play list are added at the row.
    void DropRowsOnFileList() { DeleteSelected(); }
    void DropRowsOnPlayList(int row) { MoveSelected(row); }
    void DropFilesOnPlayList(int row);

    // Information panes.
    void SetFileInfo();
    void SetFileListInfo();

    // State the window shows.
    // The entries, each as the list named PlaylistFileName() holds it.
    std::vector<std::string> PlayItems() const;
    const std::vector<bool>& Selected() const { return selected_; }
    int FocusedRow() const { return focused_; }
    int TopRow() const { return topRow_; }
    const std::string& PlaylistFileName() const { return name_; }
    std::string Caption() const;
    bool Modified() const { return modified_; }
    TPlaylistType Type() const { return type_; }
    const TEditorButtons& Buttons() const { return buttons_; }
    const std::string& LeftPane() const { return leftPane_; }
    const std::string& RightPane() const { return rightPane_; }
    const std::string& Folder() const { return folder_; }
    const std::string& BaseFolder() const { return base_; }
    // Bumped whenever the rows change, so the window refills its box only then.
    uint64_t RowsVersion() const { return rowsVersion_; }

private:
    void SetPlaylistName(const std::string& name);
    void SetType(TPlaylistType t);
    bool Untitled() const { return name_.empty() || name_ == kUntitledLst || name_ == kUntitledM3u; }
    void RowsChanged(bool clearSelection);
    void ScrollToShow(int position);
    std::string FilterForType() const;
    // Inserts the entries of the selected files (or of all) at position;
    // returns the position after the last one.
    int InsertEntries(int position, bool selectedOnly);
    // A row for an entry of the list in listFolder.
    TPlayItem ItemFor(std::string entry, const std::string& listFolder) const;
    // The entry of item, held by a list in fromFolder, for a list in toFolder.
    std::string EntryIn(const TPlayItem& item, const std::string& fromFolder, const std::string& toFolder) const;
    // The rows with their remarks, each entry for a list in toFolder.
    TPlaylistRecords RecordsIn(const std::string& toFolder) const;

    DialogPort& dialogs_;
    IQuestionView& messages_;
    std::string base_;
    TFileProbe probe_;

    std::string name_;
    std::vector<TPlayItem> items_;
    // The ".m3u" lines that belong to the list, not to a row: its "#EXTM3U"
    // line and the remarks after the last entry.
    std::string header_;
    TStrings trailer_;
    std::vector<bool> selected_;
    int focused_ = -1;
    int topRow_ = 0;
    int rowsThatFit_ = 1;
    bool modified_ = false;
    TPlaylistType type_ = TPlaylistType::ptLST;
    std::string folder_;
    std::vector<std::string> files_;
    std::vector<bool> filesSelected_;
    int currentFile_ = -1;
    TEditorButtons buttons_;
    std::string leftPane_, rightPane_;
    uint64_t rowsVersion_ = 0;
};

}  // namespace velmaro

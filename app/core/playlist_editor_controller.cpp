/*
 * Holds the playlist editor's state and answers the window's clicks, with dialogs, questions and
 * file probing reached through objects given at construction. A handler that changes the rows
 * alters items_ first and then calls RowsChanged, which brings selection and focus back in line;
 * UpdateButtons then works out which commands are open. Entries come in through PlaylistEntryFor
 * or ItemFor, the latter also looking for the file. They go out through RecordsIn, which rewrites
 * them for the folder the list is saved in.
 */
#include "app/core/playlist_editor_controller.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <random>

#include "app/core/paths.h"
#include "engine/sources/mpeg_probe.h"
#include "engine/sources/wave_format_text.h"
#include "engine/sources/wave_io.h"

namespace velmaro {
namespace {

constexpr const char* kListFilters = "Playlist Files (*.lst)|*.lst|Playlist Files (*.m3u)|*.m3u";

// The levels of an absolute or relative path, with "." and ".." worked out.
std::vector<std::string> components(const std::string& path) {
    // Works on the text alone and does not follow links: "/music/a/../b/" gives "music" and "b". A
    // ".." with nothing before it is dropped.
    std::vector<std::string> out;
    std::string cur;
    auto flush = [&] {
        if (cur == "..") {
            if (!out.empty()) out.pop_back();
        } else if (!cur.empty() && cur != ".") {
            out.push_back(cur);
        }
        cur.clear();
    };
    for (char c : path) {
        if (c == '/')
            flush();
        else
            cur += c;
    }
    // The last level has no "/" after it, so the loop alone would lose "rock" in "/music/rock".
    flush();
    return out;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// A folder as a path that compares equal to another spelling of it.
std::string normalFolder(std::string folder) {
    // Normalising keeps a final slash, so one is added first: "/music" and "/music/." both become
    // "/music/". An empty folder stays empty and does not turn into the root.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return std::filesystem::path(folder).lexically_normal().string();
}

std::string upper(std::string s) {
    // Bytes above 127 may be negative as char, which toupper does not accept; hence the cast.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Compares whole levels, so "/music2" is not below "/music" although the text begins alike. A
// folder counts as below itself, and the base "/" has no levels and so contains each absolute
// folder. Relative or empty paths give false.
bool IsAtOrBelowFolder(const std::string& folder, const std::string& base) {
    if (base.empty() || folder.empty() || folder[0] != '/' || base[0] != '/') return false;
    const auto f = components(folder);
    const auto b = components(base);
    return b.size() <= f.size() && std::equal(b.begin(), b.end(), f.begin());
}

// A ".lst" entry is the full path; a ".m3u" entry is what remains below the base folder. With base
// "/music", folder "/music/rock/live" and name "a.mp3", the text handed on is "rock/live/a.mp3".
// Nothing is returned for a name that cannot be an entry, or for a ".m3u" file outside the base.
std::optional<std::string> PlaylistEntryFor(const std::string& folder, const std::string& name, TPlaylistType type,
                                            const std::string& base) {
    if (!CanBePlaylistEntry(name)) return std::nullopt;
    if (type == TPlaylistType::ptLST) return joinPath(folder, name);
    if (!IsAtOrBelowFolder(folder, base)) return std::nullopt;
    const auto f = components(folder);
    std::string entry;
    // IsAtOrBelowFolder has shown that the first levels equal the base's, so skipping as many as
    // the base has leaves the relative part.
    for (size_t i = components(base).size(); i < f.size(); ++i) entry += f[i] + "/";
    return RelativePlaylistEntry(entry + name);
}

// Turns a mouse height into the index to insert before, where count means the end. With rows 20
// high and topRow 0, y = 45 gives row 2. A y above the list counts as 0, and one below the last
// entry gives count. A row height of 0 also gives the end and avoids the division.
int DropIndexAt(int y, int rowHeight, int listHeight, int topRow, int count) {
    if (rowHeight <= 0) return count;
    int row = topRow + std::max(y, 0) / rowHeight;
    if (row > count) row = count;
    const int fit = listHeight / rowHeight;
    // When the entries fill the view, no empty space is left to drop behind the last visible row,
    // so the lower half of that row means after it. In a list 100 high with rows of 20 and ten
    // entries, y = 85 gives 4 and y = 95 gives 5.
    if (count >= fit && row == topRow + fit - 1 && y > listHeight - rowHeight / 2) row = std::min(row + 1, count);
    return row;
}

std::string MpegInfoText(const TMpegFileInfo& info, char decimalSeparator) {
    // The record is packed: fields are copied before use.
    const TMpegVersion version = info.Version;
    const int32_t layer = info.Layer, sampleRate = info.SampleRate, bitRate = info.BitRate;
    const TSampleMode mode = info.Mode;
    std::string s = "ISO MPEG ";
    if (version == v1) s += "1 - ";
    if (version == v2LSF) s += "2 - ";
    static const char* const kLayers[] = {"Layer I; ", "Layer II; ", "Layer III; "};
    // The test keeps the index inside the table; another layer number just leaves its part out of
    // the text.
    if (layer >= 1 && layer <= 3) s += kLayers[layer - 1];
    // Formatted without the C locale, then given the user's separator.
    char rate[32];
    // 44100 becomes "44.100", or "44,100" with a comma as separator. The largest 32-bit rate needs
    // 11 characters, so the buffer suffices. to_chars writes no terminator, hence the string ends
    // at r.ptr.
    auto r = std::to_chars(rate, rate + sizeof rate, sampleRate / 1000.0, std::chars_format::fixed, 3);
    std::string khz(rate, r.ptr);
    std::replace(khz.begin(), khz.end(), '.', decimalSeparator);
    if (khz.size() < 2) khz.insert(0, 2 - khz.size(), ' ');
    s += khz + " kHz; " + std::to_string(bitRate) + " KBit/s; ";
    static const char* const kModes[] = {"Stereo;", "Joint Stereo;", "Dual Channel;", "Mono;"};
    if (int(mode) <= 3) s += kModes[int(mode)];
    return s;
}

// MPEG is tried first and decides: a file recognised as MPEG whose details cannot be read is
// unknown and is not tried as a wave. Functions missing from the probe are skipped, and a missing
// separator function means a point.
std::string FileInfoText(const std::string& path, const TFileProbe& probe) {
    constexpr const char* kUnknown = "Unknown File";
    if (!IsRegularFile(path)) return kUnknown;
    if (probe.IsMpegFile && probe.IsMpegFile(path)) {
        TMpegFileInfo info{};
        if (probe.GetMpegFileInfo && probe.GetMpegFileInfo(path, info))
            return MpegInfoText(info, probe.DecimalSeparator ? probe.DecimalSeparator() : '.');
        return kUnknown;
    }
    if (probe.WaveFormat) {
        if (auto w = probe.WaveFormat(path)) return "WAVE -  " + w->first + " " + w->second;
    }
    return kUnknown;
}

TFileProbe EngineFileProbe() {
    TFileProbe p;
    p.IsMpegFile = [](const std::string& f) { return IsMpegFile(f); };
    p.GetMpegFileInfo = [](const std::string& f, TMpegFileInfo& info) { return GetMpegFileInfo(f, info); };
    p.WaveFormat = [](const std::string& f) -> std::optional<std::pair<std::string, std::string>> {
        PWaveIOCB cb;
        if (wioFileOpen(cb, f, FOURCC_WAVE, RIFF_FILE) != WIOERR_NOERROR || !cb) return std::nullopt;
        // Both texts are made before wioFreeCB, as they are read from the format the control block
        // holds.
        std::pair<std::string, std::string> out{wioFormatTagName(cb->wfx()), wioFormatToString(cb->wfx())};
        wioFreeCB(cb);
        return out;
    };
    p.DecimalSeparator = [] {
        const TIntlProfile profile = wioReadLocaleIntlProfile();
        // Only the first character of the user's separator is used; a profile without one, or with
        // an empty one, falls back to the engine's.
        return profile.sDecimal && !profile.sDecimal->empty() ? (*profile.sDecimal)[0] : wioDecimalSeparator();
    };
    return p;
}

// ---- the editor ------------------------------------------------------------

TPlaylistEditor::TPlaylistEditor(DialogPort& dialogs, IQuestionView& messages, std::string baseFolder,
                                 TFileProbe probe)
    : dialogs_(dialogs), messages_(messages), base_(std::move(baseFolder)), probe_(std::move(probe)) {
    SetPlaylistName(kUntitledLst);
    buttons_.Add = false;
}

std::string TPlaylistEditor::Caption() const {
    return name_.empty() ? std::string(kBaseCaption) : std::string(kBaseCaption) + " - " + name_;
}

void TPlaylistEditor::SetPlaylistName(const std::string& name) { name_ = name; }

void TPlaylistEditor::FormShow(const std::vector<std::string>& playlist, const std::string& playlistName,
                               int playlistIndex) {
    items_.clear();
    for (const auto& entry : playlist) items_.push_back(ItemFor(entry, FolderOf(playlistName)));
    focused_ = -1;
    topRow_ = 0;
    // Sizes selected_ to the new rows, which the write to selected_[playlistIndex] below relies
    // on.
    RowsChanged(true);
    SetPlaylistName(playlistName);
    // The main window keeps the entries only: the remark lines come from the
    // file, each with the entry it stood before.
    TPlaylistRecords file;
    try {
        if (IsM3uName(playlistName) && !Untitled()) LoadPlaylistRecords(playlistName, file);
    } catch (const EInOutError&) {
        // The list plays without them; nothing is lost until it is saved.
    }
    // Each record gives its remarks once, to the first row with the same entry that has none yet.
    // For a list A, B, A the first A takes the first record and the second A the third, so
    // duplicates keep their own lines. A row without a matching record has no remarks.
    std::vector<bool> taken(file.Records.size(), false);
    for (auto& item : items_) {
        for (size_t i = 0; i < file.Records.size(); ++i) {
            if (taken[i] || file.Records[i].Entry != item.Entry) continue;
            taken[i] = true;
            item.Remarks = std::move(file.Records[i].Remarks);
            break;
        }
    }
    // When no file was read these are empty, which also drops the lines of a list shown earlier.
    // Without rows, RowsChanged has already cleared them.
    if (!items_.empty()) {
        header_ = std::move(file.Header);
        trailer_ = std::move(file.Trailer);
    }
    // Compared in capitals, so the case of the ending does not matter; a name with neither ending
    // leaves the type as it was.
    const std::string n = upper(playlistName);
    if (n.find(".LST") != std::string::npos) type_ = TPlaylistType::ptLST;
    if (n.find(".M3U") != std::string::npos) type_ = TPlaylistType::ptM3U;
    modified_ = Untitled();  // an untitled list always counts as changed
    if (playlistIndex >= 0 && playlistIndex < int(items_.size())) {
        selected_[playlistIndex] = true;
        focused_ = playlistIndex;
        ScrollToShow(playlistIndex);
        SetFileInfo();
    }
    UpdateButtons();
}

void TPlaylistEditor::FormHideOk() {
    if (!modified_) return;
    // Answering no leaves modified_ set, as does cancelling the dialog an untitled list goes
    // through.
    if (!messages_.AskYesNo("Save Changes to the PlayList ?")) return;
    if (Untitled())
        SavePlaylistAs1Click();
    else
        SavePlaylist1Click();
}

// Call this after each change to items_. It gives selected_ one flag per row, with rows added at
// the end unselected, and moves a focus past the end to the first row, or to -1 in an empty list.
// Code that inserts or removes in the middle must move the flags itself, as the resize only
// touches the end.
void TPlaylistEditor::RowsChanged(bool clearSelection) {
    // The lines of an emptied list went with its entries.
    if (items_.empty()) {
        header_.clear();
        trailer_.clear();
    }
    if (clearSelection) selected_.assign(items_.size(), false);
    selected_.resize(items_.size(), false);
    if (focused_ >= int(items_.size())) focused_ = items_.empty() ? -1 : 0;
    ++rowsVersion_;
}

void TPlaylistEditor::ScrollToShow(int position) {
    // With ten rows in view, position 12 makes row 3 the top one, so that 12 is the last visible.
    // A position under ten leaves topRow_ alone.
    if (position >= rowsThatFit_) topRow_ = position - (rowsThatFit_ - 1);
}

// Works from the current rows, selection, type and folder, so it must follow a change to them. The
// order inside matters: the base folder test overrides the Add state set above it, and
// DragFromFiles copies the result.
void TPlaylistEditor::UpdateButtons() {
    const int n = int(items_.size());
    const bool anyFile = std::find(filesSelected_.begin(), filesSelected_.end(), true) != filesSelected_.end();
    const bool lst = type_ == TPlaylistType::ptLST;
    buttons_.Add = buttons_.AddAll = anyFile;
    buttons_.Remove = std::find(selected_.begin(), selected_.end(), true) != selected_.end();
    buttons_.Clear = buttons_.Randomize = buttons_.SaveAs = n >= 1;
    buttons_.OpenList = n == 0;
    buttons_.Append = true;
    // The type is fixed while the list has entries.
    buttons_.M3u = n == 0 || !lst;
    buttons_.Lst = n == 0 || lst;
    // ".m3u" lists take only files at or below the base folder.
    if (!lst && !IsAtOrBelowFolder(folder_, base_)) buttons_.Add = buttons_.AddAll = false;
    buttons_.DragFromFiles = buttons_.Add;
    // An untitled list takes the untitled name of its type; a list named after a file keeps its
    // name.
    if (lst && name_ == kUntitledM3u) SetPlaylistName(kUntitledLst);
    if (!lst && name_ == kUntitledLst) SetPlaylistName(kUntitledM3u);
}

void TPlaylistEditor::SetType(TPlaylistType t) {
    // A radio button of the other type is disabled while the list has entries.
    if (t != type_ && !items_.empty()) return;
    type_ = t;
    UpdateButtons();
}

void TPlaylistEditor::SetFolder(const std::string& folder) {
    // The file names and their selection belong to the old folder. They are dropped at once, so
    // nothing can be added under a wrong path before SetFiles brings the new ones.
    folder_ = folder;
    files_.clear();
    filesSelected_.clear();
    currentFile_ = -1;
    leftPane_.clear();
    UpdateButtons();
}

void TPlaylistEditor::SetFiles(std::vector<std::string> names, std::vector<bool> selected, int current) {
    files_ = std::move(names);
    filesSelected_ = std::move(selected);
    // InsertEntries reads one flag per file, so a short selection is filled up with unselected
    // ones.
    filesSelected_.resize(files_.size(), false);
    currentFile_ = current >= 0 && current < int(files_.size()) ? current : -1;
    UpdateButtons();
}

void TPlaylistEditor::SetPlayListSelection(std::vector<bool> selected, int focused) {
    selected_ = std::move(selected);
    selected_.resize(items_.size(), false);
    focused_ = focused >= 0 && focused < int(items_.size()) ? focused : -1;
    SetFileInfo();
    UpdateButtons();
}

// Inserts before position, which must lie between 0 and the number of rows, and returns the index
// after the last new row. Files that cannot be entries are left out silently, so the result may
// equal the position given. The existing selection is kept.
int TPlaylistEditor::InsertEntries(int position, bool selectedOnly) {
    for (size_t i = 0; i < files_.size(); ++i) {
        if (selectedOnly && !filesSelected_[i]) continue;
        // A folder is never an entry, whatever the file list showed.
        std::error_code ec;
        // The form with an error code does not throw; a path that cannot be examined counts as no
        // folder and goes on to the next test.
        if (std::filesystem::is_directory(joinPath(folder_, files_[i]), ec)) continue;
        const auto entry = PlaylistEntryFor(folder_, files_[i], type_, base_);
        if (!entry) continue;
        // The entry may be relative, but File holds the joined path, so the file can still be
        // found when the list is saved elsewhere.
        const std::string file = std::filesystem::path(joinPath(folder_, files_[i])).lexically_normal().string();
        items_.insert(items_.begin() + position, TPlayItem{*entry, file, {}});
        selected_.insert(selected_.begin() + position, false);
        // Keeps the focus on the same entry: with row 3 focused, two files inserted at 1 move it
        // to 5. Advancing position afterwards keeps the files in their own order.
        if (focused_ >= position) ++focused_;
        modified_ = true;
        ++position;
    }
    RowsChanged(false);
    return position;
}

void TPlaylistEditor::AddButtonClick() {
    if (!buttons_.Add) return;
    AddSelectedFiles(-1);
    UpdateButtons();
}

void TPlaylistEditor::AddSelectedFiles(int index) {
    const int n = int(items_.size());
    // An index below 0 or beyond the last row means the end of the list.
    ScrollToShow(InsertEntries(index < 0 || index > n ? n : index, true));
}

void TPlaylistEditor::Button1Click() {
    if (!buttons_.AddAll) return;
    ScrollToShow(InsertEntries(int(items_.size()), false));
    UpdateButtons();
}

void TPlaylistEditor::DropFilesOnPlayList(int row) {
    if (!buttons_.DragFromFiles) return;
    AddSelectedFiles(row);
    UpdateButtons();
}

void TPlaylistEditor::DeleteSelected() {
    focused_ = 0;
    // Goes backwards so that erasing a row does not shift those still to be looked at. Rows and
    // flags are erased together to stay in step, and modified_ is set only if a row really went.
    for (int i = int(items_.size()) - 1; i >= 0; --i) {
        if (!selected_[i]) continue;
        items_.erase(items_.begin() + i);
        selected_.erase(selected_.begin() + i);
        modified_ = true;
    }
    if (items_.empty()) focused_ = -1;
    topRow_ = 0;
    RowsChanged(true);
    rightPane_.clear();
    UpdateButtons();
}

void TPlaylistEditor::ClearButtonClick() {
    items_.clear();
    focused_ = -1;
    topRow_ = 0;
    RowsChanged(true);
    modified_ = true;
    rightPane_.clear();
    UpdateButtons();
}

void TPlaylistEditor::RandomizeButtonClick(const std::function<int(int)>& random) {
    std::mt19937 gen(static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    // A function passed in replaces the generator, for example to get a known order. An empty list
    // never reaches this with n = 0, as the loop below does not run.
    auto pick = [&](int n) { return random ? random(n) : std::uniform_int_distribution<int>(0, n - 1)(gen); };
    const int n = int(items_.size());
    for (int i = 0; i < n; ++i) {
        // Clamped because the number may come from the caller. After the row is taken out n - 1
        // rows remain, so j = n - 1 is still a valid place, the end.
        const int j = std::clamp(pick(n), 0, n - 1);
        // Takes row i out and puts it back at j, its selection flag along with it. For A, B, C
        // with i = 0 and j = 2 the list becomes B, C, A, and the next step takes C.
        TPlayItem item = std::move(items_[i]);
        const bool sel = selected_[i];
        items_.erase(items_.begin() + i);
        selected_.erase(selected_.begin() + i);
        items_.insert(items_.begin() + j, std::move(item));
        selected_.insert(selected_.begin() + j, sel);
    }
    RowsChanged(false);
    modified_ = true;
    // The focus stays on its row number, which may now hold another entry, so the old file text
    // would mislead.
    rightPane_.clear();
    UpdateButtons();
}

void TPlaylistEditor::MoveSelected(int dest) {
    if (items_.size() < 2) return;
    MoveSelectedItems(items_, selected_, dest);
    modified_ = true;
    topRow_ = 0;
    focused_ = -1;
    RowsChanged(true);
    UpdateButtons();
}

std::string TPlaylistEditor::FilterForType() const {
    return type_ == TPlaylistType::ptLST ? "Playlist Files (*.lst)|*.lst" : "Playlist Files (*.m3u)|*.m3u";
}

void TPlaylistEditor::OpenPlaylist1Click() {
    if (!items_.empty()) return;  // opening replaces the list: only offered when it is empty
    TFileDialogOptions o;
    o.Title = "Open List";
    o.Filter = kListFilters;
    const auto r = dialogs_.OpenFile(o);
    if (!r) return;
    // Emptied first: a file that fails to load leaves an empty list, also
    // when reading it throws.
    items_.clear();
    focused_ = -1;
    topRow_ = 0;
    RowsChanged(true);
    TPlaylistRecords records;
    const bool loaded = LoadPlaylistRecords(r->FileName, records);
    for (auto& rec : records.Records) {
        items_.push_back(ItemFor(std::move(rec.Entry), FolderOf(r->FileName)));
        items_.back().Remarks = std::move(rec.Remarks);
    }
    RowsChanged(true);
    if (loaded) {
        // Set after RowsChanged, which would clear them for a file that holds remarks but no
        // entries.
        header_ = std::move(records.Header);
        trailer_ = std::move(records.Trailer);
        modified_ = false;
        SetPlaylistName(r->FileName);
        // The type follows the file chosen, whatever filter showed it.
        type_ = IsM3uName(r->FileName) ? TPlaylistType::ptM3U : TPlaylistType::ptLST;
    } else {
        messages_.ShowError("Unable to load Playlist!");
    }
    UpdateButtons();
}

void TPlaylistEditor::AppendPlaylist1Click() {
    TFileDialogOptions o;
    o.Title = "Append List";
    o.Filter = FilterForType();
    const auto r = dialogs_.OpenFile(o);
    if (!r) return;
    // Read as if the file followed the list: remarks after its last entry go
    // before the first new one, and an "#EXTM3U" line heads the list.
    TPlaylistRecords records{header_, {}, trailer_};
    // Reads into copies of the header and trailer, so a file that cannot be loaded leaves the
    // list's own lines as they were.
    if (LoadPlaylistRecords(r->FileName, records)) {
        const std::string from = FolderOf(r->FileName);
        for (auto& rec : records.Records) {
            TPlayItem item = ItemFor(std::move(rec.Entry), from);
            // A relative entry counts from its list's folder, so it is rewritten for this one.
            // Appended to a ".lst" in "/lists/", the entry "a.mp3" from "/old/" becomes
            // "/old/a.mp3" if that file exists.
            item.Entry = EntryIn(item, from, FolderOf(name_));
            item.Remarks = std::move(rec.Remarks);
            items_.push_back(std::move(item));
        }
        header_ = std::move(records.Header);
        trailer_ = std::move(records.Trailer);
        RowsChanged(false);
        modified_ = true;
    } else {
        messages_.ShowError("Unable to append Playlist!");
    }
    UpdateButtons();
}

void TPlaylistEditor::SavePlaylistAs1Click() {
    TFileDialogOptions o;
    o.Title = "Save List as";
    o.Filter = FilterForType();
    o.InitialDir = FolderOf(name_);
    if (o.InitialDir.empty()) o.InitialDir = base_;  // an untitled list starts in the music folder
    o.FileName = BaseName(name_);
    o.OverwritePrompt = true;
    const auto r = dialogs_.SaveFile(o);
    if (!r) return;
    // Built before the name changes, since RecordsIn takes the folder of name_ as the one the
    // entries count from. The rows and the name change only after the write succeeds, so a failure
    // leaves the list as it was.
    TPlaylistRecords records = RecordsIn(FolderOf(r->FileName));
    if (SavePlaylistRecords(r->FileName, records)) {
        // The rows now hold the entries as the list in its new place does.
        for (size_t i = 0; i < items_.size(); ++i) items_[i].Entry = std::move(records.Records[i].Entry);
        RowsChanged(false);
        modified_ = false;
        SetPlaylistName(r->FileName);
    } else {
        messages_.ShowError("Unable to save Playlist!");
    }
}

void TPlaylistEditor::SavePlaylist1Click() {
    // Source and target folder are the same here, so the entries are written as they stand.
    if (SavePlaylistRecords(name_, RecordsIn(FolderOf(name_))))
        modified_ = false;
    else
        messages_.ShowError("Unable to save Playlist!");
}

void TPlaylistEditor::SetFileInfo() {
    // Without a valid focus the pane keeps its last text; handlers that want it empty clear it
    // themselves.
    if (items_.empty() || focused_ < 0 || focused_ >= int(items_.size())) return;
    // Relative entries belong to the list open here, which may not be the
    // main window's.
    const TPlayItem& item = items_[focused_];
    // An empty File means the file was not found when the row was made. Its entry is resolved
    // again here, so a file that has appeared since is still described.
    const std::string path =
        item.File.empty() ? ResolvePlaylistEntry(item.Entry, FolderOf(name_), joinPath(base_, "")) : item.File;
    rightPane_ = FileInfoText(path, probe_);
}

std::vector<std::string> TPlaylistEditor::PlayItems() const {
    std::vector<std::string> entries;
    entries.reserve(items_.size());
    for (const auto& item : items_) entries.push_back(item.Entry);
    return entries;
}

TPlayItem TPlaylistEditor::ItemFor(std::string entry, const std::string& listFolder) const {
    std::string file = ResolvePlaylistEntry(entry, listFolder, joinPath(base_, ""));
    // An empty File marks an entry whose file is not there; the row is kept all the same, and
    // EntryIn then leaves its text alone.
    if (!IsRegularFile(file)) file.clear();
    return TPlayItem{std::move(entry), std::move(file), {}};
}

// With base "/music", a ".m3u" saved to another folder names "/music/rock/a.mp3" as "rock/a.mp3",
// while "/other/a.mp3" lies outside the base and keeps its full path.
std::string TPlaylistEditor::EntryIn(const TPlayItem& item, const std::string& fromFolder,
                                     const std::string& toFolder) const {
    // In its own folder an entry stays as the user's list has it. An entry
    // whose file was not found keeps its text: nothing tells which file it meant.
    if (item.File.empty() || normalFolder(fromFolder) == normalFolder(toFolder)) return item.Entry;
    // ".m3u": relative to the base folder where the file lies in it, else its
    // full path; ".lst": the full path.
    return PlaylistEntryFor(FolderOf(item.File), BaseName(item.File), type_, base_).value_or(item.File);
}

TPlaylistRecords TPlaylistEditor::RecordsIn(const std::string& toFolder) const {
    TPlaylistRecords records{header_, {}, trailer_};
    // Copies the remarks and leaves the rows untouched, so a save that fails has changed nothing.
    for (const auto& item : items_) records.Records.push_back({item.Remarks, EntryIn(item, FolderOf(name_), toFolder)});
    return records;
}

void TPlaylistEditor::SetFileListInfo() {
    // With no current file the pane keeps its text; SetFolder is what empties it.
    if (files_.empty() || currentFile_ < 0) return;
    leftPane_ = FileInfoText(joinPath(folder_, files_[currentFile_]), probe_);
}

}  // namespace velmaro

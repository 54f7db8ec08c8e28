#pragma once
// The playlist editor window: the Qt face of TPlaylistEditor. On the left a
// places list (home, the music folder, the file system, mounted media), the
// folder tree and the audio files of the chosen folder, both over Qt's
// file-system model; on the right the play list, drawn with a note per row;
// between them the buttons; below, two panes describing the selected file and
// the selected entry. Files are dragged from the left onto the list, rows
// within the list to move them and back onto the file list to remove them.
//
// Shown modally by the main window and freed afterwards. OK offers to save a
// changed list before the window closes; the caller then reads Editor().
#include <QDialog>
#include <QListView>
#include <QListWidget>
#include <QPixmap>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/playlist_editor_controller.h"
#include "app/message_boxes.h"
#include "platform/ui/qt_dialogs.h"

class QFileSystemModel;
class QSortFilterProxyModel;
class QTreeView;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimer;

namespace velmaro {

// The three drag cursors and the row picture, our own artwork from the assets.
struct TPlaylistArt {
    QPixmap Note, SelectedNote;          // the selected one with its colours inverted
    QPixmap DragCursor, AddCursor, DeleteCursor;
    static TPlaylistArt Load();
};

// The play list box: fixed rows of 16 pixels, a note before each entry, rows
// dragged out as their own kind of data, an insertion mark while a drag hovers.
class PlayListBox : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 16;
    static constexpr const char* kRowsMime = "application/x-velmaro-playlist-rows";
    static constexpr const char* kFilesMime = "application/x-velmaro-playlist-files";

    PlayListBox(const TPlaylistArt& art, QWidget* parent);
    int RowsThatFit() const;
    int TopRow() const;
    // The insertion row for a point of the viewport (DropIndexAt).
    int DropIndexAt(const QPoint& p) const;
    int LastDropIndex() const { return lastDropIndex_; }

    std::function<void(int row)> OnRowsDropped;   // rows of this list, moved to row
    std::function<void(int row)> OnFilesDropped;  // files of the file list, added at row
    // A drag of ours entered (true) or left (false) this list; a drag that
    // started here has ended.
    std::function<void(bool entered)> OnDragCrossed;
    std::function<void()> OnDragEnded;

protected:
    void startDrag(Qt::DropActions supported) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void track(QDropEvent* e);
    const TPlaylistArt& art_;
    int lastDropIndex_ = -1;
};

// The file list: the audio files of one folder; dragging starts only when the
// editor would add them.
class FileListBox : public QListView {
    Q_OBJECT
public:
    FileListBox(const TPlaylistArt& art, QWidget* parent);
    std::function<bool()> CanDrag;
    std::function<void()> OnRowsDropped;  // play-list rows dropped here
    std::function<void(bool entered)> OnDragCrossed;
    std::function<void()> OnDragEnded;

protected:
    void startDrag(Qt::DropActions supported) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    const TPlaylistArt& art_;
};

class PlaylistEditorWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kFileMask = "*.wav;*.mp2;*.mp3;*.l2;*.l3;*.atx";

    PlaylistEditorWindow(QWidget* parent, const std::string& baseFolder, TFileProbe probe = EngineFileProbe());
    ~PlaylistEditorWindow() override;

    // Starts from the main window's list, its name and its current entry.
    void Start(const std::vector<std::string>& playlist, const std::string& name, int index);
    TPlaylistEditor& Editor() { return *editor_; }
    // Shows a folder in the tree (rooted at the place that holds it) and its
    // files in the file list.
    void ShowFolder(const QString& folder);
    // Waits (bounded) until the file list holds the folder's files; tests and
    // screenshots use it.
    bool WaitForFiles(int timeoutMs = 5000);
    // While a drag is outside the list it last entered, every 50 ms: a pointer
    // beside the list (horizontally within it) above or below it scrolls the
    // list one row that way. p is in the list's coordinates; true when it
    // scrolled.
    static bool ScrollDragTarget(QAbstractItemView* list, const QPoint& p);
    // F1 opens the window's help page through this shell (the desktop's by default).
    void SetShell(ShellPort* shell) { shell_ = shell; }

    QListWidget* Places = nullptr;
    QTreeView* DirectoryListBox1 = nullptr;
    FileListBox* FileList = nullptr;
    PlayListBox* PlayList = nullptr;
    QPushButton *AddButton = nullptr, *Button1 = nullptr, *RemoveButton = nullptr, *ClearButton = nullptr,
                *RandomizeButton = nullptr, *Button2 = nullptr, *Button3 = nullptr, *Button4 = nullptr,
                *OKButton = nullptr, *CancelButton = nullptr;
    QRadioButton *RadioButton1 = nullptr, *RadioButton2 = nullptr;
    QLabel *RzStatusPane1 = nullptr, *RzStatusPane2 = nullptr;

protected:
    void done(int r) override;
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void build();
    void buildPlaces();
    void chooseFolder(const QString& path);
    void pushFiles(bool describe);
    void pushPlayListSelection();
    // Runs an editor action (its errors go to the error box), then shows the state.
    void run(const std::function<void()>& f);
    void refresh();
    void dragCrossed(QAbstractItemView* list, bool entered);
    void dragEnded();

    TPlaylistArt art_;
    QtDialogs dialogs_;
    MessageBoxes boxes_;
    QtShell ownShell_;
    ShellPort* shell_ = &ownShell_;
    std::unique_ptr<TPlaylistEditor> editor_;
    QFileSystemModel* dirModel_ = nullptr;
    QFileSystemModel* fileModel_ = nullptr;
    QSortFilterProxyModel* fileRows_ = nullptr;  // the files of fileModel_'s folder, no folders
    QString folder_;
    QTimer* scrollTimer_ = nullptr;
    QAbstractItemView* dragTarget_ = nullptr;
    uint64_t shownRows_ = ~uint64_t(0);
    bool syncing_ = false;
};

}  // namespace velmaro

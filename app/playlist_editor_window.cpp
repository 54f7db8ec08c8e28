/*
 * Lets the user assemble a play list from files on disk in a modal dialog, while a TPlaylistEditor
 * holds the list and decides what each action does. Actions reach the editor through run, and
 * refresh then copies its state back into the widgets. Selections and file names go the other way
 * through pushFiles and pushPlayListSelection. While the code itself changes the widgets, syncing_
 * is true so that their signals do not echo back into the editor. Drags carry no data, just a
 * format name, because the editor already knows which rows are selected.
 */
#include "app/playlist_editor_window.h"

#include <QGuiApplication>
#include <QCursor>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QStorageInfo>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/core/help.h"
#include "app/core/paths.h"
#include "app/core/run_handler.h"
#include "platform/ui/qt_names.h"

namespace velmaro {
namespace {

// Yields a null pixmap when the asset is not found or cannot be loaded. Callers have to allow for
// that: Load substitutes a blank note, and dragRows leaves out a null cursor.
QPixmap assetPixmap(const char* name) {
    const auto p = FindAsset(name);
    QPixmap pm;
    if (!p.empty()) pm.load(QString::fromStdString(p.string()));
    return pm;
}

// Entries are bytes; where they are not UTF-8 the row shows a "?" for each
// other byte, while the entry itself stays as it was.
QString shown(const std::string& bytes) { return ShownQString(bytes); }

// QFile::encodeName gives the bytes that file calls take. Text from shown() is for display and may
// have lost bytes, so it must not be turned back into a path.
std::string bytesOf(const QString& path) { return QFile::encodeName(path).toStdString(); }

// source() is null for a drag from another program, and a widget in another window has a different
// window(), so both are refused. The drop handlers depend on this, because the drag itself does
// not say which rows are meant.
bool fromThisWindow(const QDropEvent* e, const QWidget* w) {
    const auto* src = qobject_cast<const QWidget*>(e->source());
    return src && src->window() == w->window();
}

// Both lists drag their selected rows to each other, without Qt's drop
// indicator: the play list draws its own insertion mark.
void allowRowDrags(QAbstractItemView* list) {
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setDragEnabled(true);
    list->setAcceptDrops(true);
    list->setDragDropMode(QAbstractItemView::DragDrop);
    list->setDropIndicatorShown(false);
}

// Drags the selected rows of list as data of the given format, the note
// under the pointer. A target takes the proposed action unless it picks the
// other; each shows its cursor where the art has one.
struct TDragAction {
    Qt::DropAction action;
    // A reference, so the pixmap has to live until the drag is over; startDrag passes members of
    // the art it was built with.
    const QPixmap& cursor;
};
void dragRows(QAbstractItemView* list, const char* format, const QPixmap& note, TDragAction proposed,
              TDragAction other) {
    auto* drag = new QDrag(list);
    auto* mime = new QMimeData;
    // The payload is empty on purpose: hasFormat() on the target side needs just the name to tell
    // rows from files.
    mime->setData(format, QByteArray());
    drag->setMimeData(mime);
    drag->setPixmap(note);
    for (const TDragAction& a : {proposed, other})
        if (!a.cursor.isNull()) drag->setDragCursor(a.cursor, a.action);
    // Blocks until the drop or a cancel while events keep running, so the code after dragRows in
    // startDrag runs when the drag is over. The result is not used: the drop handlers have acted
    // by then, and no rows are removed here after a move. Qt deletes the QDrag itself, and the
    // QDrag owns the mime data.
    drag->exec(proposed.action | other.action, proposed.action);
}

// Paints a play-list row entirely by itself, so background, selection colours and focus frame have
// to be drawn here as well. It keeps a reference to the art rather than a copy.
class NoteDelegate : public QStyledItemDelegate {
public:
    NoteDelegate(const TPlaylistArt& art, QObject* parent) : QStyledItemDelegate(parent), art_(art) {}
    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& index) const override {
        const bool selected = o.state & QStyle::State_Selected;
        p->save();
        p->fillRect(o.rect, selected ? o.palette.highlight() : o.palette.base());
        const QPixmap& pm = selected ? art_.SelectedNote : art_.Note;
        p->drawPixmap(o.rect.left() + 1, o.rect.top(), pm);
        p->setPen(selected ? o.palette.highlightedText().color() : o.palette.text().color());
        // Text starts 6 pixels after the note: with a note 16 pixels wide that is 22 from the
        // row's left edge, and it stops 2 before the right edge. Eliding in the middle keeps both
        // the start of a path and the end of the file name visible.
        const QRect text = o.rect.adjusted(pm.width() + 6, 0, -2, 0);
        const QString s = o.fontMetrics.elidedText(index.data().toString(), Qt::ElideMiddle, text.width());
        p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, s);
        if (o.state & QStyle::State_HasFocus) {
            p->setPen(QPen(o.palette.text().color(), 1, Qt::DotLine));
            p->drawRect(o.rect.adjusted(0, 0, -1, -1));
        }
        p->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& index) const override {
        // The 24 extra pixels match what paint uses beside the text for a 16-pixel note: 16 + 6 on
        // the left and 2 on the right. The height must stay kRowHeight, because RowsThatFit,
        // DropIndexAt and the insertion mark calculate with it instead of asking for the real row
        // heights.
        return {QStyledItemDelegate::sizeHint(o, index).width() + 24, PlayListBox::kRowHeight};
    }

private:
    const TPlaylistArt& art_;
};

// Qt's file-system model keeps a folder that was reached by its path (on the
// way to a deeper one) among its parent's rows, whatever its filter says. The
// shown folder and those above it stay: the view's root is one of them.
class FilesOnlyModel : public QSortFilterProxyModel {
public:
    explicit FilesOnlyModel(QFileSystemModel* files, QObject* parent) : QSortFilterProxyModel(parent), files_(files) {
        setSourceModel(files);
        // The filter depends on the root path, which the proxy cannot know has changed; without
        // this, rows judged under the previous folder would keep their old verdict.
        connect(files, &QFileSystemModel::rootPathChanged, this, [this] { invalidateRowsFilter(); });
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        // Files pass, and a folder is dropped only if it lies directly in the root path. With the
        // root at /music/a, the folder /music/a/live is hidden, while /music and /music/a remain,
        // so that mapFromSource still finds a row for the view's root.
        return !files_->isDir(files_->index(row, 0, parent)) || parent != files_->index(files_->rootPath());
    }

private:
    QFileSystemModel* files_;
};

}  // namespace

TPlaylistArt TPlaylistArt::Load() {
    TPlaylistArt a;
    a.Note = assetPixmap("bm_note.xpm");
    if (a.Note.isNull()) {
        // A transparent note of the usual size keeps the row text at its normal offset and gives
        // the inversion below an image to work on.
        a.Note = QPixmap(16, 16);
        a.Note.fill(Qt::transparent);
    }
    // InvertRgb leaves alpha alone, so in ARGB32 the transparent parts of the note stay
    // transparent on the highlight colour.
    QImage inverted = a.Note.toImage().convertToFormat(QImage::Format_ARGB32);
    inverted.invertPixels(QImage::InvertRgb);
    a.SelectedNote = QPixmap::fromImage(inverted);
    a.DragCursor = assetPixmap("cr_trackdrag.xpm");
    a.AddCursor = assetPixmap("cr_trackadd.xpm");
    a.DeleteCursor = assetPixmap("cr_trackdelete.xpm");
    return a;
}

// ---- the play list box ------------------------------------------------------

PlayListBox::PlayListBox(const TPlaylistArt& art, QWidget* parent) : QListWidget(parent), art_(art) {
    allowRowDrags(this);
    setUniformItemSizes(true);
    setAutoScroll(true);
    setItemDelegate(new NoteDelegate(art_, this));
}

// Whole rows only, since the division drops a partly visible last one. The lower limit of 1 also
// covers a viewport shorter than a single row.
int PlayListBox::RowsThatFit() const { return std::max(1, viewport()->height() / kRowHeight); }

int PlayListBox::TopRow() const {
    // Probes just inside the top left corner. An empty list gives an invalid index with row -1,
    // which is reported as 0.
    const int row = indexAt(QPoint(2, 1)).row();
    return row < 0 ? 0 : row;
}

int PlayListBox::DropIndexAt(const QPoint& p) const {
    // The leading :: is needed because the member function of the same name hides the free one.
    return ::velmaro::DropIndexAt(p.y(), kRowHeight, viewport()->height(), TopRow(), count());
}

void PlayListBox::startDrag(Qt::DropActions) {
    if (selectedItems().isEmpty()) return;
    // Moved within the list, dropped on the file list to be removed.
    dragRows(this, kRowsMime, art_.Note, {Qt::MoveAction, art_.DragCursor}, {Qt::LinkAction, art_.DeleteCursor});
    // Clears the insertion mark also for a drag that was cancelled or dropped elsewhere, and then
    // reports the end in every case, so the window can stop its scrolling.
    lastDropIndex_ = -1;
    viewport()->update();
    if (OnDragEnded) OnDragEnded();
}

void PlayListBox::track(QDropEvent* e) {
    const bool rows = e->mimeData()->hasFormat(kRowsMime);
    if (!fromThisWindow(e, this) || (!rows && !e->mimeData()->hasFormat(kFilesMime))) {
        e->ignore();
        return;
    }
    // Over the play list, rows move (the drag cursor) and files are added (the add cursor).
    e->setDropAction(rows ? Qt::MoveAction : Qt::CopyAction);
    // acceptProposedAction() would replace the action just set with the proposed one, and the
    // pointer would show the wrong cursor.
    e->accept();
    const int row = DropIndexAt(e->position().toPoint());
    // Move events come far more often than the gap changes, so the viewport is repainted only when
    // the mark has to move.
    if (row != lastDropIndex_) {
        lastDropIndex_ = row;
        viewport()->update();
    }
}

void PlayListBox::dragEnterEvent(QDragEnterEvent* e) {
    lastDropIndex_ = -1;
    track(e);
    if (e->isAccepted() && OnDragCrossed) OnDragCrossed(true);
}

void PlayListBox::dragMoveEvent(QDragMoveEvent* e) {
    QListWidget::dragMoveEvent(e);  // scrolls while the pointer is near an edge
    // Must follow the base call, which sets the event's accepted state by its own rules; track
    // then has the last word.
    track(e);
}

void PlayListBox::dragLeaveEvent(QDragLeaveEvent* e) {
    lastDropIndex_ = -1;
    viewport()->update();
    QListWidget::dragLeaveEvent(e);
    if (OnDragCrossed) OnDragCrossed(false);
}

void PlayListBox::dropEvent(QDropEvent* e) {
    // QListWidget::dropEvent is not called, so Qt inserts no rows itself; the editor changes its
    // list and refresh rebuilds the rows. The mark is cleared before the callbacks run, since they
    // can replace the rows it was measured against.
    track(e);
    if (!e->isAccepted()) return;
    const int row = DropIndexAt(e->position().toPoint());
    lastDropIndex_ = -1;
    viewport()->update();
    if (e->mimeData()->hasFormat(kRowsMime)) {
        if (OnRowsDropped) OnRowsDropped(row);
    } else if (OnFilesDropped) {
        OnFilesDropped(row);
    }
}

void PlayListBox::paintEvent(QPaintEvent* e) {
    QListWidget::paintEvent(e);
    if (lastDropIndex_ < 0) return;
    // The index counts from the start of the list but the line is drawn in viewport coordinates: a
    // drop index of 7 with row 4 on top lies three row heights down. The base has painted first,
    // so the mark ends up over the rows.
    const int y = (lastDropIndex_ - TopRow()) * kRowHeight;
    QPainter p(viewport());
    p.setPen(QPen(palette().text().color(), 2));
    p.drawLine(2, y, viewport()->width() - 3, y);
    p.drawLine(2, y - 3, 2, y + 3);
}

// ---- the file list ----------------------------------------------------------

FileListBox::FileListBox(const TPlaylistArt& art, QWidget* parent) : QListView(parent), art_(art) {
    allowRowDrags(this);
}

void FileListBox::startDrag(Qt::DropActions) {
    // Without a CanDrag callback no drag starts. The window's callback asks for the editor's state
    // at this moment, so a change in what is allowed takes effect at the next drag.
    if (!CanDrag || !CanDrag() || selectionModel()->selectedIndexes().isEmpty()) return;
    // Added to the play list; the move cursor shows over the file list itself.
    dragRows(this, PlayListBox::kFilesMime, art_.Note, {Qt::CopyAction, art_.AddCursor},
             {Qt::MoveAction, art_.DragCursor});
    if (OnDragEnded) OnDragEnded();
}

namespace {
// Rows over the file list are on their way out: the delete cursor.
void acceptOnFileList(QDropEvent* e, const QWidget* list) {
    const QMimeData* m = e->mimeData();
    if (!fromThisWindow(e, list) || (!m->hasFormat(PlayListBox::kRowsMime) && !m->hasFormat(PlayListBox::kFilesMime))) {
        e->ignore();
        return;
    }
    // The action picks the cursor, so each kind uses one its source offered in startDrag: rows
    // offer Move and Link, files offer Copy and Move. Here rows get Link and files get Move, while
    // over the play list rows get Move and files get Copy.
    e->setDropAction(m->hasFormat(PlayListBox::kRowsMime) ? Qt::LinkAction : Qt::MoveAction);
    e->accept();
}
}  // namespace

void FileListBox::dragEnterEvent(QDragEnterEvent* e) {
    acceptOnFileList(e, this);
    if (e->isAccepted() && OnDragCrossed) OnDragCrossed(true);
}

void FileListBox::dragLeaveEvent(QDragLeaveEvent* e) {
    QListView::dragLeaveEvent(e);
    if (OnDragCrossed) OnDragCrossed(false);
}

void FileListBox::dragMoveEvent(QDragMoveEvent* e) {
    QListView::dragMoveEvent(e);  // scrolls while the pointer is near an edge
    acceptOnFileList(e, this);
}

void FileListBox::dropEvent(QDropEvent* e) {
    acceptOnFileList(e, this);
    // Files dropped back on their own list are accepted but have no effect; only rows from the
    // play list lead to a call.
    if (e->isAccepted() && e->mimeData()->hasFormat(PlayListBox::kRowsMime) && OnRowsDropped) OnRowsDropped();
}

// ---- the window -------------------------------------------------------------

PlaylistEditorWindow::PlaylistEditorWindow(QWidget* parent, const std::string& baseFolder, TFileProbe probe)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      art_(TPlaylistArt::Load()),
      dialogs_([this]() -> QWidget* { return this; }),
      editor_(std::make_unique<TPlaylistEditor>(dialogs_, boxes_, baseFolder, std::move(probe))) {
    // The steps below depend on each other: buildPlaces fills the Places list that build creates
    // and reads the editor's base folder, and refresh writes to the buttons, panes and rows, so it
    // comes last.
    setModal(true);
    build();
    buildPlaces();
    refresh();
}

PlaylistEditorWindow::~PlaylistEditorWindow() = default;

void PlaylistEditorWindow::build() {
    auto button = [this](const char* text) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then
        // press the focused one instead of OK.
        b->setAutoDefault(false);
        return b;
    };
    Places = new QListWidget(this);
    Places->setFixedHeight(88);
    Places->setIconSize(QSize(16, 16));
    Places->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    dirModel_ = new QFileSystemModel(this);
    dirModel_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    dirModel_->setRootPath(QStringLiteral("/"));
    DirectoryListBox1 = new QTreeView(this);
    DirectoryListBox1->setModel(dirModel_);
    DirectoryListBox1->setHeaderHidden(true);
    for (int c = 1; c < dirModel_->columnCount(); ++c) DirectoryListBox1->hideColumn(c);
    DirectoryListBox1->setMinimumHeight(150);

    fileModel_ = new QFileSystemModel(this);
    fileModel_->setFilter(QDir::Files | QDir::NoDotAndDotDot);  // no QDir::CaseSensitive: "*.mp3" finds "A.MP3"
    fileModel_->setNameFilters(QString::fromLatin1(kFileMask).split(';'));
    // Files that miss the mask are left out instead of greyed. pushFiles passes on each row of the
    // view, so greyed ones would reach the editor too.
    fileModel_->setNameFilterDisables(false);
    fileRows_ = new FilesOnlyModel(fileModel_, this);
    FileList = new FileListBox(art_, this);
    // The view shows the proxy, so its indexes belong to fileRows_ and must go through mapToSource
    // or mapFromSource before they are used with fileModel_.
    FileList->setModel(fileRows_);
    auto* filesLabel = new QLabel(QStringLiteral("A&vailable Files:"), this);
    filesLabel->setBuddy(FileList);

    PlayList = new PlayListBox(art_, this);
    PlayList->setMinimumWidth(300);
    auto* listLabel = new QLabel(QStringLiteral("&Play List:"), this);
    listLabel->setBuddy(PlayList);

    AddButton = button("&Add >>");
    Button1 = button("A&dd All >>");
    RemoveButton = button("&Remove");
    ClearButton = button("C&lear All");
    RandomizeButton = button("Randomi&ze");
    Button2 = button("&Open List");
    Button3 = button("&Save List as...");
    Button4 = button("A&ppend List");
    OKButton = button("OK");
    OKButton->setDefault(true);
    CancelButton = button("Cancel");
    auto* group = new QGroupBox(QStringLiteral("Type of Playlist"), this);
    RadioButton1 = new QRadioButton(QStringLiteral("LST"), group);
    RadioButton2 = new QRadioButton(QStringLiteral("M3U"), group);
    RadioButton1->setChecked(true);
    auto* groupLayout = new QHBoxLayout(group);
    groupLayout->addWidget(RadioButton1);
    groupLayout->addWidget(RadioButton2);

    RzStatusPane1 = new QLabel(this);
    RzStatusPane2 = new QLabel(this);
    for (QLabel* l : {RzStatusPane1, RzStatusPane2}) {
        l->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        // An ignored width keeps a long path in a status pane from demanding more room than the
        // fixed window has.
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        l->setMinimumHeight(22);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }

    auto* left = new QVBoxLayout;
    left->addWidget(Places);
    left->addWidget(DirectoryListBox1, 2);
    left->addWidget(filesLabel);
    left->addWidget(FileList, 3);
    auto* middle = new QVBoxLayout;
    middle->addSpacing(18);
    for (QPushButton* b : {AddButton, Button1}) middle->addWidget(b);
    middle->addSpacing(14);
    for (QPushButton* b : {RemoveButton, ClearButton, RandomizeButton}) middle->addWidget(b);
    middle->addSpacing(14);
    for (QPushButton* b : {Button2, Button3, Button4}) middle->addWidget(b);
    middle->addSpacing(8);
    middle->addWidget(group);
    middle->addStretch(1);
    middle->addWidget(OKButton);
    middle->addWidget(CancelButton);
    auto* right = new QVBoxLayout;
    right->addWidget(listLabel);
    right->addWidget(PlayList, 1);
    auto* columns = new QHBoxLayout;
    columns->addLayout(left, 5);
    columns->addLayout(middle, 0);
    columns->addLayout(right, 6);
    auto* panes = new QHBoxLayout;
    panes->setSpacing(2);
    panes->addWidget(RzStatusPane1, 1);
    panes->addWidget(RzStatusPane2, 1);
    auto* root = new QVBoxLayout(this);
    root->addLayout(columns, 1);
    root->addLayout(panes);
    setFixedSize(780, 520);  // the window cannot be resized

    connect(DirectoryListBox1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& cur) {
                // Clearing the tree's current index, as ShowFolder does for a root, also arrives
                // here, with an invalid index that names no folder.
                if (cur.isValid()) chooseFolder(dirModel_->filePath(cur));
            });
    const auto showPlace = [this](QListWidgetItem* it) { ShowFolder(it->data(Qt::UserRole).toString()); };
    // One click can send both signals on systems that activate on a single click. The second call
    // then finds the folder already chosen and chooseFolder returns early.
    connect(Places, &QListWidget::itemActivated, this, showPlace);
    connect(Places, &QListWidget::itemClicked, this, showPlace);
    auto filesChanged = [this] {
        // The model reads folders in the background, so rows arrive after the folder was set and
        // each batch is handed on. The proxy was connected to the model earlier than these slots
        // and so has already taken in a change when pushFiles reads it.
        if (!syncing_) run([this] { pushFiles(false); });
    };
    connect(fileModel_, &QFileSystemModel::rowsInserted, this, filesChanged);
    connect(fileModel_, &QFileSystemModel::rowsRemoved, this, filesChanged);
    connect(fileModel_, &QFileSystemModel::layoutChanged, this, filesChanged);
    connect(fileModel_, &QFileSystemModel::directoryLoaded, this, filesChanged);
    // A change of a list's selection or of its current row hands both to the editor.
    const auto filesPicked = [this] {
        // Here the user picked something, so the editor is also asked to describe it; a mere
        // change of rows passes false.
        if (!syncing_) run([this] { pushFiles(true); });
    };
    const auto rowsPicked = [this] {
        if (!syncing_) run([this] { pushPlayListSelection(); });
    };
    connect(FileList->selectionModel(), &QItemSelectionModel::selectionChanged, this, filesPicked);
    connect(FileList->selectionModel(), &QItemSelectionModel::currentChanged, this, filesPicked);
    connect(PlayList->selectionModel(), &QItemSelectionModel::selectionChanged, this, rowsPicked);
    connect(PlayList->selectionModel(), &QItemSelectionModel::currentChanged, this, rowsPicked);
    FileList->CanDrag = [this] { return editor_->Buttons().DragFromFiles; };
    scrollTimer_ = new QTimer(this);
    // ScrollDragTarget moves one row per tick, so a list scrolls by at most 20 rows a second.
    scrollTimer_->setInterval(50);
    connect(scrollTimer_, &QTimer::timeout, this, [this] {
        if (dragTarget_) ScrollDragTarget(dragTarget_, dragTarget_->viewport()->mapFromGlobal(QCursor::pos()));
    });
    FileList->OnDragCrossed = [this](bool entered) { dragCrossed(FileList, entered); };
    PlayList->OnDragCrossed = [this](bool entered) { dragCrossed(PlayList, entered); };
    FileList->OnDragEnded = PlayList->OnDragEnded = [this] { dragEnded(); };
    FileList->OnRowsDropped = [this] { run([this] { editor_->DropRowsOnFileList(); }); };
    PlayList->OnRowsDropped = [this](int row) { run([this, row] { editor_->DropRowsOnPlayList(row); }); };
    PlayList->OnFilesDropped = [this](int row) { run([this, row] { editor_->DropFilesOnPlayList(row); }); };
    connect(FileList, &QListView::doubleClicked, this, [this] { run([this] { editor_->AddButtonClick(); }); });
    connect(PlayList, &QListWidget::itemDoubleClicked, this,
            [this] { run([this] { editor_->RemoveButtonClick(); }); });

    auto on = [this](QAbstractButton* b, void (TPlaylistEditor::*f)()) {
        // The signal's checked argument is dropped, and f is called on the editor inside run so
        // that the widgets are refreshed afterwards.
        connect(b, &QAbstractButton::clicked, this, [this, f] { run([this, f] { (editor_.get()->*f)(); }); });
    };
    on(AddButton, &TPlaylistEditor::AddButtonClick);
    on(Button1, &TPlaylistEditor::Button1Click);
    on(RemoveButton, &TPlaylistEditor::RemoveButtonClick);
    on(ClearButton, &TPlaylistEditor::ClearButtonClick);
    on(Button2, &TPlaylistEditor::OpenPlaylist1Click);
    on(Button3, &TPlaylistEditor::SavePlaylistAs1Click);
    on(Button4, &TPlaylistEditor::AppendPlaylist1Click);
    connect(RandomizeButton, &QPushButton::clicked, this, [this] { run([this] { editor_->RandomizeButtonClick(); }); });
    // Bound to clicked, which setChecked() does not send, so refresh can set the radio buttons
    // without calling these handlers again.
    on(RadioButton1, &TPlaylistEditor::RadioButton1Click);
    on(RadioButton2, &TPlaylistEditor::RadioButton2Click);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void PlaylistEditorWindow::buildPlaces() {
    const QStyle* s = style();
    auto add = [this](const QIcon& icon, const QString& name, const QString& path) {
        auto* it = new QListWidgetItem(icon, name, Places);
        // ShowFolder reads this path back, both to open the place and to find which place holds a
        // folder.
        it->setData(Qt::UserRole, path);
        it->setToolTip(path);
    };
    const QString home = QDir::homePath();
    const QString music = QString::fromStdString(editor_->BaseFolder());
    add(s->standardIcon(QStyle::SP_DirHomeIcon), QStringLiteral("Home"), home);
    // Comparing as QDir rather than as text avoids a second entry when the two differ only in
    // spelling, such as a trailing slash.
    if (!music.isEmpty() && QDir(music) != QDir(home))
        add(s->standardIcon(QStyle::SP_DirIcon), QStringLiteral("Music"), music);
    add(s->standardIcon(QStyle::SP_DriveHDIcon), QStringLiteral("File System"), QStringLiteral("/"));
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
        const QString root = v.rootPath();
        if (!v.isValid() || !v.isReady()) continue;
        // Keeps system mounts out: a volume at /boot is skipped, while /mnt/backup is added,
        // labelled "backup" if the volume has no name.
        if (!root.startsWith(QLatin1String("/media/")) && !root.startsWith(QLatin1String("/run/media/")) &&
            !root.startsWith(QLatin1String("/mnt/")))
            continue;
        const QString label = v.name().isEmpty() ? QFileInfo(root).fileName() : v.name();
        add(s->standardIcon(QStyle::SP_DriveCDIcon), label, root);
    }
}

void PlaylistEditorWindow::Start(const std::vector<std::string>& playlist, const std::string& name, int index) {
    const QString base = QString::fromStdString(editor_->BaseFolder());
    // Comes before FormShow so that the editor already has a folder when it sets up the list;
    // without a base folder the home folder is used.
    ShowFolder(base.isEmpty() ? QDir::homePath() : base);
    run([&] {
        editor_->SetRowsThatFit(PlayList->RowsThatFit());
        editor_->FormShow(playlist, name, index);
    });
}

void PlaylistEditorWindow::ShowFolder(const QString& folder) {
    // Cleaning removes trailing slashes and ".." parts, which the comparisons below rely on. A
    // path that is not an existing folder leaves the window as it was.
    const QString path = QDir::cleanPath(folder);
    if (path.isEmpty() || !QFileInfo(path).isDir()) return;
    // The tree starts at the place that holds the folder (the deepest one),
    // so it stays short and the folder is in view.
    QString root = QStringLiteral("/");
    int place = -1;
    for (int i = 0; i < Places->count(); ++i) {
        const QString p = QDir::cleanPath(Places->item(i)->data(Qt::UserRole).toString());
        // The added slash keeps /home/u/Music from claiming /home/u/Music2, and "/" gets no second
        // one. For /home/u/Music/Jazz the places "/", /home/u and /home/u/Music all match and the
        // longest wins. The place < 0 test lets "/" be chosen although it is no longer than the
        // starting root.
        const bool holds = path == p || path.startsWith(p.endsWith('/') ? p : p + '/');
        if (holds && (place < 0 || p.size() > root.size())) root = p, place = i;
    }
    Places->setCurrentRow(place);
    {
        // Moving the tree's current index would otherwise call chooseFolder in mid-change. The
        // guard has to end with this block, because chooseFolder returns at once while syncing_ is
        // set and the call after it would do nothing.
        const QScopedValueRollback<bool> quiet(syncing_, true);
        dirModel_->setRootPath(root);
        DirectoryListBox1->setRootIndex(dirModel_->index(root));
        // The view's root has no row of its own, so there is nothing to highlight in the tree.
        if (path == root) {
            DirectoryListBox1->selectionModel()->clearCurrentIndex();
        } else {
            const QModelIndex idx = dirModel_->index(path);
            DirectoryListBox1->setCurrentIndex(idx);
            for (QModelIndex p = idx.parent(); p.isValid(); p = p.parent()) DirectoryListBox1->expand(p);
            DirectoryListBox1->scrollTo(idx);
        }
    }
    chooseFolder(path);
}

void PlaylistEditorWindow::chooseFolder(const QString& path) {
    // Repeated requests for the same folder stop here, which also absorbs the double signals from
    // the places list.
    if (syncing_ || path.isEmpty() || path == folder_) return;
    folder_ = path;
    run([&] {
        editor_->SetFolder(bytesOf(path));
        // Changing the root makes the model send row signals while the view still points at the
        // old folder; they are kept from the editor until both have moved.
        const QScopedValueRollback<bool> quiet(syncing_, true);
        fileModel_->setRootPath(path);
        FileList->setRootIndex(fileRows_->mapFromSource(fileModel_->index(path)));
    });
    // Sends what is there now, possibly nothing yet; the model's signals bring the rest as it
    // loads.
    run([this] { pushFiles(false); });
}

void PlaylistEditorWindow::dragCrossed(QAbstractItemView* list, bool entered) {
    if (entered) {
        scrollTimer_->stop();
        dragTarget_ = list;
    } else if (dragTarget_) {
        // The list just left stays the target, so it goes on scrolling while the pointer is above
        // or below it. Entering either list stops the timer, since the view then scrolls by itself
        // near its edges.
        scrollTimer_->start();
    }
}

void PlaylistEditorWindow::dragEnded() {
    // Runs when exec returns, whether by drop or cancel; otherwise the timer would keep scrolling
    // the last list after the button is released.
    scrollTimer_->stop();
    dragTarget_ = nullptr;
}

// Scrolls list by one row if p, in viewport coordinates, is above or below it, and tells whether
// it did. A pointer off to the side does nothing, even if it is also above or below.
bool PlaylistEditorWindow::ScrollDragTarget(QAbstractItemView* list, const QPoint& p) {
    const QRect area = list->viewport()->rect();
    if (p.x() < area.left() || p.x() > area.right()) return false;
    const QAbstractItemModel* m = list->model();
    const QModelIndex root = list->rootIndex();
    if (p.y() < area.top()) {
        const QModelIndex top = list->indexAt(QPoint(2, 1));
        if (!top.isValid() || top.row() == 0) return false;
        list->scrollTo(m->index(top.row() - 1, 0, root), QAbstractItemView::PositionAtTop);
        return true;
    }
    if (p.y() > area.bottom()) {
        const QModelIndex bottom = list->indexAt(QPoint(2, area.bottom() - 1));
        // An invalid index means the rows end before the bottom edge, so there is nothing further
        // to show. With 10 rows and row 9 at the bottom, 9 + 1 >= 10 stops the scrolling.
        if (!bottom.isValid() || bottom.row() + 1 >= m->rowCount(root)) return false;
        list->scrollTo(m->index(bottom.row() + 1, 0, root), QAbstractItemView::PositionAtBottom);
        return true;
    }
    return false;
}

bool PlaylistEditorWindow::WaitForFiles(int timeoutMs) {
    bool loaded = false;
    // A copy, because the events handled below can choose another folder while this one is
    // awaited.
    const QString folder = folder_;
    const auto c = connect(fileModel_, &QFileSystemModel::directoryLoaded, this,
                           [&](const QString& p) { loaded = loaded || p == folder; });
    QElapsedTimer t;
    t.start();
    // The row count is checked too, since a folder the model has already loaded need not send
    // directoryLoaded again. An empty folder ends the wait by the signal or the timeout, and the
    // result is then false.
    while (!loaded && t.elapsed() < timeoutMs && fileRows_->rowCount(FileList->rootIndex()) == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The slot refers to local variables, so it must be gone before this function returns.
    disconnect(c);
    // Sorting and the last rows arrive in the events after the load.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    run([this] { pushFiles(false); });
    return fileRows_->rowCount(FileList->rootIndex()) > 0;
}

void PlaylistEditorWindow::pushFiles(bool describe) {
    const QModelIndex root = FileList->rootIndex();
    std::vector<std::string> names;
    std::vector<bool> selected;
    int current = -1;
    const QModelIndex cur = FileList->currentIndex();
    // Goes through the proxy's rows, so the positions in names, selected and current agree with
    // what the view shows. current stays -1 when there is no current row or it belongs to another
    // folder.
    for (int r = 0; r < fileRows_->rowCount(root); ++r) {
        const QModelIndex idx = fileRows_->index(r, 0, root);
        names.push_back(bytesOf(fileModel_->fileName(fileRows_->mapToSource(idx))));
        selected.push_back(FileList->selectionModel()->isSelected(idx));
        if (cur.isValid() && cur.row() == r && cur.parent() == root) current = r;
    }
    editor_->SetFiles(std::move(names), std::move(selected), current);
    // Follows SetFiles so that the description is made from the selection just delivered.
    if (describe) editor_->SetFileListInfo();
}

void PlaylistEditorWindow::pushPlayListSelection() {
    std::vector<bool> selected(size_t(PlayList->count()), false);
    for (int r = 0; r < PlayList->count(); ++r) selected[size_t(r)] = PlayList->item(r)->isSelected();
    // currentRow() is -1 when no row is current, and the editor receives that as it is.
    editor_->SetPlayListSelection(std::move(selected), PlayList->currentRow());
}

// Common way into the editor: the row count is renewed before f, and refresh is handed over as a
// separate step to bring the widgets in line. It does not test syncing_; slots that react to
// widget changes do so before calling it.
void PlaylistEditorWindow::run(const std::function<void()>& f) {
    RunHandler(
        [&] {
            editor_->SetRowsThatFit(PlayList->RowsThatFit());
            f();
        },
        [this] { refresh(); });
}

void PlaylistEditorWindow::refresh() {
    const TPlaylistEditor& ed = *editor_;
    setWindowTitle(QString::fromUtf8(ed.Caption().c_str()));
    const TEditorButtons& b = ed.Buttons();
    AddButton->setEnabled(b.Add);
    Button1->setEnabled(b.AddAll);
    RemoveButton->setEnabled(b.Remove);
    ClearButton->setEnabled(b.Clear);
    RandomizeButton->setEnabled(b.Randomize);
    Button2->setEnabled(b.OpenList);
    Button3->setEnabled(b.SaveAs);
    Button4->setEnabled(b.Append);
    RadioButton1->setEnabled(b.Lst);
    RadioButton2->setEnabled(b.M3u);
    (ed.Type() == TPlaylistType::ptLST ? RadioButton1 : RadioButton2)->setChecked(true);
    RzStatusPane1->setText(shown(ed.LeftPane()));
    RzStatusPane2->setText(shown(ed.RightPane()));
    // Rebuilding would reset scrolling and selection, so the rows are replaced only when the
    // editor reports a new version of them. Everything above is set on each call.
    if (ed.RowsVersion() == shownRows_) return;
    shownRows_ = ed.RowsVersion();
    // Clearing and refilling sends selection signals, which would hand a half-built selection back
    // to the editor.
    const QScopedValueRollback<bool> quiet(syncing_, true);
    PlayList->clear();
    const auto& items = ed.PlayItems();
    for (size_t i = 0; i < items.size(); ++i) {
        auto* it = new QListWidgetItem(shown(items[i]), PlayList);
        it->setToolTip(shown(items[i]));
        // Works only once the item is in the list, which its constructor has seen to. Selected()
        // must be as long as PlayItems(), as both are read with the same index.
        it->setSelected(ed.Selected()[i]);
    }
    // NoUpdate moves the focus alone; the default would select this row and drop the selection
    // restored above.
    if (ed.FocusedRow() >= 0) PlayList->setCurrentRow(ed.FocusedRow(), QItemSelectionModel::NoUpdate);
    // The top row is limited to the last one: a TopRow of 12 with 5 rows left scrolls to row 4. An
    // empty list has no item to scroll to.
    if (PlayList->count() > 0)
        PlayList->scrollToItem(PlayList->item(std::min(ed.TopRow(), PlayList->count() - 1)),
                               QAbstractItemView::PositionAtTop);
}

// accept() and reject() both end here, so OK hands over the result before the dialog closes and
// its caller continues, while Cancel and Esc skip that step.
void PlaylistEditorWindow::done(int r) {
    if (r == QDialog::Accepted) run([this] { editor_->FormHideOk(); });
    QDialog::done(r);
}

void PlaylistEditorWindow::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_F1) {
        if (const std::filesystem::path assets = AssetFolder(); !assets.empty())
            OpenHelpPage(*shell_, assets / "help", kPlaylistEditorHelp, ShowErrorBox);
        // F1 is used up even when no asset folder is found; other keys go to QDialog, which
        // handles Esc and Enter.
        return;
    }
    QDialog::keyPressEvent(e);
}

void PlaylistEditorWindow::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    const QScreen* s = (parentWidget() ? parentWidget()->screen() : nullptr);
    if (!s) s = QGuiApplication::primaryScreen();
    // rect().center() is half the window's size: at 780 by 520 it is (389, 259), so on a free area
    // of 1920 by 1080 with its centre at (959, 539) the window goes to (570, 280).
    if (s) move(s->availableGeometry().center() - rect().center());
}

}  // namespace velmaro

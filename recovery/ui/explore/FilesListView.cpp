/*
 * Shows the model's rows as a flat table and turns header clicks, keys and the mouse into changes
 * to the model's order, moves of the selection, or signals for the owner. Rows and their texts
 * stay in the model, so sorting and type-ahead are passed to it and the view then brings its arrow
 * or current row into line. Selected rows become object pointers only on request, and the popup is
 * chosen from the first of them. The model must be attached before the selection signals are
 * connected, since attaching it creates the selection model.
 */
#include "recovery/ui/explore/FilesListView.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>

#include "recovery/engine/volume/Volume.h"
#include "recovery/ui/app/AppFormat.h"

namespace recovery::ui {
namespace {

constexpr std::int32_t kMyComputerId = found_ids::kParentOfVolumeItems;
constexpr std::int32_t kRecycleBinId = -17;

struct ColumnWidth {
    int column;
    int width;
};
// Least widths in pixels: AddColumn widens a column whose title or date text needs more.
constexpr ColumnWidth kFilesColumns[] = {{kColumnName, 200}, {kColumnSize, 100}, {kColumnType, 100}, {kColumnDate, 120}};

}  // namespace

CFilesListView::CFilesListView(CLocalComputer& computer, Columns columns, QWidget* parent)
    : QTreeView(parent), model_(computer)
{
    setObjectName(QStringLiteral("FilesListView"));
    // Starting from no columns, each AddColumn appends one, so the new section is the last index.
    model_.SetColumns({});
    setModel(&model_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view's built-in sorting would call the model's sort(); here the order changes through
    // SetOrder, from ClickHeader.
    setSortingEnabled(false);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    header()->setStretchLastSection(false);
    connect(header(), &QHeaderView::sectionClicked, this, &CFilesListView::ClickHeader);
    // With no current row the index is invalid and its row is -1, for which the model gives null,
    // so listeners must accept a null object.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { emit currentObjectChanged(model_.GetObjectAt(current.row())); });
    if (columns == Columns::Files)
        for (const auto& [column, width] : kFilesColumns) AddColumn(column, width);
}

CFilesListView::~CFilesListView() = default;

void CFilesListView::AddColumn(int column, int width)
{
    std::vector<int> columns = model_.Columns();
    columns.push_back(column);
    model_.SetColumns(std::move(columns));
    // The width asked for, unless the title or a date in this font needs more.
    const QFontMetrics metrics(font());
    const int section = static_cast<int>(model_.Columns().size()) - 1;
    // The 15 pixels leave room around the text: a title 110 wide turns a requested 100 into 125.
    width = std::max(width, metrics.horizontalAdvance(model_.headerData(section, Qt::Horizontal, Qt::DisplayRole).toString()) + 15);
    if (column == kColumnDate) {
        const std::uint64_t sample = 133797887990000000ULL;  // late December, two-digit hours
        width = std::max(width, metrics.horizontalAdvance(QString::fromStdString(FormatFileTimeLocal(&sample))) + 15);
    }
    setColumnWidth(section, width);
    showSortIndicator();
}

void CFilesListView::showSortIndicator()
{
    const auto& columns = model_.Columns();
    const auto it = std::find(columns.begin(), columns.end(), model_.Order().column);
    if (it == columns.end()) {
        // Section -1 takes the arrow off when the rows are ordered by a column that is not shown.
        header()->setSortIndicator(-1, Qt::AscendingOrder);
        return;
    }
    // Direction 0 shows the ascending arrow.
    header()->setSortIndicator(static_cast<int>(it - columns.begin()),
                               model_.Order().direction == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// Each click flips the direction, even on another column: from name in direction 0, a click on
// size gives size in direction 1. The rows move at the model's next commit, while the arrow
// changes at once; it reads the model's order, so SetOrder comes first.
void CFilesListView::ClickHeader(int section)
{
    const auto& columns = model_.Columns();
    if (section < 0 || section >= static_cast<int>(columns.size())) return;
    ListOrder order = model_.Order();
    order.direction = 1 - order.direction;
    order.column = SortColumnOf(columns[static_cast<std::size_t>(section)]);
    model_.SetOrder(order);
    showSortIndicator();
}

// Adds the row to the selection without clearing the others. A row outside the list does nothing.
void CFilesListView::SelectItem(int row)
{
    const QModelIndex index = model_.index(row, 0);
    if (!index.isValid()) return;
    selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    scrollTo(index);
}

void CFilesListView::SelectAllRows()
{
    const int rows = model_.rowCount();
    if (rows == 0) return;
    const QModelIndex first = model_.index(0, 0);
    const QModelIndex last = model_.index(rows - 1, std::max(0, model_.columnCount() - 1));
    selectionModel()->select(QItemSelection(first, last), QItemSelectionModel::ClearAndSelect);
    const QModelIndex current = model_.index(rows - 1, 0);
    // NoUpdate moves the current row without touching the selection just made.
    selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    scrollTo(current);
}

std::vector<FoundObject*> CFilesListView::SelectedObjects() const
{
    std::vector<int> rows;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(row);
    // Ranges come in the order they were selected and may repeat a row. Sorting first lets unique
    // drop repeats and puts the objects in list order: ranges 5-6 and 2-3 give 2, 3, 5, 6.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<FoundObject*> objects;
    objects.reserve(rows.size());
    for (int row : rows)
        if (FoundObject* object = model_.GetObjectAt(row)) objects.push_back(object);
    return objects;
}

int CFilesListView::CurrentRow() const
{
    const QModelIndex current = selectionModel()->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void CFilesListView::keyboardSearch(const QString& search)
{
    // The model answers from the first character; the view's own search
    // would read every row's text.
    const int count = model_.rowCount();
    if (count == 0 || search.isEmpty()) return;
    const int current = CurrentRow();
    // Starting after the current row lets a repeated key step through the matches. From row 4 of 5
    // the start wraps to 0, and with no current row (-1) it is 0 as well.
    const int row = model_.FindItem(search, current + 1 < count ? current + 1 : 0);
    if (row < 0) return;
    const QModelIndex index = model_.index(row, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

void CFilesListView::keyPressEvent(QKeyEvent* event)
{
    // The signal does not consume the key: Enter and Backspace still reach the base class below.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) emit keyAction(13);
    else if (event->key() == Qt::Key_Backspace) emit keyAction(8);
    // Only while Ctrl is held: an A typed after letting go of Ctrl is type-ahead.
    if (event->key() == Qt::Key_A && (event->modifiers() & Qt::ControlModifier)) {
        SelectAllRows();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

// The position is not looked at, so a double click beside the rows also sends 13.
void CFilesListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Acts as Enter; the view's own activation never runs.
    emit keyAction(13);
    event->accept();
}

void CFilesListView::focusInEvent(QFocusEvent* event)
{
    emit focusEntered();
    QTreeView::focusInEvent(event);
}

// Null means no menu: nothing selected, no source volume, or a volume item that offers none. The
// topmost selected object decides for the whole selection.
QMenu* CFilesListView::contextPopup()
{
    const std::vector<FoundObject*> selected = SelectedObjects();
    if (selected.empty() || !model_.Source()) return nullptr;
    bool volumeItem = false;
    std::int32_t id = 0;
    {
        // The flag and id are copied out so the lock ends with this block and is not held while
        // the menu is open.
        const auto lock = model_.Source()->store.LockShared();
        volumeItem = selected.front()->Is(found_flags::kVolumeItem);
        id = selected.front()->id;
    }
    if (!volumeItem) return SharedPopup(1, fileMenu_, this);
    // Wizard mode withholds only the disk menu; files have returned above.
    if (id == kMyComputerId || id == kRecycleBinId || InWizardMode()) return nullptr;
    return SharedPopup(0, diskMenu_, this);
}

void CFilesListView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* popup = contextPopup();
    if (!popup) return;
    // Sent before the menu runs, so listeners can still adjust its entries. A result of 0 sends no
    // command.
    emit contextMenuAboutToShow(popup);
    if (const int command = RunContextMenu(*popup, event->globalPos(), menuRunner_)) emit commandChosen(command);
}

}  // namespace recovery::ui

/*
 * Supplies a two-level group tree and a flat task table to Qt's views, both answering from plain
 * copies of the texts handed to their Rebuild. The tree needs no node objects: the internal id
 * tells the root from a group, and the row finds the group's name. The table keeps one record per
 * task, and item views reach it through roles for text, picture, task id and state image. Changes
 * outside a rebuild go through setters that emit the matching change signal, so views repaint
 * without losing their selection.
 */
#include "backup/ui/main/TaskListModel.h"

#include <QMimeData>

namespace {

// Internal ids: the root carries 0, groups carry 1 (their parent is the root).
constexpr quintptr kRootId = 0;
// One id serves all groups because the row tells them apart; a third tree level would need ids
// that also name the parent.
constexpr quintptr kGroupId = 1;

// The order is that of Row::texts, of headerImages_ and of the sort columns, so a column moved
// here must move there too.
const QStringList& columnCaptions()
{
    static const QStringList captions = {"Task Name", "Type", "Last Run", "Next Run", "Source", "Destination"};
    return captions;
}

}  // namespace

// ---- Group tree ----

void TGroupTreeModel::Rebuild(const std::string& rootText, const std::vector<std::string>& groups)
{
    // Old indexes point into groups_ by row, so the views must drop them before the list changes;
    // the reset does that, and with it goes the selection.
    beginResetModel();
    root_ = QString::fromStdString(rootText);
    groups_.clear();
    for (const std::string& group : groups) groups_.push_back(QString::fromStdString(group));
    endResetModel();
}

QModelIndex TGroupTreeModel::RootIndex() const
{
    return index(0, 0);
}

// Only the invisible parent has the root, and only the root has groups; a group as parent fails
// the id test and gets an invalid index.
QModelIndex TGroupTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0) return {};
    if (!parent.isValid()) return row == 0 ? createIndex(0, 0, kRootId) : QModelIndex();
    if (parent.internalId() != kRootId || row >= static_cast<int>(groups_.size())) return {};
    return createIndex(row, 0, kGroupId);
}

// Each group answers with the same index that index(0, 0) creates for the root. Qt compares row,
// column, id and model, so the two must stay alike.
QModelIndex TGroupTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == kRootId) return {};
    return createIndex(0, 0, kRootId);
}

int TGroupTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid()) return 1;
    return parent.internalId() == kRootId ? static_cast<int>(groups_.size()) : 0;
}

int TGroupTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

// The group's row is used unchecked, so an index kept from before a Rebuild must not be passed in.
QVariant TGroupTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    const bool root = index.internalId() == kRootId;
    if (role == Qt::DisplayRole) return root ? root_ : groups_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DecorationRole) {
        // Normal and selected pictures: 0/1 for the root, 2/3 for a group.
        const int normal = root ? 0 : 2;
        // With two pictures the root has its pair, but a group needs index 3 and so gets no
        // picture until the list holds four.
        if (images_.size() <= normal + 1) return {};
        QIcon icon;
        // Each size is copied, so the view can still pick the fitting one from the combined icon.
        for (const QSize size : images_[normal].availableSizes())
            icon.addPixmap(images_[normal].pixmap(size), QIcon::Normal);
        for (const QSize size : images_[normal + 1].availableSizes())
            icon.addPixmap(images_[normal + 1].pixmap(size), QIcon::Selected);
        return icon;
    }
    return {};
}

Qt::ItemFlags TGroupTreeModel::flags(const QModelIndex& index) const
{
    // The invalid index stands for the area outside the nodes, which takes drops too but cannot be
    // selected.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
}

// ---- Task list ----

TTaskListModel::TTaskListModel(QObject* parent) : QAbstractTableModel(parent) {}

// The first picture of each list becomes one icon holding both sizes. The small list is kept whole
// as well, since the sort marks are taken from it by index.
void TTaskListModel::SetImages(const QList<QIcon>& small, const QList<QIcon>& large)
{
    small_ = small;
    itemIcon_ = QIcon();
    for (const QList<QIcon>* list : {&small, &large})
        if (!list->isEmpty())
            for (const QSize size : list->front().availableSizes()) itemIcon_.addPixmap(list->front().pixmap(size));
    // An empty table has no last row to name, so the signal is sent only when rows exist.
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::DecorationRole});
}

void TTaskListModel::Rebuild(std::vector<Row> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

// The row must exist, as it is not checked. An unchanged image returns early, so repeated calls
// with the same state cause no repaint.
void TTaskListModel::SetStateImage(int row, int image)
{
    Row& target = rows_[static_cast<std::size_t>(row)];
    if (target.stateImage == image) return;
    target.stateImage = image;
    emit dataChanged(index(row, 0), index(row, 0), {kStateImageRole});
}

// Marks this header only: a column marked earlier keeps its mark until ClearSortMark is called for
// it.
void TTaskListModel::SetSortMark(int column, bool ascending)
{
    if (column < 0 || column >= 6) return;
    headerImages_[static_cast<std::size_t>(column)] = ascending ? 1 : 2;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void TTaskListModel::ClearSortMark(int column)
{
    if (column < 0 || column >= 6) return;
    headerImages_[static_cast<std::size_t>(column)] = -1;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

// A valid parent is a cell, and cells have no children, so the table stays flat.
int TTaskListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TTaskListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 6;
}

// The task id is given for each column, the item picture and the state image only for column 0.
QVariant TTaskListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(row.texts[static_cast<std::size_t>(index.column())]);
    case Qt::DecorationRole: return index.column() == 0 && !itemIcon_.isNull() ? QVariant(itemIcon_) : QVariant();
    case kTaskIdRole: return QString::fromStdString(row.id);
    case kStateImageRole: return index.column() == 0 ? QVariant(row.stateImage) : QVariant();
    default: return {};
    }
}

QVariant TTaskListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= 6) return {};
    if (role == Qt::DisplayRole) return columnCaptions()[section];
    if (role == Qt::DecorationRole) {
        const int image = headerImages_[static_cast<std::size_t>(section)];
        // Image -1, or a mark whose picture has not been set yet, falls through to no decoration.
        if (image >= 0 && image < small_.size()) return small_[image];
    }
    return {};
}

Qt::ItemFlags TTaskListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QStringList TTaskListModel::mimeTypes() const
{
    return {QString::fromLatin1(kTaskIdMimeType)};
}

// Only the first index counts, so a drag carries one task even when several cells or rows are
// passed. The caller takes over the returned object.
QMimeData* TTaskListModel::mimeData(const QModelIndexList& indexes) const
{
    if (indexes.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kTaskIdMimeType),
                  QByteArray::fromStdString(rows_[static_cast<std::size_t>(indexes.front().row())].id));
    return data;
}

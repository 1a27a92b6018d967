#pragma once

// The models behind the main window's group tree and task list. Both are
// rebuilt whole, each rebuild one model reset; between rebuilds only the
// task rows' state images change, through dataChanged.

#include <QAbstractItemModel>
#include <QIcon>
#include <QList>
#include <array>
#include <string>
#include <vector>

// A task row holds its task's identifier under this role (column 0).
inline constexpr int kTaskIdRole = Qt::UserRole;
// The role under which a task row holds its state image (-1 for none).
inline constexpr int kStateImageRole = Qt::UserRole + 1;
// A dragged task list row carries its task's identifier under this type.
inline constexpr char kTaskIdMimeType[] = "application/x-vellumkeep-task-id";

// The root ("All Tasks") and one node per group below it.
class TGroupTreeModel : public QAbstractItemModel {
public:
    using QAbstractItemModel::QAbstractItemModel;

    // Root and group pictures: normal and selected each.
    void SetImages(const QList<QIcon>& images) { images_ = images; }
    void Rebuild(const std::string& rootText, const std::vector<std::string>& groups);

    QModelIndex RootIndex() const;
    bool IsRoot(const QModelIndex& index) const { return index.isValid() && !index.parent().isValid(); }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QString root_;
    std::vector<QString> groups_;
    QList<QIcon> images_;
};

// One row per listed task, six columns of shown texts.
class TTaskListModel : public QAbstractTableModel {
public:
    struct Row {
        std::string id;
        std::array<std::string, 6> texts;
        int stateImage = -1;
    };

    explicit TTaskListModel(QObject* parent = nullptr);

    // Item picture in both sizes; state images and header marks by index.
    void SetImages(const QList<QIcon>& small, const QList<QIcon>& large);
    void Rebuild(std::vector<Row> rows);
    const Row& RowAt(int row) const { return rows_[static_cast<std::size_t>(row)]; }
    void SetStateImage(int row, int image);
    // The sort mark: image 1 or 2 on one header, none on the others.
    void SetSortMark(int column, bool ascending);
    void ClearSortMark(int column);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }

private:
    std::vector<Row> rows_;
    QIcon itemIcon_;
    QList<QIcon> small_;
    std::array<int, 6> headerImages_{-1, -1, -1, -1, -1, -1};
};

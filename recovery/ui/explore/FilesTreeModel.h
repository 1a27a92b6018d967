#pragma once

// The items of the folder tree. The model owns them; each has a handle, a
// number drawn once in the process, by which callers (and the objects' tree
// item fields) name it, and which the model looks up in its own map: a
// handle of a removed item, or of another tree's item, finds nothing.
//
// Text, picture and child count come from the item's object when the view
// asks, unless the item was given fixed ones. A drive item holds its volume;
// a folder item remembers its store's generation and is never read once the
// store has been cleared.

#include <QAbstractItemModel>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "recovery/engine/common/FoundObject.h"

namespace recovery {
class CVolume;
}

namespace recovery::ui {

inline constexpr TreeItemHandle kNoItem = 0;

enum class TreeChildren { None, Announced, OnDemand };
enum class TreeInsertAt { Last, First, Sorted };

// What an inserted item shows. A drive item's object is its volume's own
// object; any other object belongs to the store of `volume`.
struct TreeItemFields {
    FoundObject* object = nullptr;
    std::shared_ptr<CVolume> volume;
    bool driveItem = false;
    std::optional<QString> text;  // none: from the object
    int image = -1;               // -1: from the object
    TreeChildren children = TreeChildren::OnDemand;
    bool expanded = false;        // shown expanded (the view expands it)
    bool populated = false;       // its children come with it, not from an expansion
};

class FilesTreeModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit FilesTreeModel(QObject* parent = nullptr);
    ~FilesTreeModel() override;

    // Removes every item.
    void Clear();
    // Under `parent` (kNoItem: a root item); the new handle.
    TreeItemHandle Insert(TreeItemHandle parent, TreeInsertAt at, TreeItemFields fields);
    void Remove(TreeItemHandle item);
    void RemoveChildren(TreeItemHandle item);

    bool Contains(TreeItemHandle item) const;
    // The item's object; null for a gone item or a cleared store.
    FoundObject* ObjectOf(TreeItemHandle item) const;
    std::shared_ptr<CVolume> VolumeOf(TreeItemHandle item) const;
    bool IsDriveItem(TreeItemHandle item) const;
    // This tree's item of the object, or kNoItem.
    TreeItemHandle ItemOf(const FoundObject* object) const;
    TreeItemHandle Parent(TreeItemHandle item) const;
    TreeItemHandle FirstChild(TreeItemHandle item) const;
    std::vector<TreeItemHandle> Children(TreeItemHandle item) const;
    int ChildCount(TreeItemHandle item) const;
    bool WasExpandedAtInsert(TreeItemHandle item) const;

    // The children were inserted by an expansion (reset by RemoveChildren).
    bool IsPopulated(TreeItemHandle item) const;
    void SetPopulated(TreeItemHandle item, bool populated);
    void SetChildren(TreeItemHandle item, TreeChildren children);
    // Something was added under the item's object: ask the store again.
    void ForgetChildCount(TreeItemHandle item);
    // The expanded pictures follow the view's state.
    void SetExpandedState(TreeItemHandle item, bool expanded);
    bool ExpandedState(TreeItemHandle item) const;
    void SetBold(TreeItemHandle item, bool bold);
    bool IsBold(TreeItemHandle item) const;

    // Check boxes: state images 1 unchecked, 2 checked, 3 partly checked.
    // An item whose state was never set shows its object's (mark 0x100: 2,
    // checked objects below it: 3, else 1); an item without an object none (0).
    void SetCheckBoxes(bool on);
    bool CheckBoxes() const { return checkBoxes_; }
    void SetStateImage(TreeItemHandle item, int image);
    int StateImageOf(TreeItemHandle item) const;

    QModelIndex IndexOf(TreeItemHandle item) const;
    TreeItemHandle HandleOf(const QModelIndex& index) const;

    // The item's text and picture index as the view shows them (-1: none).
    QString TextOf(TreeItemHandle item) const;
    int ImageOf(TreeItemHandle item) const;
    // Whether the view offers to expand the item.
    bool HasChildrenAnswer(TreeItemHandle item) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Node;
    Node* node(TreeItemHandle item) const;
    Node* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOf(const Node* n) const;
    std::vector<std::unique_ptr<Node>>& siblingsOf(Node* parent);
    void forget(Node& n);
    bool readable(const Node& n) const;
    int rowOf(const Node& n) const;
    QString textOf(const Node& n) const;

    bool checkBoxes_ = false;
    std::vector<std::unique_ptr<Node>> roots_;
    std::unordered_map<TreeItemHandle, Node*> byHandle_;
    std::unordered_map<const FoundObject*, TreeItemHandle> byObject_;
};

}  // namespace recovery::ui

#pragma once

// The explorer's folder tree: the computer's drives, the folders found on a
// volume and the groups of what has no folder of its own, in three forms
// (whole computer, one volume as root, the signature finds by type).
// Children are inserted when their item expands and removed when it
// collapses; every insertion of an object passes the object filter. Keys,
// focus, selection and menu commands reach the owner (the explore view)
// through signals.

#include <QTreeView>

#include <functional>
#include <memory>

#include "recovery/ui/explore/ExploreMenus.h"
#include "recovery/ui/explore/ExploreSeams.h"
#include "recovery/ui/explore/FilesTreeModel.h"

class QMenu;

namespace recovery {
class CLocalComputer;
class CVolume;
}

namespace recovery::ui {

class CFilesTreeView : public QTreeView {
    Q_OBJECT
public:
    // Decides an expansion (true) or collapse (false) of the item; false
    // prevents it. Runs before the tree inserts or removes the children.
    using ExpansionHandler = std::function<bool(TreeItemHandle item, bool expand)>;

    explicit CFilesTreeView(CLocalComputer& computer, QWidget* parent = nullptr);
    ~CFilesTreeView() override;

    FilesTreeModel& Model() { return model_; }

    // Forms and options; each rebuilds the tree.
    void Rebuild();
    bool SetOption(bool flag);
    bool ShowVolumeRoot(bool flag);
    bool ShowTypeGroups(bool flag);
    bool SetVolumeMenu(bool flag);
    // -1 no Recycle Bin item (the default), 0 a root item, 1 one under each logical drive.
    void SetRecycleBinPlacement(int placement) { recycleBinPlacement_ = placement; }
    bool VolumeRootForm() const { return volumeRoot_; }
    bool TypeGroupsForm() const { return typeGroups_; }

    // The marks the explore view acts on (and disarms) at the first objects of a run.
    void ArmFirstObjectMarks();
    FirstObjectMarks marks;

    // Inserts an item for the object unless the filter hides it; records the
    // item in the object (0 when hidden). The new item or kNoItem.
    TreeItemHandle InsertFiltered(TreeItemHandle parent, TreeInsertAt at, TreeItemFields fields);
    // A found folder under the item, sorted by name, everything on demand.
    TreeItemHandle InsertFolderItem(TreeItemHandle parent, FoundObject& folder);
    // Every folder whose parent is the item's object, from the item's store
    // (a drive item's: its volume's), through InsertFolderItem.
    void InsertChildFolders(TreeItemHandle item);
    void EnsureRootFolder();
    void AddLostFoldersGroup();
    void AddLostFolder(FoundObject& folder);
    void AddLostFilesRoot();
    TreeItemHandle InsertFoundVolume(const std::shared_ptr<CVolume>& volume);
    // Something was added under the object: its item asks the store again
    // whether it has folders.
    void NoteChildAdded(const FoundObject& parent);

    TreeItemHandle MyComputerItem() const { return myComputerItem_; }
    TreeItemHandle RecycleBinItem() const { return recycleBinItem_; }
    TreeItemHandle LostFoldersItem() const { return lostFoldersItem_; }
    TreeItemHandle LostFilesItem() const { return lostFilesItem_; }

    // Items by handle.
    TreeItemHandle SelectedItem() const;
    FoundObject* ObjectOf(TreeItemHandle item) const { return model_.ObjectOf(item); }
    TreeItemHandle ItemOf(const FoundObject* object) const { return model_.ItemOf(object); }
    TreeItemHandle ParentItem(TreeItemHandle item) const { return model_.Parent(item); }
    TreeItemHandle FirstChild(TreeItemHandle item) const { return model_.FirstChild(item); }
    bool IsExpanded(TreeItemHandle item) const;
    bool IsSelected(TreeItemHandle item) const;
    // Inserts the children (through the handler) and shows them.
    void Expand(TreeItemHandle item);
    // Collapses the item and removes its children.
    void CollapseAndReset(TreeItemHandle item);
    void Select(TreeItemHandle item);
    void DeleteItem(TreeItemHandle item) { model_.Remove(item); }
    void SetBold(TreeItemHandle item, bool bold) { model_.SetBold(item, bold); }

    // Check boxes on the items (the main frame's tree). A click on a box
    // changes nothing itself: it posts 0x8138 with the item to the main window.
    void SetCheckBoxes(bool on) { model_.SetCheckBoxes(on); }
    void SetStateImage(TreeItemHandle item, int image) { model_.SetStateImage(item, image); }
    // Where the item's check box is drawn (empty without one).
    QRect CheckBoxRect(TreeItemHandle item) const;

    void SetExpansionHandler(ExpansionHandler handler) { expansionHandler_ = std::move(handler); }
    void SetMenuRunner(MenuRunner runner) { menuRunner_ = std::move(runner); }

signals:
    void keyAction(int key);                        // 13 Enter (also a double click), 8 Backspace
    void focusEntered();
    void selectionChanged(TreeItemHandle item);     // the new selected item (kNoItem: none)
    void commandChosen(int command);                // from the context menu
    void contextMenuAboutToShow(QMenu* menu);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void populate(TreeItemHandle item);
    void onExpanded(const QModelIndex& index);
    void onCollapsed(const QModelIndex& index);
    void buildWholeComputer();
    void buildVolumeRoot();
    void buildTypeGroups();
    TreeItemHandle addDriveItem(TreeItemHandle parent, const std::shared_ptr<CVolume>& volume, bool expanded);
    // A found partition under the drive it was found on.
    TreeItemHandle insertFoundVolume(const std::shared_ptr<CVolume>& volume, TreeInsertAt at);
    // My Computer or the Recycle Bin: a built-in volume with a kind and an
    // identifier of its own, also listed in the explored volume's store.
    TreeItemHandle addBuiltInItem(TreeItemHandle parent, const std::shared_ptr<CVolume>& volume, std::int32_t kind,
                                  std::int32_t id, int folder, int image);
    TreeItemHandle addRecycleBinItem(TreeItemHandle parent);
    FoundObject* makeLostFilesObject(CVolume& explored, std::int32_t parentId);
    // The menu of the selected item, or of the empty area under the items.
    QMenu* contextPopup(bool onEmptyArea);
    QMenu* computerPopup();

    CLocalComputer& computer_;
    FilesTreeModel model_;
    TreeItemHandle lostFoldersItem_ = kNoItem;
    TreeItemHandle lostFilesItem_ = kNoItem;
    TreeItemHandle myComputerItem_ = kNoItem;
    TreeItemHandle recycleBinItem_ = kNoItem;
    bool option_ = false;
    bool volumeRoot_ = false;
    bool typeGroups_ = false;
    int recycleBinPlacement_ = -1;
    bool volumeMenu_ = true;
    ExpansionHandler expansionHandler_;
    MenuRunner menuRunner_;
    std::unique_ptr<QMenu> driveMenu_, diskMenu_, fileMenu_, computerMenu_;
    bool collapsing_ = false;
};

}  // namespace recovery::ui

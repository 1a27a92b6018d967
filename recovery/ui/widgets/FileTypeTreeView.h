#pragma once

// The trees of file-type groups and types with check boxes. Both classes
// behave alike and differ only in the type flag their check boxes stand for:
// the object filter's pass flag, or the search's keep-finds flag. A group's
// box follows its types (checked while any type is); checking a group checks
// all its types.

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QTreeWidget>

#include <functional>
#include <vector>

class QPoint;
class QTreeWidgetItem;
class QWidget;

namespace recovery {

class CFileType;
class CFileTypeDB;

// Command identifiers of the tree's context menu.
namespace filetype_tree_commands {
inline constexpr int kCheckAll = 32804;
inline constexpr int kUncheckAll = 32805;
inline constexpr int kProperties = 32808;
}  // namespace filetype_tree_commands

// Shows the properties of a type or group of `types` over `owner`, true
// when they were changed; the file-type properties sheet registers itself
// here (RegisterFileTypeProperties). Unset, Properties does nothing.
// Returns the handler before.
using FileTypePropertiesHandler = std::function<bool(QWidget* owner, CFileTypeDB& types, CFileType& type)>;
FileTypePropertiesHandler SetFileTypePropertiesHandler(FileTypePropertiesHandler handler);

class CFileTypeTreeView : public QObject {
    Q_OBJECT
public:
    ~CFileTypeTreeView() override;

    // Takes over the tree control and fills it from the database; false
    // without a control.
    bool Init(QTreeWidget* tree);
    QTreeWidget* Tree() const { return tree_; }

    // save 1: each type's check box becomes its flag, then the database is
    // saved; save 0: the boxes show the flags, groups follow their types.
    // Returns 1.
    int ExchangeChecks(int save);

    // state -1 takes the item's own state.
    void Propagate(QTreeWidgetItem* item, int state = -1);
    void OnCheckAll();
    void OnUncheckAll();
    void OnProperties();

    // The record behind an item.
    static CFileType* TypeOf(const QTreeWidgetItem* item);
    // The context menu (Check All, Uncheck All, a separator, Properties...).
    QMenu* ContextMenu() const { return menu_; }

protected:
    CFileTypeTreeView(CFileTypeDB& types, bool (CFileType::*get)() const, void (CFileType::*set)(bool));

private:
    void fill();
    void setAll(bool checked);
    void onItemChanged(QTreeWidgetItem* item, int column);
    void onContextMenu(const QPoint& position);

    CFileTypeDB& types_;
    bool (CFileType::*get_)() const;
    void (CFileType::*set_)(bool);
    QPointer<QTreeWidget> tree_;
    QPointer<QMenu> menu_;
    std::vector<QIcon> images_;
    bool propagating_ = false;
};

// Check boxes = the object filter's pass flag (the "File Types" dialog and
// the filter sheet).
class CObjectInformationTreeView final : public CFileTypeTreeView {
    Q_OBJECT
public:
    explicit CObjectInformationTreeView(CFileTypeDB& types);
};

// Check boxes = the search's keep-finds flag (the settings page of search
// file types and the wizard's file-type page).
class CSearchFileTypeTreeView final : public CFileTypeTreeView {
    Q_OBJECT
public:
    explicit CSearchFileTypeTreeView(CFileTypeDB& types);
};

}  // namespace recovery

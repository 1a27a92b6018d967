#pragma once

// The File Filters page of the task dialog: the task's filter list in
// priority order, with adding (by hand or from the presets), editing,
// switching on and off, removing and reordering. The page keeps no data of
// its own: row i is always filter i of the task being edited.

#include <QIcon>

#include <array>
#include <functional>
#include <string_view>

#include "backup/model/TaskTypesFilters.h"
#include "backup/ui/taskprop/TaskPropPage.h"

class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

// One entry of the preset menus.
struct TFilterPreset {
    int number;                   // what FilesFilterCreatePreset takes
    std::string_view actionName;  // objectName of the menu item
    std::string_view caption;     // menu text, English
    TFilterType type;
    std::string_view wildcard;  // stored as written, upper case
};
// In menu order: the include presets, then the exclude ones.
const std::array<TFilterPreset, 12>& FilterPresets();

class TFileFilterPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpFileFilter;
    explicit TFileFilterPage(TTaskPropertiesForm& form);

    // The time new filters take their date ranges from; tests pin it.
    std::function<platform::TDateTime()> Clock = [] { return platform::now(); };

    void UpdateFiltersListView();
    void FilesFilterListViewClick();
    void FilesFilterListViewSelectItem();
    void FilesFilterPopupMenuPopup();
    void FilesFilterAddButtonClick();
    void FilesFilterMenuAddDialogClick();
    void FilesFilterModifyButtonClick();
    void FilesFilterRemoveButtonClick();
    void FilesFilterMoveUpButtonClick();
    void FilesFilterMoveDownButtonClick();
    void FilesFilterCreatePreset(int number);
    // Opens the filter test on the task as the dialog's controls describe it.
    void FilesFilterTestButtonClick();

    QTreeWidget* ListView() const { return listView_; }
    QMenu* PopupMenu() const { return popupMenu_; }
    QMenu* AddPopupMenu() const { return addPopupMenu_; }

private:
    // Copies a row's check box into its filter, whoever toggled it.
    void FilesFilterListViewItemChanged(QTreeWidgetItem* item);
    void buildMenus();
    int selectedRow() const;
    void selectRow(int row);
    void insertOnTop(std::unique_ptr<TTaskFilterItem> filter);
    void run(const std::function<void()>& handler);

    QTreeWidget* listView_ = nullptr;
    QMenu* popupMenu_ = nullptr;
    QMenu* addPopupMenu_ = nullptr;
    QAction* menuModify_ = nullptr;
    QAction* menuRemove_ = nullptr;
    QAction* menuMoveUp_ = nullptr;
    QAction* menuMoveDown_ = nullptr;
    std::array<QIcon, 2> images_;  // include, exclude
    bool rebuilding_ = false;
};

#pragma once

// General, Source and Hot Key pages of the task dialog.

#include <string>
#include <vector>

#include "backup/ui/taskprop/TaskPropPage.h"

class QTreeWidget;
class QTreeWidgetItem;

class TGeneralPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpGeneral;
    explicit TGeneralPage(TTaskPropertiesForm& form);

    // Name, user, user password and identifier.
    void LoadGeneral(TTask& task);
    void StoreGeneral(TTask& task);
    void LoadAction(TTask& task);
    void StoreAction(TTask& task);
    // Gives the archive a default name when it does not fit the archiver.
    void GeneralTabSheetExit();
    void GeneralNameEditChange();
    // Refuses Synchronization with several sources or an FTP destination.
    void GeneralActionComboBoxChange();
};

class TSourcePage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpSource;
    explicit TSourcePage(TTaskPropertiesForm& form);

    // The folders, and the mode they call for (MultipleSourceFolders).
    void LoadSourceFolders(TTask& task);
    // Shows the controls of that mode.
    void ApplySourceLayout();
    // Rebuilds the task's folder list from the page.
    void StoreSourceFolders(TTask& task);
    void UpdateSourceButtons();

    // Multiple mode shows the list; told by the Add button's visibility.
    bool InMultipleMode() const;
    // The rows' folder texts, in list order.
    std::vector<std::string> RowFolders() const;

    void SourceFolderEditChange();
    void SourceFolderBrowseButtonClick();
    void SourceMultiAddButtonClick();
    void SourceMultiEditButtonClick();
    void SourceMultiRemoveButtonClick();
    void SourceMultiSelectButtonClick();
    void SourceMultiSwitchOnButtonClick();
    void SourceMultiSwitchOffButtonClick();

    // The mode LoadSourceFolders chose.
    bool MultipleSourceFolders = false;

private:
    void setMultipleMode(bool multiple);
    // Adds a row where the byte order of the folder texts puts it.
    QTreeWidgetItem* addRow(const std::string& folder, bool includeSubfolders);
    bool rowIncludesSubfolders(const QTreeWidgetItem* row) const;
    void takeRowIntoBox(QTreeWidgetItem* row);

    QTreeWidget* list_ = nullptr;
};

class THotKeyPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpHotKey;
    explicit THotKeyPage(TTaskPropertiesForm& form);

    // The hot key and its bring-to-front box.
    void LoadHotKey(TTask& task);
    void StoreHotKey(TTask& task);
    // Tells whether the desktop would take the key (never at opening).
    void TaskNameHotKeyChange();
    void TaskNameResetButtonClick();
};

#pragma once

// General, Source and Hot Key pages of the task dialog.

#include "backup/ui/taskprop/TaskPropPage.h"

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
};

class TSourcePage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpSource;
    explicit TSourcePage(TTaskPropertiesForm& form);

    // The folders and the single or multiple layout.
    void LoadSourceFolders(TTask& task);
    // Rebuilds the task's folder list from the page.
    void StoreSourceFolders(TTask& task);
    void UpdateSourceButtons();

    bool MultipleSourceFolders = false;
};

class THotKeyPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpHotKey;
    explicit THotKeyPage(TTaskPropertiesForm& form);

    // The hot key and its bring-to-front box.
    void LoadHotKey(TTask& task);
    void StoreHotKey(TTask& task);
};

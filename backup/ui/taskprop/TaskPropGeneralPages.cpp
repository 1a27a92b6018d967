#include "backup/ui/taskprop/TaskPropGeneralPages.h"

#include <QComboBox>
#include <QLineEdit>

#include "backup/model/TaskTypes.h"

TGeneralPage::TGeneralPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    MakeComboBox("GeneralActionComboBox", {"Backup", "Synchronization", "Move"});
}

void TGeneralPage::LoadGeneral(TTask&) {}
void TGeneralPage::StoreGeneral(TTask&) {}
void TGeneralPage::LoadAction(TTask&) {}
void TGeneralPage::StoreAction(TTask&) {}
void TGeneralPage::GeneralTabSheetExit() {}

TSourcePage::TSourcePage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    MakeEdit("SourceFolderEdit");
}

void TSourcePage::LoadSourceFolders(TTask&) {}
void TSourcePage::StoreSourceFolders(TTask&) {}
void TSourcePage::UpdateSourceButtons() {}

THotKeyPage::THotKeyPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex) {}

void THotKeyPage::LoadHotKey(TTask&) {}
void THotKeyPage::StoreHotKey(TTask&) {}

#include "backup/ui/taskprop/TaskPropFiltersPage.h"

#include <QPushButton>

TFileFilterPage::TFileFilterPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    MakeButton("FilesFilterAddButton");
}

void TFileFilterPage::UpdateFiltersListView() {}
void TFileFilterPage::FilesFilterListViewClick() {}

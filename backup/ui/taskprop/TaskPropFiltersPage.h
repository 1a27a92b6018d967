#pragma once

// The File Filters page of the task dialog.

#include "backup/ui/taskprop/TaskPropPage.h"

class TFileFilterPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpFileFilter;
    explicit TFileFilterPage(TTaskPropertiesForm& form);

    void UpdateFiltersListView();
    void FilesFilterListViewClick();
};

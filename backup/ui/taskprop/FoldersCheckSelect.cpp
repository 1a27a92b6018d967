#include "backup/ui/taskprop/FoldersCheckSelect.h"

#include <utility>

namespace {

// Until the selection dialog is installed nothing is chosen.
class NoFolderSelection : public FolderSelection {
public:
    bool SelectFolders(std::vector<std::string>&) override { return false; }
};

std::shared_ptr<FolderSelection>& installedSelection()
{
    static std::shared_ptr<FolderSelection> selection;
    return selection;
}

}  // namespace

bool SelectFolders(std::vector<std::string>& folders)
{
    static NoFolderSelection standIn;
    if (const auto& selection = installedSelection()) return selection->SelectFolders(folders);
    return standIn.SelectFolders(folders);
}

std::shared_ptr<FolderSelection> InstallFolderSelection(std::shared_ptr<FolderSelection> selection)
{
    return std::exchange(installedSelection(), std::move(selection));
}

#pragma once

// The folder selection dialog (tick the folders to back up) behind a small
// interface, so that the Source page can be tested with a scripted answer.

#include <QDialog>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "backup/ui/taskprop/FolderTreeModel.h"

class QTreeView;

class FolderSelection {
public:
    virtual ~FolderSelection() = default;
    // Shows the folders ticked; on OK replaces them with the ticked ones (each
    // with a trailing "/", in path order) and returns true.
    virtual bool SelectFolders(std::vector<std::string>& folders) = 0;
};

// "Select Folders": the computer's folders with check boxes.
class TFoldersCheckSelectForm : public QDialog {
public:
    explicit TFoldersCheckSelectForm(QWidget* parent = nullptr,
                                     FolderTreeSources sources = FolderTreeSources::system());

    // The store gets the list's existing folders; the tree opens towards them.
    void TransferFileListToTree(const std::vector<std::string>& folders);
    // The ticked folders in path order, each ending in "/".
    std::vector<std::string> TransferFileListFromTree() const;

    QTreeView* Tree() const { return tree_; }
    FolderTreeModel* Model() const { return model_; }

private:
    QTreeView* tree_ = nullptr;
    FolderTreeModel* model_ = nullptr;
};

// Through the installed selection, else the dialog.
bool SelectFolders(std::vector<std::string>& folders);
// Installs a selection (nothing: the dialog again); returns the one before.
std::shared_ptr<FolderSelection> InstallFolderSelection(std::shared_ptr<FolderSelection> selection);

// For tests: records what it was shown and answers from a script (false once
// the script is used up).
class ScriptedFolderSelection : public FolderSelection {
public:
    bool SelectFolders(std::vector<std::string>& folders) override
    {
        shown.push_back(folders);
        if (answers.empty()) return false;
        folders = std::move(answers.front());
        answers.pop_front();
        return true;
    }

    std::deque<std::vector<std::string>> answers;
    std::vector<std::vector<std::string>> shown;
};

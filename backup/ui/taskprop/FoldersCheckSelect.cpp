/*
 * Lets the user pick folders in a modal dialog with a check box tree, or through whatever
 * selection object has been installed in its place. The free SelectFolders looks for an installed
 * object on each call and falls back to the dialog. The dialog hands the caller's list to the tree
 * model, runs, and reads the model back only when accepted, so a cancel leaves the list untouched.
 */
#include "backup/ui/taskprop/FoldersCheckSelect.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QTreeView>
#include <QVBoxLayout>

#include <utility>

#include "backup/model/widgets/TranslateForms.h"
#include "backup/ui/taskprop/TaskPropPage.h"

namespace {

// The modal dialog over the application's active window.
class DialogFolderSelection : public FolderSelection {
public:
    bool SelectFolders(std::vector<std::string>& folders) override
    {
        TFoldersCheckSelectForm form(QApplication::activeWindow());
        form.TransferFileListToTree(folders);
        if (form.exec() != QDialog::Accepted) return false;
        // The list can change even if the user touched nothing: folders that do not exist were
        // never ticked, and the paths come back in path order.
        folders = form.TransferFileListFromTree();
        return true;
    }
};

// A function-local static, so it is built on first use whatever the order of static
// initialisation; returned by reference so that InstallFolderSelection can swap it.
std::shared_ptr<FolderSelection>& installedSelection()
{
    static std::shared_ptr<FolderSelection> selection;
    return selection;
}

}  // namespace

TFoldersCheckSelectForm::TFoldersCheckSelectForm(QWidget* parent, FolderTreeSources sources) : QDialog(parent)
{
    setObjectName("FoldersCheckSelectForm");
    setWindowTitle("Select Folders");
    // Help opens the topic of the Source page, which opens this dialog.
    setProperty(kHelpKeywordProperty, "/files/task.source.html");
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel("Select one or more folders:", this);
    label->setObjectName("Label1");
    layout->addWidget(label);

    tree_ = new QTreeView(this);
    tree_->setObjectName("Tree");
    tree_->setHeaderHidden(true);
    tree_->setUniformRowHeights(true);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    model_ = new FolderTreeModel(std::move(sources), this);
    tree_->setModel(model_);
    // Must be set before SetCheckedFolders, which starts opening the tree towards the ticked
    // folders.
    model_->OnExpand = [this](const QModelIndex& index) { tree_->expand(index); };
    label->setBuddy(tree_);
    layout->addWidget(tree_, 1);

    AddOkCancelHelpButtons(*this, layout);
    resize(420, 480);

    TranslateForms(this);
    tree_->expand(model_->ComputerIndex());
}

void TFoldersCheckSelectForm::TransferFileListToTree(const std::vector<std::string>& folders)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    model_->SetCheckedFolders(folders);
    QApplication::restoreOverrideCursor();
}

std::vector<std::string> TFoldersCheckSelectForm::TransferFileListFromTree() const
{
    return model_->CheckedFolders();
}

bool SelectFolders(std::vector<std::string>& folders)
{
    static DialogFolderSelection dialog;
    if (const auto& selection = installedSelection()) return selection->SelectFolders(folders);
    return dialog.SelectFolders(folders);
}

std::shared_ptr<FolderSelection> InstallFolderSelection(std::shared_ptr<FolderSelection> selection)
{
    return std::exchange(installedSelection(), std::move(selection));
}

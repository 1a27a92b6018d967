/*
 * Lets the user pick one task from a two-column list and returns a pointer to it. SelectTask first
 * looks for an installed replacement function and opens the dialog only when there is none. In the
 * dialog, the tree rows and the vector of task pointers are filled together and must stay in the
 * same order, because a selected row is turned into a task by its index.
 */
#include "backup/ui/dialogs/TaskSelect.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "backup/model/TaskTypesMainData.h"
#include "backup/model/widgets/TranslateForms.h"
#include "platform/help/widgets/HelpKeyword.h"

namespace {

// A local static is made at its first use, so a replacement can be installed even while other
// static objects are being set up.
TaskSelection& installedSelection()
{
    static TaskSelection selection;
    return selection;
}

QPushButton* makeButton(QWidget* parent, const char* name, const char* text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    return button;
}

}  // namespace

TTaskSelectForm::TTaskSelectForm(const TTasksList& tasks, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), listView_(new QTreeWidget(this)),
      buttonOK_(makeButton(this, "ButtonOK", "O&K")), buttonCancel_(makeButton(this, "ButtonCancel", "&Cancel")),
      buttonHelp_(makeButton(this, "ButtonHelp", "&Help"))
{
    setObjectName("TaskSelectForm");
    setWindowTitle("Select a Task");
    listView_->setObjectName("ListView");
    listView_->setHeaderLabels({"Task", "Group"});
    listView_->setColumnWidth(0, 250);
    listView_->setColumnWidth(1, 110);
    // The columns cannot be clicked for sorting, which keeps the rows in the order of rows_.
    listView_->header()->setSectionsClickable(false);
    listView_->header()->setSectionsMovable(false);
    listView_->setRootIsDecorated(false);
    listView_->setSelectionMode(QAbstractItemView::SingleSelection);
    listView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    buttonOK_->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(buttonOK_);
    buttons->addWidget(buttonCancel_);
    buttons->addWidget(buttonHelp_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(listView_, 1);
    layout->addLayout(buttons);
    resize(400, 300);

    connect(listView_, &QTreeWidget::itemSelectionChanged, this, [this] { ListViewSelectItem(); });
    connect(buttonOK_, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttonCancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(buttonHelp_, &QPushButton::clicked, this, [this] { ButtonHelpClick(); });
    FormCreate(tasks);
}

// Texts are translated before the rows are added, so task and group names are shown as the user
// wrote them.
void TTaskSelectForm::FormCreate(const TTasksList& tasks)
{
    TranslateForms(this);
    for (TTask& task : tasks) {
        auto* item = new QTreeWidgetItem(listView_);
        item->setText(0, QString::fromStdString(task.Name));
        item->setText(1, QString::fromStdString(task.BelongToGroup));
        // Only the address is kept, so the tasks must stay in place for as long as the form is
        // used.
        rows_.push_back(&task);
    }
    ListViewSelectItem();
}

// Row 2 of the tree gives rows_[2]. The range check also covers the -1 that indexOfTopLevelItem
// returns for an item that is not at the top level.
TTask* TTaskSelectForm::SelectedTask() const
{
    const QList<QTreeWidgetItem*> selected = listView_->selectedItems();
    if (selected.isEmpty()) return nullptr;
    const int row = listView_->indexOfTopLevelItem(selected.front());
    return row >= 0 && static_cast<std::size_t>(row) < rows_.size() ? rows_[static_cast<std::size_t>(row)] : nullptr;
}

// OK is available only with a selected row, so accepting through the button yields a task.
void TTaskSelectForm::ListViewSelectItem()
{
    buttonOK_->setEnabled(!listView_->selectedItems().isEmpty());
}

void TTaskSelectForm::ButtonHelpClick()
{
    platform::help::PostHelpKey(this);
}

TTask* SelectTask(const TTasksList& tasks, QWidget* owner)
{
    if (const TaskSelection& selection = installedSelection()) return selection(tasks, owner);
    TTaskSelectForm form(tasks, owner);
    if (form.exec() != QDialog::Accepted) return nullptr;
    return form.SelectedTask();
}

// After the swap the parameter holds the earlier function, which goes back to the caller. Passing
// that result in again restores the former state.
TaskSelection InstallTaskSelection(TaskSelection selection)
{
    std::swap(installedSelection(), selection);
    return selection;
}

/*
 * Lets the user reorder lines of text, one group a line, in a modal list with two arrow buttons.
 * EditGroupsOrder splits the text into rows, runs the form and joins the rows again after OK. In
 * between, the list widget itself holds the order: a move takes a row out and puts it back one
 * place away, then the arrows are enabled anew for the row's new place.
 */
#include "backup/ui/dialogs/GroupsOrder.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "backup/model/UtilsText.h"
#include "backup/model/widgets/TranslateForms.h"
#include "backup/ui/dialogs/GroupProperties.h"
#include "platform/help/widgets/HelpKeyword.h"

TGroupsOrderForm::TGroupsOrderForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), groupsListBox_(new QListWidget),
      moveUpButton_(new QPushButton), moveDownButton_(new QPushButton)
{
    setObjectName("GroupsOrderForm");
    setWindowTitle("Change order of groups in list");
    platform::help::SetHelpKeyword(this, kGroupsHelpKeyword);
    auto* box = new QGroupBox("Group list:", this);
    box->setObjectName("GroupBox");
    groupsListBox_->setObjectName("GroupsListBox");
    groupsListBox_->setSelectionMode(QAbstractItemView::SingleSelection);
    moveUpButton_->setObjectName("MoveUpButton");
    moveUpButton_->setIcon(QIcon(":/pictures/GroupsMoveUp"));
    moveUpButton_->setToolTip("Move Up");
    moveDownButton_->setObjectName("MoveDownButton");
    moveDownButton_->setIcon(QIcon(":/pictures/GroupsMoveDown"));
    moveDownButton_->setToolTip("Move Down");
    for (QPushButton* arrow : {moveUpButton_, moveDownButton_}) arrow->setFixedSize(28, 28);

    auto* arrows = new QVBoxLayout;
    arrows->addStretch();
    arrows->addWidget(moveUpButton_);
    arrows->addWidget(moveDownButton_);
    arrows->addStretch();
    auto* inBox = new QHBoxLayout(box);
    inBox->addWidget(groupsListBox_, 1);
    inBox->addLayout(arrows);
    const GroupDialogButtons buttons = MakeGroupDialogButtons(this);
    okButton_ = buttons.ok;
    cancelButton_ = buttons.cancel;
    helpButton_ = buttons.help;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box, 1);
    layout->addLayout(buttons.row);
    resize(340, 300);

    connect(groupsListBox_, &QListWidget::itemSelectionChanged, this, [this] { GroupsListBoxClick(); });
    connect(moveUpButton_, &QPushButton::clicked, this, [this] { MoveUpButtonClick(); });
    connect(moveDownButton_, &QPushButton::clicked, this, [this] { MoveDownButtonClick(); });
    connect(helpButton_, &QPushButton::clicked, this, [this] { HelpButtonClick(); });
    TranslateForms(this);
    // The list is still empty here, so this first call turns both arrows off.
    GroupsListBoxClick();
}

// Works from the selection, not the current row, because a list can have a current row with
// nothing selected. With three rows, row 0 enables only Move Down, row 1 both and row 2 only Move
// Up; a single row enables neither.
void TGroupsOrderForm::GroupsListBoxClick()
{
    const QList<QListWidgetItem*> selected = groupsListBox_->selectedItems();
    const int row = selected.isEmpty() ? -1 : groupsListBox_->row(selected.front());
    moveUpButton_->setEnabled(row > 0);
    moveDownButton_->setEnabled(row >= 0 && row < groupsListBox_->count() - 1);
}

// Step is -1 for up and 1 for down. The checks repeat what the arrows' enabled state promises,
// since the click methods are public and can be called without a button.
void TGroupsOrderForm::moveSelected(int step)
{
    const QList<QListWidgetItem*> selected = groupsListBox_->selectedItems();
    if (selected.isEmpty()) return;
    const int row = groupsListBox_->row(selected.front());
    const int target = row + step;
    if (target < 0 || target >= groupsListBox_->count()) return;
    // takeItem hands the item over to this method until insertItem gives it back to the list. The
    // target needs no correction for the removed row: moving A down in A, B, C leaves B, C, and
    // inserting at 1 gives B, A, C.
    QListWidgetItem* item = groupsListBox_->takeItem(row);
    groupsListBox_->insertItem(target, item);
    // Taking the item out lost its selection, so it is selected again and a further click moves
    // the same group.
    groupsListBox_->setCurrentItem(item);
    item->setSelected(true);
    // Sets the arrows for the final place, whatever selection signals came during the move.
    GroupsListBoxClick();
}

void TGroupsOrderForm::MoveUpButtonClick()
{
    moveSelected(-1);
}

void TGroupsOrderForm::MoveDownButtonClick()
{
    moveSelected(1);
}

void TGroupsOrderForm::HelpButtonClick()
{
    platform::help::PostHelpKey(this);
}

bool EditGroupsOrder(std::string& text, QWidget* owner)
{
    TGroupsOrderForm form(owner);
    for (const std::string& line : SplitTextLines(text)) form.GroupsListBox()->addItem(QString::fromStdString(line));
    // The dialog opens with nothing selected, so both arrows stay off until the user picks a
    // group.
    form.GroupsListBox()->setCurrentRow(-1);
    form.GroupsListBox()->clearSelection();
    form.GroupsListBoxClick();
    if (form.exec() != QDialog::Accepted) return false;
    std::vector<std::string> rows;
    for (int i = 0; i < form.GroupsListBox()->count(); ++i)
        rows.push_back(form.GroupsListBox()->item(i)->text().toStdString());
    text = JoinTextLines(rows);
    return true;
}

/*
 * Shows a work item's description and command and lets the user change a private copy of its
 * triggers. Adding and editing go through TriggerEditDialog: toSchedule turns a stored trigger
 * into form fields and toTrigger turns the fields back. Row i of the list stands for triggers_[i],
 * so each change to the vector is followed by fillList, which rebuilds the list and refreshes the
 * buttons. The caller reads triggers() after OK.
 */
#include "platform/scheduler/widgets/WorkItemPropertiesDialog.h"

#include <QDate>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTime>
#include <QVBoxLayout>

#include "platform/scheduler/TriggerSchedule.h"
#include "platform/scheduler/widgets/TriggerEditDialog.h"

namespace platform::scheduler {
namespace {

// A new trigger starts as a daily one at the next full hour.
TriggerSchedule newSchedule()
{
    TriggerSchedule s;
    const QDate today = QDate::currentDate();
    s.year = today.year();
    s.month = today.month();
    s.day = today.day();
    // At 23:40 this gives (23 + 1) % 24 = 0, midnight, instead of an hour of 24.
    s.hour = (QTime::currentTime().hour() + 1) % 24;
    return s;
}

// A trigger that toSchedule cannot read is shown raw as key=value, so it can still be recognised
// and deleted.
QString shownText(const TimerTrigger& trigger)
{
    if (toSchedule(trigger)) return QString::fromStdString(describeTrigger(trigger));
    return QString::fromStdString(trigger.key + "=" + trigger.value);
}

}  // namespace

WorkItemPropertiesDialog::WorkItemPropertiesDialog(const WorkItem& item, QWidget* parent)
    : QDialog(parent), triggers_(item.triggers)
{
    setObjectName("WorkItemPropertiesDialog");
    setWindowTitle(QString::fromStdString(item.description.empty() ? item.name : item.description));

    description_ = new QLabel(QString::fromStdString(item.description), this);
    description_->setObjectName("DescriptionLabel");
    // Without this the label would guess the format and could render a description that looks like
    // HTML.
    description_->setTextFormat(Qt::PlainText);
    description_->setWordWrap(true);

    command_ = new QLineEdit(QString::fromStdString(item.commandText), this);
    command_->setObjectName("CommandEdit");
    command_->setReadOnly(true);
    command_->setCursorPosition(0);  // the program, not the end of the line

    auto* form = new QFormLayout;
    form->addRow(tr("Description:"), description_);
    form->addRow(tr("Command:"), command_);

    list_ = new QListWidget(this);
    list_->setObjectName("TriggerList");
    connect(list_, &QListWidget::currentRowChanged, this, &WorkItemPropertiesDialog::updateButtons);
    connect(list_, &QListWidget::itemDoubleClicked, this, &WorkItemPropertiesDialog::editTrigger);

    add_ = new QPushButton(tr("&New..."), this);
    add_->setObjectName("AddButton");
    edit_ = new QPushButton(tr("&Edit..."), this);
    edit_->setObjectName("EditButton");
    remove_ = new QPushButton(tr("&Delete"), this);
    remove_->setObjectName("RemoveButton");
    connect(add_, &QPushButton::clicked, this, &WorkItemPropertiesDialog::addTrigger);
    connect(edit_, &QPushButton::clicked, this, &WorkItemPropertiesDialog::editTrigger);
    connect(remove_, &QPushButton::clicked, this, &WorkItemPropertiesDialog::removeTrigger);

    auto* side = new QVBoxLayout;
    side->addWidget(add_);
    side->addWidget(edit_);
    side->addWidget(remove_);
    side->addStretch();
    auto* triggerRow = new QHBoxLayout;
    triggerRow->addWidget(list_, 1);
    triggerRow->addLayout(side);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(new QLabel(tr("Triggers:"), this));
    layout->addLayout(triggerRow, 1);
    layout->addWidget(buttons);

    setMinimumWidth(560);
    // The buttons must exist by now, since fillList ends in updateButtons; -1 selects nothing.
    fillList(triggers_.empty() ? -1 : 0);
}

void WorkItemPropertiesDialog::fillList(int current)
{
    list_->clear();
    for (const TimerTrigger& trigger : triggers_) list_->addItem(shownText(trigger));
    list_->setCurrentRow(current);
    // A list that starts empty keeps row -1 and sends no currentRowChanged, so the buttons would
    // stay enabled without this call.
    updateButtons();
}

void WorkItemPropertiesDialog::updateButtons()
{
    const int row = list_->currentRow();
    const bool selected = row >= 0 && row < static_cast<int>(triggers_.size());
    // The order matters: the vector is indexed only once the row is known to be valid.
    edit_->setEnabled(selected && toSchedule(triggers_[static_cast<std::size_t>(row)]).has_value());
    remove_->setEnabled(selected);
}

void WorkItemPropertiesDialog::addTrigger()
{
    TriggerEditDialog editor(newSchedule(), this);
    if (editor.exec() != QDialog::Accepted) return;
    // The conversion may yield nothing; then the list stays as it was.
    const std::optional<TimerTrigger> trigger = toTrigger(editor.schedule());
    if (!trigger) return;
    triggers_.push_back(*trigger);
    fillList(static_cast<int>(triggers_.size()) - 1);
}

void WorkItemPropertiesDialog::editTrigger()
{
    const int row = list_->currentRow();
    if (row < 0 || row >= static_cast<int>(triggers_.size())) return;
    const std::optional<TriggerSchedule> schedule = toSchedule(triggers_[static_cast<std::size_t>(row)]);
    // A double click reaches this method even while the Edit button is disabled, so a trigger the
    // form cannot show has to be turned away here too.
    if (!schedule) return;
    TriggerEditDialog editor(*schedule, this);
    if (editor.exec() != QDialog::Accepted) return;
    const std::optional<TimerTrigger> trigger = toTrigger(editor.schedule());
    if (!trigger) return;
    triggers_[static_cast<std::size_t>(row)] = *trigger;
    fillList(row);
}

void WorkItemPropertiesDialog::removeTrigger()
{
    const int row = list_->currentRow();
    if (row < 0 || row >= static_cast<int>(triggers_.size())) return;
    triggers_.erase(triggers_.begin() + row);
    // Selects the trigger that moved up, or the new last one: deleting row 2 of three gives min(2,
    // 1) = 1, and deleting the only one gives min(0, -1) = -1, no selection.
    fillList(std::min(row, static_cast<int>(triggers_.size()) - 1));
}

}  // namespace platform::scheduler

/*
 * Asks for a group's name in a small modal dialog and hands the typed text back to the caller.
 * EditGroupName fills the edit, runs the form and reads the edit again after OK. The button row
 * comes from a helper that works on a plain QDialog, so the group order dialog can use the same
 * row.
 */
#include "backup/ui/dialogs/GroupProperties.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "backup/model/widgets/TranslateForms.h"
#include "platform/help/widgets/HelpKeyword.h"

// The buttons are children of the dialog at once, but the row has no parent until the caller adds
// it to a layout. Help is left unconnected, so the caller has to connect it.
GroupDialogButtons MakeGroupDialogButtons(QDialog* dialog)
{
    const auto make = [dialog](const char* name, const char* text) {
        auto* button = new QPushButton(text, dialog);
        button->setObjectName(name);
        return button;
    };
    GroupDialogButtons buttons{new QHBoxLayout, make("OKButton", "&OK"), make("CancelButton", "&Cancel"),
                               make("HelpButton", "&Help")};
    buttons.ok->setDefault(true);
    buttons.row->addStretch();
    buttons.row->addWidget(buttons.ok);
    buttons.row->addWidget(buttons.cancel);
    buttons.row->addWidget(buttons.help);
    QObject::connect(buttons.ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(buttons.cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return buttons;
}

TGroupPropForm::TGroupPropForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), nameEdit_(new QLineEdit)
{
    setObjectName("GroupPropForm");
    setWindowTitle("Group Properties");
    platform::help::SetHelpKeyword(this, kGroupsHelpKeyword);
    auto* box = new QGroupBox("Group", this);
    box->setObjectName("GroupBox");
    auto* label = new QLabel("Name:");
    label->setObjectName("NameLabel");
    label->setBuddy(nameEdit_);
    nameEdit_->setObjectName("NameEdit");
    auto* inBox = new QHBoxLayout(box);
    inBox->addWidget(label);
    inBox->addWidget(nameEdit_, 1);
    const GroupDialogButtons buttons = MakeGroupDialogButtons(this);
    okButton_ = buttons.ok;
    cancelButton_ = buttons.cancel;
    helpButton_ = buttons.help;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addStretch();
    layout->addLayout(buttons.row);
    resize(340, 130);
    connect(helpButton_, &QPushButton::clicked, this, [this] { HelpButtonClick(); });
    // Runs after the layouts have made the box, the label and the edit descendants of the dialog,
    // so the tree is complete when its texts are translated.
    TranslateForms(this);
}

void TGroupPropForm::HelpButtonClick()
{
    platform::help::PostHelpKey(this);
}

bool EditGroupName(std::string& name, QWidget* owner)
{
    TGroupPropForm form(owner);
    form.NameEdit()->setText(QString::fromStdString(name));
    // Selected, so that typing replaces the offered name.
    form.NameEdit()->selectAll();
    form.NameEdit()->setFocus();
    if (form.exec() != QDialog::Accepted) return false;
    // Reached only after OK, so a cancelled dialog leaves the caller's name untouched. An empty
    // edit is accepted like other text.
    name = form.NameEdit()->text().toStdString();
    return true;
}

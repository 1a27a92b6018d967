/*
 * Builds the password dialog in code and wraps it in a yes-or-no check for a task.
 * AskObjectPassword settles null and unprotected tasks without a window; otherwise it fills in the
 * task's reminder, runs the form modally and lets the task itself compare the typed text. The form
 * merely collects input: OK accepts whatever was typed, and the comparison happens after the
 * dialog has ended.
 */
#include "backup/ui/taskprop/password.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "backup/model/TaskTypes.h"
#include "backup/model/language.h"
#include "backup/model/widgets/TranslateForms.h"
#include "backup/model/widgets/WindowUtils.h"
#include "backup/ui/taskprop/TaskPropPage.h"
#include "platform/ui/MessageBox.h"

// The widgets are children of the form, which deletes them, so the raw pointers need no cleanup.
// FormCreate runs after the captions are set, because it translates the form and then fits its
// size.
TPasswordForm::TPasswordForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      label_(new QLabel(this)), passwordEdit_(new QLineEdit(this)), okButton_(new QPushButton(this)),
      cancelButton_(new QPushButton(this)), helpButton_(new QPushButton(this)), reminderButton_(new QPushButton(this))
{
    setObjectName("PasswordForm");
    setWindowTitle("Enter password to continue");
    setProperty(kHelpKeywordProperty, QStringLiteral("/files/preferences.protection.html"));

    label_->setObjectName("Label1");
    label_->setText("You need a password to make any modifications.");
    label_->setWordWrap(true);
    auto* passwordLabel = new QLabel("Password:", this);
    passwordLabel->setObjectName("PasswordLabel");
    passwordLabel->setBuddy(passwordEdit_);
    passwordEdit_->setObjectName("PasswordEdit");
    MaskPasswordBox(passwordEdit_);
    okButton_->setObjectName("OkButton");
    okButton_->setText("&OK");
    okButton_->setDefault(true);
    cancelButton_->setObjectName("CancelButton");
    cancelButton_->setText("&Cancel");
    helpButton_->setObjectName("HelpButton");
    helpButton_->setText("&Help");
    reminderButton_->setObjectName("ReminderButton");
    reminderButton_->setText("&Reminder");
    // Push buttons in a dialog are auto-default, so a focused one would take Enter. With this off,
    // Enter presses OK even while another of these buttons has the focus.
    for (QPushButton* button : {cancelButton_, helpButton_, reminderButton_}) button->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_);
    auto* passwordRow = new QHBoxLayout;
    passwordRow->addWidget(passwordLabel);
    passwordRow->addWidget(passwordEdit_, 1);
    layout->addLayout(passwordRow);
    layout->addSpacing(6);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(reminderButton_);
    buttons->addStretch(1);
    for (QPushButton* button : {okButton_, cancelButton_, helpButton_}) buttons->addWidget(button);
    layout->addLayout(buttons);
    // With the width fixed, adjustSize in FormCreate can change the height alone, for example when
    // a longer translation wraps in the label.
    setFixedWidth(380);

    // Cancel, Esc and the close box all reject.
    connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(helpButton_, &QPushButton::clicked, this, &TPasswordForm::HelpButtonClick);
    connect(reminderButton_, &QPushButton::clicked, this, &TPasswordForm::ReminderButtonClick);

    FormCreate();
    // An empty reminder disables the button until the caller supplies a text.
    SetReminder({});
    passwordEdit_->setFocus(Qt::OtherFocusReason);
}

void TPasswordForm::FormCreate()
{
    TranslateForms(this);
    adjustSize();
}

void TPasswordForm::SetReminder(std::string reminder)
{
    reminder_ = std::move(reminder);
    reminderButton_->setEnabled(!reminder_.empty());
}

void TPasswordForm::ReminderButtonClick()
{
    platform::ui::showMessage(GetLangString("Information", "strInformation"), reminder_,
                              platform::ui::MessageIcon::Information);
}

void TPasswordForm::HelpButtonClick()
{
    PostHelpKey(this);
}

bool TPasswordFormPrompt::AskObjectPassword(TTask* task)
{
    if (!task) return false;
    if (!task->IsProtected()) return true;
    bool accepted = false;
    bool result = false;
    {
        // The inner scope destroys the form before the error box opens.
        TPasswordForm form(QApplication::activeWindow());
        form.SetReminder(task->GetProtectionReminder());
        accepted = form.exec() == QDialog::Accepted;
        // The task's own password compares case-sensitively, a legacy plain
        // one included; the program's while the task uses the defaults.
        if (accepted) result = task->ProtectionMatches(form.PasswordEdit()->text().toStdString());
    }
    // The result is also false after Cancel, so accepted is what tells a wrong password from a
    // dismissed dialog.
    if (!result && accepted)
        platform::ui::showMessage(GetLangString("Error", "strError"),
                                  GetLangString("Invalid password.", "strPasswordInvalid"),
                                  platform::ui::MessageIcon::Error);
    return result;
}

#pragma once

// TPasswordForm: asks for a task's protection password before its settings
// are shown or the task is deleted. TPasswordFormPrompt puts it behind the
// prompt seam (InstallObjectPasswordPrompt).

#include <QDialog>

#include <string>

#include "backup/ui/taskprop/ObjectPassword.h"

class QLabel;
class QLineEdit;
class QPushButton;

class TPasswordForm : public QDialog {
public:
    explicit TPasswordForm(QWidget* parent = nullptr);

    // The hint the Reminder button shows; the button is enabled only with one.
    void SetReminder(std::string reminder);

    QLineEdit* PasswordEdit() const { return passwordEdit_; }
    QPushButton* OkButton() const { return okButton_; }
    QPushButton* CancelButton() const { return cancelButton_; }
    QPushButton* HelpButton() const { return helpButton_; }
    QPushButton* ReminderButton() const { return reminderButton_; }

    void FormCreate();
    void ReminderButtonClick();
    void HelpButtonClick();

private:
    std::string reminder_;
    QLabel* label_;
    QLineEdit* passwordEdit_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
    QPushButton* helpButton_;
    QPushButton* reminderButton_;
};

// The program's prompt: no task is refused, a task without a password
// passes without a window; otherwise the form decides with one attempt
// (a wrong password after OK is reported, Cancel is not).
class TPasswordFormPrompt : public ObjectPasswordPrompt {
public:
    bool AskObjectPassword(TTask* task) override;
};

#pragma once

// The SMTP settings boxes: "SMTP Server:" EmailSMTPServerEdit, "Port:"
// EmailSMTPPortEdit (one number box, also found as EmailSMTPPortUpDown, 0 to
// 65535), EmailSMTPAuthCheckBox, "User name:" EmailSMTPAuthUserEdit,
// "Password:" EmailSMTPAuthPasswordEdit (masked), To, From and Subject each
// with a grey example note, and EmailTestButton "Send Test &Email". Every
// label is named after its box (EmailSMTPServerLabel, EmailToNoteLabel ...).

#include <QWidget>

#include "backup/ui/taskprop/TaskPropStateRules.h"
#include "backup/ui/taskprop/TestEmail.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class TEmailSettingsBlock : public QWidget {
public:
    explicit TEmailSettingsBlock(QWidget* parent);

    TTaskPropEmailBoxes Values() const;
    // A port outside the box's range widens it, so it shows and stays.
    void SetValues(const TTaskPropEmailBoxes& values);
    // The boxes as they stand, as a test message to the "To:" address.
    TTestEmail TestMessage() const;

    // "User name:", "Password:" and their boxes are enabled, with the window
    // colour, exactly when `allowed` and the authentication box is ticked.
    void ApplyAuthentication(bool allowed);

    QCheckBox* AuthCheckBox() const { return auth_; }
    QPushButton* TestButton() const { return test_; }

private:
    QLineEdit* server_ = nullptr;
    QSpinBox* port_ = nullptr;
    QCheckBox* auth_ = nullptr;
    QLabel* userLabel_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLabel* passwordLabel_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* to_ = nullptr;
    QLineEdit* from_ = nullptr;
    QLineEdit* subject_ = nullptr;
    QPushButton* test_ = nullptr;
};

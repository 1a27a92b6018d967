#pragma once

// TGroupPropForm: the name of a new group or the new name of a group. The
// buttons and the topic are shared with the group order dialog.

#include <QDialog>
#include <string>

class QHBoxLayout;
class QLineEdit;
class QPushButton;

inline constexpr const char* kGroupsHelpKeyword = "/files/taskgroups.html";

// "&OK" (default), "&Cancel" and "&Help" in a row on the right; OK accepts
// and Cancel rejects the dialog.
struct GroupDialogButtons {
    QHBoxLayout* row;
    QPushButton* ok;
    QPushButton* cancel;
    QPushButton* help;
};
GroupDialogButtons MakeGroupDialogButtons(QDialog* dialog);

class TGroupPropForm : public QDialog {
public:
    explicit TGroupPropForm(QWidget* owner = nullptr);

    QLineEdit* NameEdit() const { return nameEdit_; }
    QPushButton* OKButton() const { return okButton_; }
    QPushButton* CancelButton() const { return cancelButton_; }
    QPushButton* HelpButton() const { return helpButton_; }

    void HelpButtonClick();

private:
    QLineEdit* nameEdit_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
    QPushButton* helpButton_;
};

// Shows the name in the dialog over `owner`; on OK the name becomes the
// edit's text exactly as typed and the answer is true.
bool EditGroupName(std::string& name, QWidget* owner);

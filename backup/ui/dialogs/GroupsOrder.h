#pragma once

// TGroupsOrderForm: the task groups in a list whose rows move up and down.

#include <QDialog>
#include <string>

class QListWidget;
class QPushButton;

class TGroupsOrderForm : public QDialog {
public:
    explicit TGroupsOrderForm(QWidget* owner = nullptr);

    QListWidget* GroupsListBox() const { return groupsListBox_; }
    QPushButton* MoveUpButton() const { return moveUpButton_; }
    QPushButton* MoveDownButton() const { return moveDownButton_; }
    QPushButton* OKButton() const { return okButton_; }
    QPushButton* CancelButton() const { return cancelButton_; }
    QPushButton* HelpButton() const { return helpButton_; }

    // Move Up for a selected row below the first, Move Down for one above the last.
    void GroupsListBoxClick();
    void MoveUpButtonClick();
    void MoveDownButtonClick();
    void HelpButtonClick();

private:
    void moveSelected(int step);

    QListWidget* groupsListBox_;
    QPushButton* moveUpButton_;
    QPushButton* moveDownButton_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
    QPushButton* helpButton_;
};

// Shows the groups of the text (one a line) in the dialog over `owner`; on
// OK the text becomes the rows in their new order, each ended by CR LF, and
// the answer is true. Otherwise the text stays as it was.
bool EditGroupsOrder(std::string& text, QWidget* owner);

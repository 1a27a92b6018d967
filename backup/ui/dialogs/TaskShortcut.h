#pragma once

// Task shortcuts: a desktop entry that starts the program for one task, made
// on the desktop, in the applications menu, in the log-in autostart or in a
// folder of the user's choice.

#include <QDialog>
#include <string>
#include <vector>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TTask;

// Where a shortcut goes (the order of the dialog's choices).
enum class TShortcutPlace : int { Desktop = 0, StartMenu = 1, AutoRun = 2, Programs = 3, Other = 4 };

// The entry's file name: the name's folder part dropped and its extension
// replaced by ".desktop" ("My.task" gives "My.desktop").
std::string ShortcutFileName(const std::string& name);

// Writes the entry starting the program with the arguments. Nothing for an
// empty other folder; a folder that is missing, not absolute or not
// writable is reported in an error box and nothing is left behind. True when
// an entry was written.
bool WriteShortcutFile(const std::string& name, const std::vector<std::string>& arguments, TShortcutPlace place,
                       const std::string& otherFolder);

class TShortcutForm : public QDialog {
public:
    explicit TShortcutForm(QWidget* owner = nullptr);

    QLineEdit* EditShortcutName() const { return editShortcutName_; }
    QRadioButton* RadioButton(TShortcutPlace place) const { return radios_[static_cast<int>(place)]; }
    QLineEdit* EditOtherFolder() const { return editOtherFolder_; }
    QPushButton* BrowseOtherFolderButton() const { return browseOtherFolderButton_; }
    QCheckBox* CheckBoxShutdown() const { return checkBoxShutdown_; }
    QPushButton* OKButton() const { return okButton_; }
    QPushButton* CancelButton() const { return cancelButton_; }
    QPushButton* HelpButton() const { return helpButton_; }
    TShortcutPlace Place() const;

    void RadioButtonClick();
    void BrowseOtherFolderButtonClick();
    void HelpButtonClick();

private:
    QLineEdit* editShortcutName_;
    QRadioButton* radios_[5];
    QLineEdit* editOtherFolder_;
    QPushButton* browseOtherFolderButton_;
    QCheckBox* checkBoxShutdown_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
    QPushButton* helpButton_;
};

// Asks for the shortcut's name and place, then writes it.
void CreateTaskShortcut(const TTask& task, QWidget* owner);

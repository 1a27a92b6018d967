#pragma once

// The settings maintenance wizard: saves the program's whole registry key
// (settings, groups, tasks, window layout) to a REGEDIT4 file, or replaces
// that key by such a file and reloads the program's state from it.

#include <QDialog>
#include <array>
#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class TMainData;

// Page sequence of each action; -1 ends a row.
using TMaintenancePageRow = std::array<int, 10>;
inline constexpr std::array<TMaintenancePageRow, 3> kMaintenancePages = {{
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 1, 2, 3, -1, -1, -1, -1, -1, -1},
    {0, 4, 5, 6, -1, -1, -1, -1, -1, -1},
}};

class TMaintenanceForm : public QDialog {
public:
    // `reloadWindow` runs after a successful restore, once settings and tasks
    // are loaded again: the main window reloads its layout and lists there.
    TMaintenanceForm(TMainData& data, std::function<void()> reloadWindow, QWidget* parent = nullptr);
    ~TMaintenanceForm() override;

    int Action() const { return action_; }
    int Step() const { return step_; }
    bool RestoreFailed() const { return restoreFailed_; }
    const std::string& BackupFolder() const { return backupFolder_; }

    void CheckState();
    void NextButtonClick();
    void BackButtonClick();
    void HelpButtonClick();
    void BackupOptionsFilenameBrowseButtonClick();
    void RestoreOptionsFilenameBrowseButtonClick();
    void BackupDoneExplorerButtonClick();

    QLabel* HeaderLabel;
    QLabel* HeaderImage;
    QStackedWidget* PageControl;
    QRadioButton* WelcomeBackupRadioButton;
    QRadioButton* WelcomeRestoreRadioButton;
    QLineEdit* BackupOptionsFilenameEdit;
    QPushButton* BackupOptionsFilenameBrowseButton;
    QLineEdit* RestoreOptionsFilenameEdit;
    QPushButton* RestoreOptionsFilenameBrowseButton;
    QPushButton* BackupDoneExplorerButton;
    QLabel* RestoreDoneLabel;
    QLabel* RestoreFailedLabel;
    QPushButton* BackButton;
    QPushButton* CloseButton;
    QPushButton* HelpButton;
    QPushButton* NextButton;

private:
    void buildPages();
    int pageAt(int step) const;
    void showStep();
    // The work of step 3; false leaves the wizard on the options page.
    bool runBackup();
    void runRestore();

    TMainData& data_;
    std::function<void()> reloadWindow_;
    int action_ = 0;
    int step_ = 1;
    std::string backupFolder_;
    bool restoreFailed_ = false;
    bool working_ = false;
};

// Shows the wizard modally over the main window.
void ShowMaintenanceWizard(TMainData& data, std::function<void()> reloadWindow, QWidget* parent);

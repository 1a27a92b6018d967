#pragma once

// The decrypt wizard: the user collects encrypted backup files, chooses the
// encryptor definition, the password and a target folder, and the wizard
// decrypts the files into that folder.

#include <QDialog>
#include <QElapsedTimer>
#include <QSet>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "backup/ui/tools/DecryptFiles.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class TTasksList;

namespace platform::files {
class MountTable;
}

// The folder last used for adding files; kept while the program runs.
std::string& DecryptLastFolder();

class TDecryptWizardForm : public QDialog {
public:
    // tasks: offered by "Get these settings from respective Task...".
    explicit TDecryptWizardForm(const TTasksList* tasks, QWidget* parent = nullptr);
    ~TDecryptWizardForm() override;

    void FormCreate();
    void CheckState();
    void FilesAddFileButtonClick();
    void FilesAddFolderButtonClick();
    void FilesRemoveButtonClick();
    void FilesMiSelectAllClick();
    void SettingsDestinationBrowseButtonClick();
    void SettingsDecryptGetSettingsButtonClick();
    void SettingsDecryptSettingsButtonClick();
    void BottomBackButtonClick();
    void BottomNextButtonClick();
    void BottomHelpButtonClick();
    void FinishOpenButtonClick();
    void FinishRestartButtonClick();

    // Lists a file of the decryptor's extension (DecryptExtensions) not
    // listed yet; true when a row was added.
    bool AddCryptFile(const std::string& fileName);
    // Every such file below the folder, hidden ones too, depth first; the
    // number added. Folders that cannot be listed are named in one warning
    // box after the scan.
    int AddFolder(const std::string& folder);
    std::string GetTargetFolder(const std::string& sourceFile) const;
    void DecryptFiles();

    // The mount table the target folders are computed with (tests give their own).
    void SetMountTable(std::shared_ptr<const platform::files::MountTable> mounts);

    int Step() const { return step_; }
    // What the last run did; Back and Next run the list again.
    const TDecryptOutcome& LastRun() const { return lastRun_; }
    int DecryptedCount() const { return lastRun_.decrypted; }
    QMenu* FilesPopupMenu() const { return filesMenu_; }

private:
    void showStep();
    void showOutcome();
    int addFolder(const std::string& folder, int depth, std::vector<std::string>& unreadable);
    std::vector<std::string> extensions() const;
    void showFound(int added);
    bool dueToShow();

    const TTasksList* tasks_;
    std::shared_ptr<const platform::files::MountTable> mounts_;
    int step_ = 1;
    TDecryptOutcome lastRun_;
    std::vector<std::string> extensions_;  // while files are being added
    QSet<QString> listed_;                 // full names of the files in the list, to add each once
    QElapsedTimer sinceShown_;             // a long add or run repaints a few times a second, not per file

    QStackedWidget* pages_;
    QTreeWidget* files_;
    QLabel* found_;
    QMenu* filesMenu_;
    QAction* removeAction_;
    QAction* selectAllAction_;
    QPushButton* addFileButton_;
    QPushButton* addFolderButton_;
    QPushButton* removeButton_;
    QLineEdit* destination_;
    QCheckBox* keepStructure_;
    QLineEdit* password_;
    QComboBox* decryptor_;
    QPlainTextEdit* report_;
    QProgressBar* progress_;
    QLabel* decryptedLabel_;
    QLabel* notDecryptedLabel_;
    QLabel* firstFailureLabel_;
    QPushButton* backButton_;
    QPushButton* nextButton_;
    QPushButton* finishButton_;
    QPushButton* closeButton_;
    QPushButton* helpButton_;
};

// Shows the wizard modally over the main window's task list.
void ShowDecryptWizard(const TTasksList* tasks, QWidget* parent);

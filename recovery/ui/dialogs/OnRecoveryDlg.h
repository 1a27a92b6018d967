#pragma once

// "Recover": asks where the recovered files go and whether their folders
// are kept, checks the destination and has the recovery started.

#include <QDialog>

#include "recovery/ui/controls/Label.h"

class QCheckBox;
class QLineEdit;

namespace recovery {
class CLocalComputer;
}

namespace recovery::ui {

class COnRecoveryDlg final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kOk = 1;
    static constexpr int kCancel = 2;

    explicit COnRecoveryDlg(CLocalComputer& computer, QWidget* owner = nullptr);

    // Shows the dialog modally over `owner`; kOk once the destination was
    // accepted and the start of recovery posted, else kCancel.
    int DoModal(QWidget* owner);

    void OnBrowse();
    void OnOK();
    void OnCancel();
    void OnHelp();

protected:
    void reject() override { OnCancel(); }

private:
    void loadSettings();

    CLocalComputer& computer_;
    QLineEdit* destination_ = nullptr;
    QCheckBox* keepFolders_ = nullptr;
    CLabel title_;
};

}  // namespace recovery::ui

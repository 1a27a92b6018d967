#pragma once

// "Enter probable file size": how long a find of the sector search should
// be taken to be when its real size is unknown. Recovery asks it through the
// user prompt; the explore view's Set New Size opens it directly.

#include <QDialog>

#include <array>
#include <cstdint>

#include "recovery/engine/common/UserPrompt.h"
#include "recovery/ui/controls/Label.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;

namespace recovery::ui {

class CProbableFileSizeDlg final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kOk = ProbableSizeAnswer::kOk;
    static constexpr int kCancel = ProbableSizeAnswer::kCancel;
    static constexpr int kSkipFile = ProbableSizeAnswer::kSkipFile;

    // The choices (1 default size, 2 next find of any type, 3 next find of
    // the same type, 4 custom size) and scopes (0 this file, 1 this type,
    // 2 any type).
    static constexpr int kChoiceCustom = 4;

    explicit CProbableFileSizeDlg(QWidget* owner = nullptr);

    // Shows the question modally over `owner`: kOk, kCancel or kSkipFile.
    int DoModal(QWidget* owner, const ProbableSizeQuestion& question);

    void OnOK();
    void OnSkipFile();
    void OnCancel();
    void OnHelp();

    // The results, read after the dialog ended.
    int choice = 0;
    int scope = 0;
    std::uint64_t customSize = 0;  // bytes; set for the custom choice only
    std::int32_t customNumber = 0;

protected:
    void reject() override { OnCancel(); }

private:
    void initialise(const ProbableSizeQuestion& question);
    void enableCustom(bool on);

    QLabel* text_ = nullptr;
    QLineEdit* number_ = nullptr;
    QComboBox* unit_ = nullptr;
    QButtonGroup* choices_ = nullptr;
    QButtonGroup* scopes_ = nullptr;
    // 1228, 1229, 1230, 1231, 1232, 1237, 1235, 1236.
    std::array<CLabel, 8> labels_;
    QString textTemplate_;  // label 1228 as translated, with its placeholder
};

// The answer to a size question through the dialog over `owner`.
ProbableSizeAnswer AskProbableSizeOver(QWidget* owner, const ProbableSizeQuestion& question);
// The same over the active window: the user prompt's size dialog.
ProbableSizeAnswer AskProbableSizeWithDialog(const ProbableSizeQuestion& question);

}  // namespace recovery::ui

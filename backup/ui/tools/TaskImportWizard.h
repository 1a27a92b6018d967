#pragma once

// The task import wizard: the user picks a version of the old product, the
// wizard reads its tasks, previews them with check boxes and appends the
// ticked ones, converted, to the task list. It saves nothing itself; the
// main window's command saves after it closes.

#include <QDialog>
#include <array>
#include <functional>
#include <memory>

#include "backup/ui/tools/import/ImportPageFlow.h"
#include "backup/ui/tools/import/ImportReader.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class TMainData;

// Makes a new reader for a source value (1 to 3 for the versions 1.x to 3.x).
using TImportReaderFactory = std::function<std::unique_ptr<TImportReader>(int source)>;
TImportReaderFactory DefaultImportReaderFactory();

class TTaskImportWizardForm : public QDialog {
public:
    explicit TTaskImportWizardForm(TMainData& data, QWidget* parent = nullptr,
                                   TImportReaderFactory readers = DefaultImportReaderFactory());
    ~TTaskImportWizardForm() override;

    const TImportPageFlow& Flow() const { return flow_; }
    std::int32_t ImportedCount() const { return flow_.ImportedCount; }
    // The reader of a source, once it was read.
    const TImportReader* Reader(int source) const;

    void CheckState();
    void BottomNextButtonClick();
    void BottomBackButtonClick();
    void BottomHelpButtonClick();
    void SelectListBoxDblClick();
    void DetailsFileButtonClick();
    void PreviewCheckListBoxClick();

    QWidget* LeftPanel;
    QLabel* LeftImage;
    QLabel* LeftLabel;
    QStackedWidget* PageControl;
    QPushButton* BottomCloseButton;
    QPushButton* BottomHelpButton;
    QPushButton* BottomBackButton;
    QPushButton* BottomNextButton;
    QPushButton* BottomFinishButton;

    QListWidget* SelectListBox;
    QLineEdit* DetailsFileEdit;
    QPushButton* DetailsFileButton;
    QPlainTextEdit* ReadRichEdit;
    QListWidget* PreviewCheckListBox;
    QLabel* PreviewNameLabel;
    QLabel* PreviewTypeLabel;
    QLabel* PreviewSourceLabel;
    QLabel* PreviewDestinationLabel;
    QLabel* PreviewCompressionLabel;
    QLabel* PreviewEncryptionLabel;
    QLabel* PreviewAdditionalLabel;
    QPlainTextEdit* ProcessRichEdit;
    QLabel* FinishImportedLabel;

private:
    void buildPages();
    void applyButtonVisibility();
    void applyButtonStates();
    // The action of the page just shown; may throw.
    void runPageAction();
    void readSource();
    void fillPreview();
    void importTicked();
    void showPreview(const TImportPreview& preview);
    void showError(const std::string& text);

    TMainData& data_;
    TImportReaderFactory makeReader_;
    TImportPageFlow flow_;
    std::array<std::unique_ptr<TImportReader>, kImportSourceCount> readers_;
};

struct TTaskImportWizardResult {
    int ModalResult = QDialog::Rejected;
    std::int32_t ImportedCount = 0;
};

// Shows the wizard modally over the parent; the tasks it imported are in
// the data's task list whether it ends by Finish or by Close.
TTaskImportWizardResult ShowTaskImportWizard(TMainData& data, QWidget* parent);

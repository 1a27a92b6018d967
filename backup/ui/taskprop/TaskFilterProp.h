#pragma once

// The file filter dialog: edits one filter of a task. Its controls are
// copied into the filter on every tick of a 100 ms timer (and once more on
// OK); Cancel reads the filter back from a registry snapshot taken before
// the dialog opened.

#include <QDialog>

#include <string_view>

#include "backup/ui/taskprop/DateTimePickers.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;
class TTask;
class TTaskFilterItem;

inline constexpr std::string_view kFilterFormHelpKeyword = "/files/filefilter.html";

class TFilterForm : public QDialog {
public:
    // The form edits `filter`, which must outlive it.
    TFilterForm(TTaskFilterItem& filter, QWidget* parent);

    // Sets every control from the filter.
    void LoadFromFilter();

    // ---- Handlers ----
    void FormCreate();
    void FormActivate();
    void MainComboBoxKindChange();
    void DateTimePanelChange();
    void FileNameRadioButtonClick();
    void FolderRadioButtonClick();
    void FileNameButtonBrowseClick();
    void FolderBrowseButtonClick();
    void BottomButtonHelpClick();
    // Copies every control into the filter and shows its description.
    void TimerTimer();

    template <class W>
    W* Control(std::string_view name) const
    {
        return findChild<W*>(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    }
    QTimer* Timer() const { return timer_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildLayout();
    void connectHandlers();
    void showCaption();

    TTaskFilterItem& filter_;
    QTimer* timer_ = nullptr;
    TPickerFields pickers_;
    bool activated_ = false;
};

// Opens the dialog modally on the filter. True on OK, with the filter
// holding the edited values; false otherwise, with the filter as it was.
// The dialog does not open (an error box, false) when the snapshot cannot
// be written.
bool EditFilterItem(TTask* task, TTaskFilterItem& filter);

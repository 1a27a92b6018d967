#pragma once

// "Filters": the tabbed sheet over the computer's live object filter. Its
// pages write into the filter as the user clicks (Cancel keeps those
// changes); the dates and the file types' check boxes only on OK. Nothing of
// the filter goes to the registry here; the views use it at their next fill.

#include <QDateTime>
#include <QPointer>

#include <cstdint>
#include <memory>

#include "recovery/ui/controls/ResizablePropertySheet.h"

class QAbstractButton;
class QCheckBox;
class QDateTimeEdit;
class QLineEdit;
class QRadioButton;
class QTreeWidget;

namespace recovery {
class CLocalComputer;
class CObjectInformationTreeView;
class FilterSettings;
}  // namespace recovery

namespace recovery::ui {

class CFiltersView;

// The date pickers hold a FILETIME's fields as they are (no time zone),
// from 1601-01-01 to 9999-12-31 23:59:59.
QDateTime FiltersPickerMinimum();
QDateTime FiltersPickerMaximum();
// What a picker shows for a FILETIME; one beyond the range shows the maximum.
QDateTime FileTimeToPickerTime(std::uint64_t fileTime);
// The FILETIME of a picker's value: all bits set ("no end") at the maximum,
// `loaded` while the picker still shows what `loaded` gave it (so ticks
// below a millisecond survive), else the value's own FILETIME.
std::uint64_t PickerTimeToFileTime(const QDateTime& value, std::uint64_t loaded);

class CFiltersView_General final : public CResizablePropertyPageImpl {
    Q_OBJECT
public:
    static constexpr int kDialogId = 298;

    CFiltersView_General(CFiltersView& sheet, CLocalComputer& computer);

    void OnInitDialog() override;
    int OnApply() override;
    void OnHelp() override;

private:
    void Build();
    // The check boxes and the mask into the filter, in the store order.
    void StoreControls();
    void UpdateEnabling();

    CFiltersView& sheet_;
    FilterSettings& filter_;
    QPointer<QCheckBox> maskCheck_;
    QPointer<QLineEdit> mask_;
    QPointer<QCheckBox> deletedOnly_;
    QPointer<QCheckBox> dateCheck_;
    QPointer<QCheckBox> fileSize_;
    QPointer<QDateTimeEdit> rangeStart_;
    QPointer<QDateTimeEdit> rangeEnd_;
    std::uint64_t loadedStart_ = 0;
    std::uint64_t loadedEnd_ = 0;
};

class CFiltersView_FileTypes final : public CResizablePropertyPageImpl {
    Q_OBJECT
public:
    static constexpr int kDialogId = 299;

    CFiltersView_FileTypes(CFiltersView& sheet, CLocalComputer& computer);
    ~CFiltersView_FileTypes() override;

    // Null until the page is made.
    CObjectInformationTreeView* Tree() const { return tree_.get(); }

    void OnInitDialog() override;
    int OnApply() override;
    void OnHelp() override;

private:
    void Build();
    // The checked radio button's index (0 to 2), or -1 when none is.
    int SelectedChoice() const;
    void OnChoiceClicked(int index);

    CFiltersView& sheet_;
    CLocalComputer& computer_;
    FilterSettings& filter_;
    std::unique_ptr<CObjectInformationTreeView> tree_;
    QPointer<QTreeWidget> treeControl_;
    QPointer<QRadioButton> choices_[3];
};

class CFiltersView final : public CResizablePropertySheetImpl {
    Q_OBJECT
public:
    // General, then File Types, editing `computer`'s filter and file types.
    CFiltersView(CLocalComputer& computer, QString title, int startPage, QWidget* parent);

    // A page was made (0x813F): the first one centres the sheet on its owner.
    void OnPageInitialized();
    int TimesCentred() const { return timesCentred_; }

    // The main frame's and the wizard's entry: the sheet on its first page,
    // modal over `owner`, for the process's computer.
    static void ShowFor(QWidget* owner, const QString& title);

private:
    bool centred_ = false;
    int timesCentred_ = 0;
};

// Fills the frames' "Filters..." entry (the main frame's command and the
// wizard's Filters button).
void RegisterFiltersView();

}  // namespace recovery::ui

#pragma once

// The schedule item dialog: edits one entry of a task's own schedule. Its
// controls are copied into the item on every tick of a 50 ms timer (and once
// more on OK); Cancel reads the item back from a registry snapshot taken
// before the dialog opened.

#include <QDialog>

#include <functional>
#include <string_view>

#include "backup/model/SettingsKeys.h"
#include "backup/ui/taskprop/DateTimePickers.h"

class QTimer;
class TTaskScheduleItem;

inline constexpr std::string_view kScheduleFormHelpKeyword = "/files/scheduleprop.html";
// Where the dialog parks the item it edits.
inline constexpr auto kEditScheduleKey = settings_keys_detail::join(kSectionTemp, "\\EditSchedule");

class TScheduleForm : public QDialog {
public:
    // The form edits `item`, which must outlive it.
    TScheduleForm(TTaskScheduleItem& item, QWidget* parent);

    // Sets every control from the item, then shows the kind's group and
    // settles the enabled controls.
    void LoadFromItem();

    // ---- Handlers ----
    void FormCreate();
    void MainScheduleKindComboBoxChange();
    // Copies every control into the item and its description into TopEdit.
    void TimerTimer();
    void MonthlyRadioButtonClick();
    void DailyCheckBoxUseStartTimeClick();
    void WeeklyCheckBoxUseStartTimeClick();
    void MonthlyCheckBoxUseStartTimeClick();
    void OnceCheckBoxUseTimeClick();
    void AtSystemStartupCheckBoxWaitClick();
    void AtProgramStartupCheckBoxWaitClick();
    void ShutdownCheckBoxAllowMaxClick();
    void HelpButtonClick();

    template <class W>
    W* Control(std::string_view name) const
    {
        return findChild<W*>(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    }
    QTimer* Timer() const { return timer_; }

private:
    void buildLayout();
    void connectHandlers();
    // Enables the named controls and paints the edits and pickers among them.
    void enableControls(std::initializer_list<const char*> painted, std::initializer_list<const char*> plain, bool on);

    TTaskScheduleItem& item_;
    QTimer* timer_ = nullptr;
    TPickerFields pickers_;
};

// Opens the dialog modally on the item. True on OK, with the item holding
// the edited values; false otherwise, with the item as it was. The dialog
// does not open (an error box, false) when the snapshot cannot be written.
bool EditScheduleItem(TTaskScheduleItem& item);

// What the task dialog's schedule page calls to edit an item: the dialog
// above unless a test installed another. Installs `editor` (empty: the
// dialog again) and returns the one before.
using TScheduleItemEditor = std::function<bool(TTaskScheduleItem&)>;
TScheduleItemEditor InstallScheduleItemEditor(TScheduleItemEditor editor);
bool EditScheduleItemThroughEditor(TTaskScheduleItem& item);

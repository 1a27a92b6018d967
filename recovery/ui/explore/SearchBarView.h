#pragma once

// The find pane's criteria bar (dialog 281): the name mask, when the file
// was modified, its size, and the two state check boxes. Search turns the
// controls into a SearchCriteria and posts 0x813B to the main window;
// Cancel posts 0x813C.

#include <QWidget>

#include <cstdint>
#include <functional>

#include "recovery/ui/explore/SearchCriteria.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDate;
class QDateEdit;
class QLineEdit;
class QPushButton;

namespace recovery::ui {

class CSearchBarView : public QWidget {
    Q_OBJECT
public:
    // The current time as a FILETIME (UTC).
    using Clock = std::function<std::uint64_t()>;

    explicit CSearchBarView(QWidget* parent = nullptr);

    // What the last Search produced (the defaults until then).
    const SearchCriteria& Criteria() const { return criteria_; }
    void SetClock(Clock clock) { clock_ = std::move(clock); }
    // The number last read from the size edit.
    int SizeNumber() const { return sizeNumber_; }
    // A control by its dialog identifier (its object name), or null.
    QWidget* Control(int id) const;

    // The day ends of "Specify dates": from 00:00:00 local time of `from`,
    // up to the last 100 ns tick of `to` in local time, as UTC FILETIMEs.
    static std::uint64_t DayStart(const QDate& day);
    static std::uint64_t DayEnd(const QDate& day);

private:
    void buildControls();
    // Reads the radio groups, the size number and the check boxes back; an
    // invalid size number beeps, takes the focus and keeps its old value.
    void readControls();
    void applyEnablingRules();
    void writeControls();
    void onButtonClicked();
    void onSearch();
    void onCancel();

    QLineEdit* nameEdit_ = nullptr;
    QCheckBox* ignoreFolders_ = nullptr;
    QCheckBox* deletedOnly_ = nullptr;
    QDateEdit* fromDate_ = nullptr;
    QDateEdit* toDate_ = nullptr;
    QLineEdit* sizeEdit_ = nullptr;
    QComboBox* comparatorBox_ = nullptr;
    QComboBox* unitBox_ = nullptr;
    QButtonGroup* dateGroup_ = nullptr;
    QButtonGroup* sizeGroup_ = nullptr;
    QPushButton* search_ = nullptr;
    QPushButton* cancel_ = nullptr;

    SearchCriteria criteria_;
    int sizeNumber_ = 0;
    Clock clock_;
};

}  // namespace recovery::ui

/*
 * Declares the form for a single trigger; the caller passes a schedule in, runs the dialog and
 * reads the edited one from schedule().
 */
#pragma once

#include <QDialog>

#include <array>

#include "platform/scheduler/TriggerSchedule.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QDialogButtonBox;
class QFormLayout;
class QSpinBox;
class QTimeEdit;
class QWidget;

namespace platform::scheduler {

// One trigger of a work item: its kind and the fields that kind needs.
class TriggerEditDialog : public QDialog {
    Q_OBJECT
public:
    TriggerEditDialog(const TriggerSchedule& initial, QWidget* parent = nullptr);

    // The trigger as the fields stand.
    TriggerSchedule schedule() const;

    QComboBox* kindBox() const { return kind_; }
    QDateEdit* dateEdit() const { return date_; }
    QTimeEdit* timeEdit() const { return time_; }
    // isoDay runs from 1 (Monday) to 7 (Sunday): 3 gives days_[2], Wednesday. With 0 or 8 the
    // index is out of range and at() throws.
    QCheckBox* dayBox(int isoDay) const { return days_.at(static_cast<std::size_t>(isoDay - 1)); }
    QSpinBox* dayOfMonthSpin() const { return dayOfMonth_; }
    QSpinBox* delaySpin() const { return delay_; }

private:
    void updateFields();

    // The dialog's Qt parent tree owns these objects; the pointers are only for access.
    QFormLayout* form_ = nullptr;
    QComboBox* kind_ = nullptr;
    QDateEdit* date_ = nullptr;
    QTimeEdit* time_ = nullptr;
    QWidget* dayRow_ = nullptr;
    std::array<QCheckBox*, 7> days_{};
    QSpinBox* dayOfMonth_ = nullptr;
    QSpinBox* delay_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace platform::scheduler

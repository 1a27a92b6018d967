#pragma once

// The Event Alerts and Email Settings panels of the preferences' Task
// Defaults page, and the test e-mail sent with the stored defaults.
//
// The alert rows are the task dialog's event blocks under the prefix
// "TaskEvents" (TaskEventsErrorCheckBoxSound ...), and meet the settings
// through the table of defaults (DefaultAlerts / SetDefaultAlerts); the
// e-mail boxes are the task dialog's e-mail block under the same names.

#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "backup/model/TaskTypes.h"

class QComboBox;
class QScrollArea;
class TEmailSettingsBlock;
class TEventAlertBlock;

// Sends the test message to `recipient` with the stored e-mail defaults of
// GlobalSettings() (not what the Email Settings panel now shows) and shows
// the outcome box. Nothing when a test is already under way.
std::optional<bool> SendTestEmailFromPreferences(const std::string& recipient, QWidget* owner);

class TTaskEventsPanel : public QWidget {
public:
    // One wheel step moves the rows this many pixels.
    static constexpr int kWheelStepPixels = 2;

    explicit TTaskEventsPanel(QWidget* parent);

    // The run kind whose values the rows show: 0 scheduled, 1 manual,
    // 2 silent, -1 before the first load.
    int ShownKind = -1;

    // Writes the rows into the kind on show, then loads the kind chosen in
    // the list (scheduled when none is) and runs the rows' rules.
    void TaskEventsComboBoxChange();
    // Scrolls the rows by whole wheel steps (positive: down).
    void ScrollRows(int steps);
    void TaskEventsScrollBoxMouseWheelDown() { ScrollRows(1); }
    void TaskEventsScrollBoxMouseWheelUp() { ScrollRows(-1); }

    QComboBox* KindList() const { return combo_; }
    QScrollArea* ScrollBox() const { return scroll_; }
    TEventAlertBlock& Block(TAlertEvent event) const;

    // "Click here to customize Email Sending Settings".
    std::function<void()> onEmailSettings;
    std::function<void(const std::function<void()>&)> runHandler;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void run(const std::function<void()>& handler);

    QComboBox* combo_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    std::array<TEventAlertBlock*, kAlertEventCount> blocks_{};
};

class TTaskEmailPanel : public QWidget {
public:
    explicit TTaskEmailPanel(QWidget* parent);

    // The eight e-mail defaults of GlobalSettings(), then the
    // authentication rule; and back.
    void Fill();
    void CopyBack();

    // The user name and password follow the authentication tick.
    void EmailSMTPAuthCheckBoxClick();
    // "Send Test &Email" with exactly what the panel shows.
    void EmailTestButtonClick();

    TEmailSettingsBlock& Block() const { return *block_; }
    std::function<void(const std::function<void()>&)> runHandler;

private:
    void run(const std::function<void()>& handler);

    TEmailSettingsBlock* block_ = nullptr;
};

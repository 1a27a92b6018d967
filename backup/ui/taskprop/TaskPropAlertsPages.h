#pragma once

// Event Alerts and Email Settings pages of the task dialog.

#include <array>
#include <cstdint>
#include <string>

#include "backup/ui/taskprop/TaskPropPage.h"

class QComboBox;
class QScrollArea;
class TEmailSettingsBlock;
class TEventAlertBlock;
struct TEventAlertsRec;
enum class TAlertEvent : std::uint8_t;

class TEventsPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpEvents;
    explicit TEventsPage(TTaskPropertiesForm& form);

    // Default or custom alerts.
    void LoadAlerts(TTask& task);
    void StoreAlerts(TTask& task);
    // Stores the controls into the set shown so far, then shows the set the
    // combo box chooses and settles the blocks by their ticks.
    void EventsComboBoxChange();
    // Shows the e-mail page (also the destination page's e-mail link).
    void EventsFinishEmailSettingsLabelClick();
    // "Send Test" of a block: the task's own e-mail settings, or the program
    // defaults while it uses them; never the e-mail page's unsaved edits.
    void SendTestEmailFromTaskDialog(const std::string& address);
    // The blocks' enabling by their own ticks, after the page-wide rules.
    void ApplyBlockTicks();

    TEventAlertBlock& Block(TAlertEvent event) const;
    QComboBox* ComboBox() const { return combo_; }
    QScrollArea* ScrollBox() const { return scroll_; }

    // The run-mode set the controls show: 0 scheduled, 1 manual, 2 silent;
    // -1 before the first change.
    int ShownSetIndex = -1;

private:
    void loadSet(const TEventAlertsRec& set);
    void storeSet(TEventAlertsRec& set) const;

    QComboBox* combo_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    std::array<TEventAlertBlock*, 6> blocks_{};
};

class TEmailPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpEmail;
    explicit TEmailPage(TTaskPropertiesForm& form);

    void LoadEmail(TTask& task);
    void StoreEmail(TTask& task);
    // Enables the SMTP user and password boxes by the authentication tick,
    // only while the custom settings are chosen.
    void EmailSMTPAuthCheckBoxClick();
    // The test message with exactly what the page shows.
    void EmailTestButtonClick();

    TEmailSettingsBlock& Settings() const { return *block_; }

private:
    TEmailSettingsBlock* block_ = nullptr;
};

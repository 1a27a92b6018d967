#pragma once

// Event Alerts and Email Settings pages of the task dialog.

#include "backup/ui/taskprop/TaskPropPage.h"

class TEventsPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpEvents;
    explicit TEventsPage(TTaskPropertiesForm& form);

    // Default or custom alerts.
    void LoadAlerts(TTask& task);
    void StoreAlerts(TTask& task);
    // Stores the controls into the set shown so far and shows the chosen one.
    void EventsComboBoxChange();

    // The run-mode sets shown and chosen; -1 before the first change.
    int ShownSetIndex = -1;
    int ChosenSetIndex = -1;
};

class TEmailPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpEmail;
    explicit TEmailPage(TTaskPropertiesForm& form);

    void LoadEmail(TTask& task);
    void StoreEmail(TTask& task);
    // Enables the SMTP user and password boxes by the authentication tick.
    void EmailSMTPAuthCheckBoxClick();
};

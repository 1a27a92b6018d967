#pragma once

// Options, Error Handling and the Advanced pages of the task dialog (Event
// Alerts and Email Settings are in TaskPropAlertsPages.h).

#include "backup/ui/taskprop/TaskPropPage.h"

class TOptionsPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpOptions;
    explicit TOptionsPage(TTaskPropertiesForm& form);
    void LoadOptions(TTask& task);
    void StoreOptions(TTask& task);
};

class TErrorPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpError;
    explicit TErrorPage(TTaskPropertiesForm& form);
    void LoadErrorHandling(TTask& task);
    void StoreErrorHandling(TTask& task);
};

class TAdvancedPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpAdvanced;
    explicit TAdvancedPage(TTaskPropertiesForm& form);
};

class TRunPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpRun;
    explicit TRunPage(TTaskPropertiesForm& form);
    void LoadRunPrograms(TTask& task);
    void StoreRunPrograms(TTask& task);
};

class TDialPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpDial;
    explicit TDialPage(TTaskPropertiesForm& form);
    // Fills the entry list from the phonebook, then loads.
    void LoadDialUp(TTask& task);
    void StoreDialUp(TTask& task);
    void DialComboBoxChange();
};

class THardwarePage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpHardware;
    explicit THardwarePage(TTaskPropertiesForm& form);
    // Fills the list with the system's profiles, then loads.
    void LoadHardwareProfiles(TTask& task);
    void StoreHardwareProfiles(TTask& task);
};

class TBandwidthPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpBandwidth;
    explicit TBandwidthPage(TTaskPropertiesForm& form);
    void LoadBandwidth(TTask& task);
    void StoreBandwidth(TTask& task);
};

class TPasswordPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpPassword;
    explicit TPasswordPage(TTaskPropertiesForm& form);
    void LoadTaskPassword(TTask& task);
    void StoreTaskPassword(TTask& task);
};

class TLogPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpLog;
    explicit TLogPage(TTaskPropertiesForm& form);
    void LoadLog(TTask& task);
    void StoreLog(TTask& task);
};

class TPerformancePage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpPerformance;
    explicit TPerformancePage(TTaskPropertiesForm& form);
    void LoadPerformance(TTask& task);
    void StorePerformance(TTask& task);
};

class TPowerPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpPower;
    explicit TPowerPage(TTaskPropertiesForm& form);
    void LoadPower(TTask& task);
    void StorePower(TTask& task);
};

#pragma once

// Options, Error Handling and the Advanced pages of the task dialog (Event
// Alerts and Email Settings are in TaskPropAlertsPages.h).
//
// Every Advanced page has a pair of "Use the default/common ..." and "Use
// custom ..." buttons; the dialog loads and stores the task's own values
// whichever is chosen (the task's getters pick the defaults at run time).

#include <string>

#include "backup/ui/taskprop/TaskPropPage.h"

class QListWidget;
class TStoredPasswordBox;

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
    // Clears the task's error flag at once; Cancel does not bring it back.
    void ErrorFlagResetNowButtonClick();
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
    void RunBeforeBrowseButtonClick();
    void RunAfterBrowseButtonClick();
};

// Asks for a program, starting from the one the box names, and puts the
// chosen path into the box in place of its whole text (quoted as one
// parameter). True when a program was chosen.
bool BrowseProgramInto(QLineEdit* box, QWidget* owner);

class TDialPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpDial;
    explicit TDialPage(TTaskPropertiesForm& form);
    // Fills the entry list from the phonebook, then loads.
    void LoadDialUp(TTask& task);
    void StoreDialUp(TTask& task);
    // "Disconnect after" only with an entry to dial.
    void DialComboBoxChange();
};

// Fills the list with "[none]" and the program's phonebook and chooses the
// stored entry (see MakeDialChoices).
void FillDialComboBox(QComboBox* box, const std::string& entry);
// The "[none]" text of the current language.
std::string DialNoneText();

class THardwarePage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpHardware;
    explicit THardwarePage(TTaskPropertiesForm& form);
    // Fills the list with the system's profiles, then loads.
    void LoadHardwareProfiles(TTask& task);
    void StoreHardwareProfiles(TTask& task);

private:
    QListWidget* list_ = nullptr;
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

private:
    TStoredPasswordBox* new_ = nullptr;
    TStoredPasswordBox* confirm_ = nullptr;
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

private:
    QButtonGroup* priorities_ = nullptr;  // button id = the stored number
};

class TPowerPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpPower;
    explicit TPowerPage(TTaskPropertiesForm& form);
    void LoadPower(TTask& task);
    void StorePower(TTask& task);

private:
    QButtonGroup* battery_ = nullptr;  // button id = BatteryModeChoice
};

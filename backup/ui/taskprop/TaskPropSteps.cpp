// The order in which the task is copied into the dialog's controls and back.
// Each step is a function of its page; a page fills its own steps.

#include <QCheckBox>

#include "backup/model/TaskTypes.h"
#include "backup/ui/taskprop/TaskProp.h"
#include "backup/ui/taskprop/TaskPropPages.h"

namespace {

using Form = TTaskPropertiesForm;

// Wraps a page method that takes the task as a plain function of form and task. The page type and
// the method are template arguments, so the wrapper holds no state and can sit in a static table
// beside the captureless lambdas. The page is looked up when the step runs, not when the table is
// built, so one table serves whichever form is passed in.
template <class Page, void (Page::*Method)(TTask&)>
void pageStep(Form& form, TTask& task)
{
    (form.GetPage<Page>().*Method)(task);
}

// The same wrapping for a page method without parameters. The task is accepted and dropped so that
// the signature matches the other steps; a handler run this way has to work from what the form and
// its page already hold, which is why these steps stand after the copying ones.
template <class Page, void (Page::*Method)()>
void pageHandler(Form& form, TTask&)
{
    (form.GetPage<Page>().*Method)();
}

}  // namespace

// Built on the first call and then shared, so the returned reference stays valid for later
// callers. The order matters: the copying steps come first and the settling handlers follow.
// CheckState works out enabled and visible states from ticks and choices on several pages, so a
// copying step placed after it would leave those states computed from old values. A step for a new
// page therefore belongs before the handlers. Among the handlers, UpdateFiltersListView and
// UpdateSchedulesListBox refresh their lists before the click handlers of those lists run.
const std::vector<TTaskPropStep>& TaskPropLoadSteps()
{
    // clang-format off
    static const std::vector<TTaskPropStep> steps = {
        {"General",               pageStep<TGeneralPage, &TGeneralPage::LoadGeneral>},
        {"Caption",               [](Form& form, TTask& task) { form.UpdateCaption(task.Name); }},
        {"HotKey",                pageStep<THotKeyPage, &THotKeyPage::LoadHotKey>},
        {"Action",                pageStep<TGeneralPage, &TGeneralPage::LoadAction>},
        {"SourceFolders",         [](Form& form, TTask& task) {
                                      // Two calls on one page form a single step, so no other step
                                      // can come between them; that is also why this entry is a
                                      // lambda and not a pageStep, which wraps a single method.
                                      TSourcePage& page = form.GetPage<TSourcePage>();
                                      page.LoadSourceFolders(task);
                                      // Follows the load, so the layout is applied to a page that
                                      // already has the task's source folders.
                                      page.ApplySourceLayout();
                                  }},
        {"DestinationKind",       pageStep<TDestPage, &TDestPage::LoadDestinationKind>},
        {"Destination",           pageStep<TDestPage, &TDestPage::LoadDestination>},
        {"Compression",           pageStep<TCompressPage, &TCompressPage::LoadCompression>},
        {"Encryption",            pageStep<TCryptPage, &TCryptPage::LoadEncryption>},
        {"OldVersions",           pageStep<TVersionsPage, &TVersionsPage::LoadVersions>},
        {"FolderMonitor",         pageStep<TFolderMonitorPage, &TFolderMonitorPage::LoadFolderMonitor>},
        {"SmartDetect",           pageStep<TMediaDetectPage, &TMediaDetectPage::LoadMediaDetect>},
        {"Options",               pageStep<TOptionsPage, &TOptionsPage::LoadOptions>},
        {"ErrorHandling",         pageStep<TErrorPage, &TErrorPage::LoadErrorHandling>},
        {"ObsoleteFiles",         pageStep<TObsoletePage, &TObsoletePage::LoadObsolete>},
        {"RunPrograms",           pageStep<TRunPage, &TRunPage::LoadRunPrograms>},
        {"DialUp",                pageStep<TDialPage, &TDialPage::LoadDialUp>},
        {"HardwareProfiles",      pageStep<THardwarePage, &THardwarePage::LoadHardwareProfiles>},
        {"Bandwidth",             pageStep<TBandwidthPage, &TBandwidthPage::LoadBandwidth>},
        {"TaskPassword",          pageStep<TPasswordPage, &TPasswordPage::LoadTaskPassword>},
        {"Log",                   pageStep<TLogPage, &TLogPage::LoadLog>},
        {"Alerts",                pageStep<TEventsPage, &TEventsPage::LoadAlerts>},
        {"CpuPerformance",        pageStep<TPerformancePage, &TPerformancePage::LoadPerformance>},
        {"PowerManagement",       pageStep<TPowerPage, &TPowerPage::LoadPower>},
        {"EmailSettings",         pageStep<TEmailPage, &TEmailPage::LoadEmail>},
        // The handlers that settle the controls after the copy.
        {"EmailSMTPAuthCheckBoxClick",   pageHandler<TEmailPage, &TEmailPage::EmailSMTPAuthCheckBoxClick>},
        {"CheckState",                   [](Form& form, TTask&) { form.CheckState(); }},
        {"DialComboBoxChange",           pageHandler<TDialPage, &TDialPage::DialComboBoxChange>},
        {"UpdateSourceButtons",          pageHandler<TSourcePage, &TSourcePage::UpdateSourceButtons>},
        {"UpdateFiltersListView",        pageHandler<TFileFilterPage, &TFileFilterPage::UpdateFiltersListView>},
        {"FilesFilterListViewClick",     pageHandler<TFileFilterPage, &TFileFilterPage::FilesFilterListViewClick>},
        {"InternalScheduleSkipMissed",   pageStep<TInternalSchedulePage, &TInternalSchedulePage::LoadSkipMissed>},
        {"UpdateSchedulesListBox",       pageHandler<TInternalSchedulePage, &TInternalSchedulePage::UpdateSchedulesListBox>},
        {"InternalScheduleListBoxClick", pageHandler<TInternalSchedulePage, &TInternalSchedulePage::InternalScheduleListBoxClick>},
        {"SchedulerLink",                pageStep<TMSSchedulePage, &TMSSchedulePage::CreateSchedulerLink>},
    };
    // clang-format on
    return steps;
}

// The way back from the controls into the task, built once like the load list. It holds copying
// steps alone: the caption, the settling handlers and the scheduler link have no counterpart here.
// The two lists can't be paired by position or by name: HotKey is third when loading but fifteenth
// when storing, and the load step InternalScheduleSkipMissed is called ScheduleSkipMissed here. A
// setting added to a page needs its own handling in both directions, or it is shown but not saved,
// or saved without having been shown.
const std::vector<TTaskPropStep>& TaskPropStoreSteps()
{
    // clang-format off
    static const std::vector<TTaskPropStep> steps = {
        {"General",          pageStep<TGeneralPage, &TGeneralPage::StoreGeneral>},
        {"Action",           pageStep<TGeneralPage, &TGeneralPage::StoreAction>},
        {"SourceFolders",    pageStep<TSourcePage, &TSourcePage::StoreSourceFolders>},
        {"DestinationKind",  pageStep<TDestPage, &TDestPage::StoreDestinationKind>},
        {"Destination",      pageStep<TDestPage, &TDestPage::StoreDestination>},
        {"Compression",      pageStep<TCompressPage, &TCompressPage::StoreCompression>},
        {"Encryption",       pageStep<TCryptPage, &TCryptPage::StoreEncryption>},
        {"OldVersions",      pageStep<TVersionsPage, &TVersionsPage::StoreVersions>},
        {"ObsoleteFiles",    pageStep<TObsoletePage, &TObsoletePage::StoreObsolete>},
        {"Options",          pageStep<TOptionsPage, &TOptionsPage::StoreOptions>},
        {"ErrorHandling",    pageStep<TErrorPage, &TErrorPage::StoreErrorHandling>},
        {"ScheduleSkipMissed", pageStep<TInternalSchedulePage, &TInternalSchedulePage::StoreSkipMissed>},
        {"SmartDetect",      pageStep<TMediaDetectPage, &TMediaDetectPage::StoreMediaDetect>},
        {"FolderMonitor",    pageStep<TFolderMonitorPage, &TFolderMonitorPage::StoreFolderMonitor>},
        {"HotKey",           pageStep<THotKeyPage, &THotKeyPage::StoreHotKey>},
        {"RunPrograms",      pageStep<TRunPage, &TRunPage::StoreRunPrograms>},
        {"DialUp",           pageStep<TDialPage, &TDialPage::StoreDialUp>},
        {"HardwareProfiles", pageStep<THardwarePage, &THardwarePage::StoreHardwareProfiles>},
        {"Bandwidth",        pageStep<TBandwidthPage, &TBandwidthPage::StoreBandwidth>},
        {"TaskPassword",     pageStep<TPasswordPage, &TPasswordPage::StoreTaskPassword>},
        {"Log",              pageStep<TLogPage, &TLogPage::StoreLog>},
        {"Alerts",           pageStep<TEventsPage, &TEventsPage::StoreAlerts>},
        {"CpuPerformance",   pageStep<TPerformancePage, &TPerformancePage::StorePerformance>},
        {"PowerManagement",  pageStep<TPowerPage, &TPowerPage::StorePower>},
        {"EmailSettings",    pageStep<TEmailPage, &TEmailPage::StoreEmail>},
    };
    // clang-format on
    return steps;
}

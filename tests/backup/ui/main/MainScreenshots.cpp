// Screenshots of the main window for docs/screenshots: run under Xvfb by
// scripts/screenshots with a temporary home and registry.

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <cstdio>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/model/TaskVariables.h"
#include "backup/runner/log/TaskLogger.h"
#include "backup/ui/dialogs/SplashScreen.h"
#include "backup/ui/main/LogView.h"
#include "backup/ui/main/Main.h"
#include "backup/ui/main/MainUnit.h"
#include "tests/support/ScreenshotSupport.h"

namespace {

// Groups and tasks, one of them without a group.
const char* const kFixture = R"(REGEDIT4

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Groups]
"0"="Daily"
"1"="Weekly"

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\A0000000000000000001]
"Name"="Documents"
"ID"="A0000000000000000001"

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\A0000000000000000001\ExtendedData]
"BelongToGroup"="Daily"

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\A0000000000000000001\Destination]
"DestLocal"="/media/backup/documents"

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\A0000000000000000002]
"Name"="Photos"
"ID"="A0000000000000000002"
"TaskAction"="taSynchronize"

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\A0000000000000000002\ExtendedData]
"BelongToGroup"="Weekly"

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\A0000000000000000003]
"Name"="Mail archive"
"ID"="A0000000000000000003"
"TaskAction"="taMove"

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Main]
"FirstStart"=dword:00000000
"SortColumn"=dword:00000002
"SortOrderAZ"=dword:00000000
"CurrentProject"="A0000000000000000001"
)";

}  // namespace

// Takes each shot in a straight line without entering app.exec(). The fixture goes into the
// registry first, then the settings load and the splash is shot. After that the units are
// initialised, the tasks in MainData() are dressed up in memory, and the main window is built over
// them for the remaining shots.
int main(int argc, char** argv)
{
    // Qt needs the application object before any widget exists, so it comes ahead of the splash
    // and the form.
    QApplication app(argc, argv);
    // The first argument is the output folder; without one the pictures land in the current
    // directory.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    // Has to precede LoadSettings() and the unit initialisation, which would otherwise run against
    // a registry without these tasks.
    fwtest::importRegFixture(kFixture);

    LoadSettings();
    {
        // The inner scope destroys the splash before the main window is built.
        TSplashForm splash(2026, 7, 1);
        // Stopped so that the timer cannot fire while the picture is taken.
        splash.CloseTimer()->stop();
        fwtest::shoot(splash, out + "/SplashForm.png");
    }
    TaskVariablesUnitInitialization();
    InstallTaskLogger();
    MainUnitInitialization();
    // Sources and past runs, so that every column has something to show.
    const char* const sources[] = {"/home/user/Documents", "/home/user/Pictures", "/home/user/Mail"};
    const double lastRuns[] = {46360.75, 46355.5, 46340.25};
    // Bounded by both the task count and the three entries of each array, so a shorter task list
    // is filled as far as it goes.
    for (std::size_t i = 0; i < MainData()->Tasks.Count() && i < 3; ++i) {
        MainData()->Tasks[i].SourceFolders.Add(sources[i]);
        MainData()->Tasks[i].LastRun = lastRuns[i];
    }
    // The widest Type and Next Run texts.
    if (MainData()->Tasks.Count() >= 2) {
        MainData()->Tasks[0].CompressUse = MainData()->Tasks[0].CryptUse = true;
        MainData()->Tasks[1].FoldersMonitor->Use = true;
    }
    // A finished run's log in every colour of the log.
    if (MainData()->Tasks.Count() > 0 && MainData()->Tasks[0].Logger) {
        // The reference is valid only because the condition above has checked that Logger is set.
        TaskLogSink& log = *MainData()->Tasks[0].Logger;
        log.Log(ltStarted, "Task started.");
        log.Log(ltFile, "Copying /home/user/Documents/report.odt");
        log.Log(ltFile, "Copying /home/user/Documents/budget.ods");
        log.Log(ltSkipping, "Skipping /home/user/Documents/~lock.report.odt#");
        log.Log(ltFtp, "STOR report.odt");
        // The bytes C2 AB are UTF-8 for a left guillemet. The space after them also ends the hex
        // escape, which would otherwise swallow the digits 226.
        log.Log(ltFtp, "\xC2\xAB 226 Transfer complete");
        log.Log(ltConsole, "pre-backup script: done");
        log.Log(ltWarning, "Warning: /home/user/Documents/old is empty");
        log.Log(ltError, "Error: cannot read /home/user/Documents/private.key");
        log.Log(ltSummary, "2 files copied, 1 skipped, 1 error");
        log.Log(ltFinished, "Task finished.");
    }
    TVellumkeepMainForm form;
    form.FormCreate();  // at its first size
    form.ScheduleTimer()->stop();
    // Calls the timer's handler directly instead of waiting for a tick, so the log lines above can
    // reach the view before the shot.
    form.LogUpdateTimerTimer();
    fwtest::shoot(form, out + "/VellumkeepMainForm.png");
    form.actOtherLogSearchExecute();
    if (form.FindDialog()) {
        form.FindDialog()->SetFindText("error");
        fwtest::shoot(*form.FindDialog(), out + "/LogFindDialog.png");
        form.FindDialog()->hide();
    }
    if (QMenu* tray = form.PopupMenu("TrayPopupMenu")) {
        // popup() returns at once, where exec() would block until the menu closed and the shot
        // could not follow.
        tray->popup(form.mapToGlobal(QPoint(200, 200)));
        fwtest::shoot(*tray, out + "/VellumkeepTrayMenu.png");
        tray->hide();
    }
    // The Task menu, with its pictures, shortcuts and states.
    if (auto* task = form.findChild<QMenu*>("MainMenuTask")) {
        // The menu opens at the window's left edge, just under the menu bar: a bar 24 pixels high
        // gives the point (0, 24).
        task->popup(form.mapToGlobal(QPoint(0, form.ActionMainMenuBar()->height())));
        fwtest::shoot(*task, out + "/VellumkeepMainFormTaskMenu.png");
    }
    return 0;
}

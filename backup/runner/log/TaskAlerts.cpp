/*
 * Decides whether a task event gets a dialog and turns button letters into answers. Alert first
 * asks IsDialogWanted for the task's setting, then calls the installed dialog_ and passes its
 * answer back. The remaining functions supply the dialog's headline, button positions and Esc
 * rule.
 */
#include "backup/runner/log/TaskAlerts.h"

#include <utility>

#include "backup/model/TaskTypes.h"
#include "backup/model/language.h"
#include "platform/core/WindowStart.h"

// Different letters may give one answer: C, O and Y all return mrYes, so a caller can't tell them
// apart.
int AlertButtonResult(char letter)
{
    switch (letter) {
    case 'C': return mrYes;
    case 'I': return mrIgnore;
    case 'K': return mrNo;
    case 'O': return mrYes;
    case 'R': return mrRetry;
    case 'S': return mrAbort;
    case 'Y': return mrYes;
    default: return mrNone;
    }
}

bool AlertButtonAnswersEscape(char letter)
{
    return letter == 'O' || letter == 'S';
}

int AlertButtonLeft(int panelWidth, int count, int index)
{
    // Twice the exact position is a whole number, so the halves are exact.
    const long twice = static_cast<long>(panelWidth) - static_cast<long>(count) * kAlertButtonStep
                       + 2L * index * kAlertButtonStep;
    // Width 401 with two buttons gives 401 - 174 = 227 for the first, so 113.5, which goes to 114.
    // Division cuts toward zero, hence the step down for negatives: -7 gives -3, then -4.
    long left = twice / 2;
    if (twice % 2 != 0) {
        if (twice < 0) --left;  // floor
        if (left % 2 != 0) ++left;  // of the two neighbours, the even one
    }
    return static_cast<int>(left);
}

std::string AlertHeadline(TAlertKind kind)
{
    switch (kind) {
    case akStart: return GetLangString("Task Startup", "strAlerterStartup");
    case akFile: return GetLangString("File/Folder Operation", "strAlerterFileOrFolder");
    case akDiskSpan:
        return GetLangString("Destination media is full. Please, insert new disk!", "strAlerterDiskSpan");
    case akFinish: return GetLangString("Task Finished", "strAlerterFinish");
    case akError: return GetLangString("Error", "strAlerterError");
    case akWarning: return GetLangString("Warning", "strAlerterWarning");
    default: return {};
    }
}

bool TAlerter::IsDialogWanted(const TTask& task, TAlertKind kind) const
{
    TAlertEvent event;
    switch (kind) {
    case akStart: event = TAlertEvent::Start; break;
    case akFile:
    case akFolder: event = TAlertEvent::File; break;
    case akDiskSpan: event = TAlertEvent::DiskSpan; break;
    case akFinish: event = TAlertEvent::Finish; break;
    case akError: event = TAlertEvent::Error; break;
    case akWarning: event = TAlertEvent::Warning; break;
    // Returning here also keeps event from being read without a value.
    default: return false;
    }
    return task.GetAlertFlag(task.GetRunMode(), event, TAlertField::Dialog);
}

int TAlerter::Alert(const TTask& task, TAlertKind kind, const std::string& message, const std::string& buttons)
{
    // Tested before the windows are brought in, so a task that wants no dialog doesn't start them.
    if (!IsDialogWanted(task, kind)) return mrNone;
    // A dialog before the program's windows are in brings them in.
    if (!dialog_) platform::startWindowsNow();
    // Tested again because starting the windows may have installed the dialog; without one the
    // caller gets mrNone.
    if (!dialog_) return mrNone;
    return dialog_(task.Name, kind, buttons, message);
}

AlertDialogFunction TAlerter::SetDialog(AlertDialogFunction dialog)
{
    // The caller gets the old function and can put it back later.
    return std::exchange(dialog_, std::move(dialog));
}

TAlerter& Alerter()
{
    static TAlerter alerter;
    return alerter;
}

#pragma once

// Alerts that need an answer: a modal dialog for a task event, shown when the
// task's alert set of the current run mode asks for it; the button pressed
// goes back to the code that raised the event. This part decides; the
// dialog itself lives in backup/runner/widgets. Main thread only: workers
// reach Alert through platform::runInMainThread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class TTask;

enum TAlertKind : std::uint8_t { akStart, akFile, akFolder, akDiskSpan, akFinish, akError, akWarning };
inline constexpr int kLastAlertKind = akWarning;

// The answers, as modal results.
inline constexpr int mrNone = 0;  // no dialog wanted
inline constexpr int mrCancel = 2;  // closed with the close box
inline constexpr int mrAbort = 3;
inline constexpr int mrRetry = 4;
inline constexpr int mrIgnore = 5;
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;

// The answer of the button a letter shows ("C", "I", "K", "O", "R", "S",
// "Y"); mrNone for a letter that shows no button.
int AlertButtonResult(char letter);
// Esc answers through an "O" or "S" button only.
bool AlertButtonAnswersEscape(char letter);

// Buttons stand this far apart, centred as a group in the bottom panel.
inline constexpr int kAlertButtonWidth = 81;
inline constexpr int kAlertButtonStep = 87;
// Left edge of button `index` of `count` in a panel `panelWidth` wide,
// rounded to the nearest pixel with halves to the even neighbour.
int AlertButtonLeft(int panelWidth, int count, int index);

// The dialog's headline of a kind; empty for the folder kind and unknown kinds.
std::string AlertHeadline(TAlertKind kind);

// Shows the alert dialog modally and returns the button's answer.
using AlertDialogFunction = std::function<int(const std::string& taskName, TAlertKind kind,
                                              const std::string& buttons, const std::string& message)>;

class TAlerter {
public:
    // The dialog's answer, or mrNone when the task wants no dialog for this
    // event in the current run mode (or no dialog can be shown).
    int Alert(const TTask& task, TAlertKind kind, const std::string& message, const std::string& buttons);
    // The task's dialog setting for the kind in the current run mode.
    bool IsDialogWanted(const TTask& task, TAlertKind kind) const;

    // The program's windows install the dialog; nothing uninstalls it.
    // Returns the one before.
    AlertDialogFunction SetDialog(AlertDialogFunction dialog);

private:
    AlertDialogFunction dialog_;
};

// The program-wide alerter.
TAlerter& Alerter();

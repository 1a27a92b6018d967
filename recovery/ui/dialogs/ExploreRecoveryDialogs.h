#pragma once

// The recovery dialogs as the volume explore view opens them: Recover, the
// progress of a recovery or "Try to open", the "Try to open" warning, the
// probable file size of Set New Size, File Information, Create Drive Image
// and the volume information sheet.

namespace recovery::ui {

struct ExploreDialogs;

// Fills the recovery dialogs' entries of the table; they work on the
// process's computer model.
void SetRecoveryDialogs(ExploreDialogs& dialogs);
// The same for every explore view made afterwards.
void RegisterRecoveryDialogs();

}  // namespace recovery::ui

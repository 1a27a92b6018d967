#pragma once

// What the recovery dialogs share: their place over the owner, the banner
// picture, their registration with the interface languages, and the help
// command their Help buttons run.

#include <QPixmap>

#include <string_view>

class QDialog;
class QWidget;

namespace recovery::ui {

// The platform's help-contents command.
inline constexpr int kHelpContentsCommand = 57670;

// The window a dialog asked for by the engine belongs to: the active
// window, else the open modal dialog, else the program's main window.
QWidget* ActiveOwner();

// Makes the dialog a modal child window of `owner` (or of the active
// window when there is none) and places it over the owner's centre.
void PlaceOverOwner(QDialog& dialog, QWidget* owner);
void CentreOnOwner(QDialog& dialog);

// Picture 276, the band across the top of the recovery options dialog.
QPixmap RecoveryBanner(int width, int height);

// Registers the dialog with the program's languages, when there is a program.
void TranslateRecoveryDialog(std::string_view section, QWidget* dialog);

// The program's help contents (nothing without a program object).
void ShowHelpContents();

}  // namespace recovery::ui

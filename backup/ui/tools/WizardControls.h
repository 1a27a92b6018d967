#pragma once

// Controls the wizards of this folder build in code, under the object
// names their tests and translations look them up by.

class QDialog;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

// A plain-text label, bold for titles.
QLabel* makeWizardLabel(QWidget* parent, const char* name, const char* caption, bool bold = false);

// A push button that never becomes the default on focus: the wizards'
// Next and Finish are the default buttons.
QPushButton* makeWizardButton(QWidget* parent, const char* name, const char* caption);

// The wizards' frame: a fixed-size dialog without context help, its outer
// column (the button row goes below) and the row that holds the left panel
// and the pages.
struct WizardFrame {
    QVBoxLayout* outer;
    QHBoxLayout* middle;
};
WizardFrame makeWizardFrame(QDialog& dialog);

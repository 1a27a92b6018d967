#pragma once

// Controls the wizards of this folder build in code, under the object
// names their tests and translations look them up by.

class QLabel;
class QPushButton;
class QWidget;

// A plain-text label, bold for titles.
QLabel* makeWizardLabel(QWidget* parent, const char* name, const char* caption, bool bold = false);

// A push button that never becomes the default on focus: the wizards'
// Next and Finish are the default buttons.
QPushButton* makeWizardButton(QWidget* parent, const char* name, const char* caption);

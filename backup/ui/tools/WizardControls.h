#pragma once

// Controls the wizards of this folder build in code, under the object
// names their tests and translations look them up by.

class QColor;
class QDialog;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QPixmap;
class QWidget;

// The width of the wizards' left panel, and the height of its picture.
inline constexpr int kWizardLeftPanelWidth = 164;
inline constexpr int kWizardImageHeight = 260;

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

// The left panel picture's backdrop: a gradient from top to bottom, the
// wizard's own drawing goes on top.
QPixmap makeWizardBackdrop(const QColor& top, const QColor& bottom);

// The wizards' bottom panel: a sunken line over Help, then Back, Next,
// Finish and Close at the right. The caller adds the panel below its pages.
struct WizardButtons {
    QWidget* panel;
    QPushButton* help;
    QPushButton* back;
    QPushButton* next;
    QPushButton* finish;
    QPushButton* close;
};
WizardButtons makeWizardButtons(QWidget* parent);

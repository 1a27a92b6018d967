#pragma once

// What the task dialog's item dialogs (file filter, schedule item) share:
// they copy their controls into the item on a timer, show the item's
// description in a read-only bold line and close with OK, Cancel and Help.

#include <functional>
#include <string>
#include <string_view>

class QDialog;
class QLineEdit;
class QSpinBox;
class QTimer;
class QWidget;

// Name, caption, help keyword and the fixed-size dialog flags.
void SetupItemDialog(QDialog* dialog, const char* name, const char* caption, std::string_view helpKeyword);
// The timer "Timer" of that interval, started, calling `tick`.
QTimer* StartItemTimer(QDialog* dialog, int interval, std::function<void()> tick);

// "TopEdit": read-only, frameless, bold, out of the focus chain.
QLineEdit* MakeTopEdit(QWidget* parent);
// Shows the description from its start; an unchanged one is left alone.
void ShowTopCaption(QLineEdit* top, const std::string& caption);

// An edit with its up-down: one number box answering to both names, 0 to 32767.
QSpinBox* MakeCountBox(QWidget* parent, const char* editName, const char* upDownName);

struct TItemDialogButtons {
    const char* okName;
    const char* okText;
    const char* cancelName;
    const char* cancelText;
    const char* helpName;
    const char* helpText;
};
// "BottomPanel" with the three buttons; OK runs `tick` once more (a change
// since the last tick is kept) and accepts, Cancel rejects, Help calls `help`.
QWidget* MakeItemDialogButtons(QDialog* dialog, const TItemDialogButtons& buttons, std::function<void()> tick,
                               std::function<void()> help);

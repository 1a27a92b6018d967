/*
 * Builds the controls that the item dialogs have in common and wires their timer and buttons. The
 * callers pass in the control names and a `tick` callback; the same kind of callback serves the
 * timer and the OK button. What is made here belongs to the dialog or to the given parent through
 * Qt's parent links, so callers don't delete it.
 */
#include "backup/ui/taskprop/ItemDialogParts.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "backup/ui/taskprop/TaskPropPage.h"

void SetupItemDialog(QDialog* dialog, const char* name, const char* caption, std::string_view helpKeyword)
{
    dialog->setObjectName(QString::fromLatin1(name));
    dialog->setWindowTitle(QString::fromUtf8(caption));
    // The size is passed along because a string_view need not end in a null character.
    dialog->setProperty(kHelpKeywordProperty,
                        QString::fromUtf8(helpKeyword.data(), static_cast<qsizetype>(helpKeyword.size())));
    // Flags already set are kept; only the title bar's context help button is masked out. Changing
    // flags hides a visible window, so this belongs before the dialog is shown.
    dialog->setWindowFlags((dialog->windowFlags() | Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) &
                           ~Qt::WindowContextHelpButtonHint);
}

QTimer* StartItemTimer(QDialog* dialog, int interval, std::function<void()> tick)
{
    auto* timer = new QTimer(dialog);
    timer->setObjectName("Timer");
    timer->setInterval(interval);
    // With the dialog as context object, the connection ends with it and `tick` can't run on a
    // destroyed dialog.
    QObject::connect(timer, &QTimer::timeout, dialog, std::move(tick));
    timer->start();
    return timer;
}

QLineEdit* MakeTopEdit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName("TopEdit");
    edit->setReadOnly(true);
    edit->setFrame(false);
    edit->setFocusPolicy(Qt::NoFocus);
    QFont bold = edit->font();
    bold.setBold(true);
    edit->setFont(bold);
    return edit;
}

void ShowTopCaption(QLineEdit* top, const std::string& caption)
{
    const QString text = QString::fromStdString(caption);
    // Ticks come here many times a second; without this return each would move the cursor back to
    // the start.
    if (top->text() == text) return;
    top->setText(text);
    top->setCursorPosition(0);  // the description's start shows when it is long
}

QSpinBox* MakeCountBox(QWidget* parent, const char* editName, const char* upDownName)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(editName));
    box->setProperty(kUpDownNameProperty, QString::fromLatin1(upDownName));
    box->setRange(0, 32767);
    box->setMinimumWidth(70);
    return box;
}

QWidget* MakeItemDialogButtons(QDialog* dialog, const TItemDialogButtons& names, std::function<void()> tick,
                               std::function<void()> help)
{
    auto* bottom = new QWidget(dialog);
    bottom->setObjectName("BottomPanel");
    auto* row = new QHBoxLayout(bottom);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    auto make = [&](const char* name, const char* text) {
        auto* button = new QPushButton(QString::fromUtf8(text), bottom);
        button->setObjectName(QString::fromLatin1(name));
        row->addWidget(button);
        return button;
    };
    QPushButton* ok = make(names.okName, names.okText);
    ok->setDefault(true);
    QPushButton* cancel = make(names.cancelName, names.cancelText);
    QPushButton* helpButton = make(names.helpName, names.helpText);
    // Without auto-default, Enter still presses OK while Cancel or Help has the focus.
    cancel->setAutoDefault(false);
    helpButton->setAutoDefault(false);
    // The tick comes before accept(), so the item is up to date when exec() returns to the caller.
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog, tick = std::move(tick)] {
        tick();
        dialog->accept();
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(helpButton, &QPushButton::clicked, dialog, std::move(help));
    return bottom;
}

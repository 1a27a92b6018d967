/*
 * Shows a warning with OK and Cancel and remembers its check box in the application's settings.
 * The controls are built once in the constructor; DoModal resets the answer and reloads the check
 * box on each run, so one object can be run repeatedly. OK, Cancel and closing the window each
 * store the check box before the dialog ends. DoModal shows the dialog whatever the setting says,
 * so a caller that wants to honour it has to test it first.
 */
#include "recovery/ui/dialogs/DlgTryOpen.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "recovery/engine/common/App.h"
#include "recovery/ui/dialogs/RecoveryDialogSupport.h"

namespace recovery::ui {
namespace {

QLabel* paragraph(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

}  // namespace

CDlgTryOpen::CDlgTryOpen(recovery::CApp& app, QWidget* owner) : QDialog(owner), app_(app)
{
    setObjectName("301");
    setWindowTitle("Warning!");
    setMinimumWidth(460);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    top->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->addWidget(paragraph("You are trying to open a file in a program associated with the file type. If the file "
                               "is not damaged or partly overwritten, it will be opened and displayed as expected.",
                               this));
    texts->addWidget(paragraph("If, however, the file is damaged in some way, certain problems may arise, e.g. the "
                               "file will open but only \"garbage\" will be displayed, or the file will fail to open "
                               "and the associated program will hang.",
                               this));
    texts->addWidget(paragraph("If the program hangs, start Windows Task Manager (Ctrl+Shift+Esc), find and select "
                               "the program's executable in the list of processes and press \"End Process\".",
                               this));
    top->addLayout(texts, 1);
    layout->addLayout(top);

    auto* bottom = new QHBoxLayout;
    dontShow_ = new QCheckBox("Don't show this warning again.", this);
    dontShow_->setObjectName("1126");
    bottom->addWidget(dontShow_);
    bottom->addStretch(1);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    ok->setDefault(true);
    bottom->addWidget(ok);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("2");
    // Keeps Enter on OK when Cancel has the focus.
    cancel->setAutoDefault(false);
    bottom->addWidget(cancel);
    layout->addLayout(bottom);

    // The dialog has no Help button; the help key runs the command.
    auto* help = new QAction(this);
    help->setObjectName(QString::number(kHelpContentsCommand));
    help->setShortcut(QKeySequence::HelpContents);
    // A shortcut works only for an action added to a widget; having the dialog as its parent is
    // not enough.
    addAction(help);

    connect(ok, &QPushButton::clicked, this, &CDlgTryOpen::OnOK);
    connect(cancel, &QPushButton::clicked, this, &CDlgTryOpen::OnCancel);
    connect(help, &QAction::triggered, this, &ShowHelpContents);
    TranslateRecoveryDialog("DlgTryOpen", this);
}

int CDlgTryOpen::DoModal(QWidget* owner)
{
    // Cleared on each run, or a cancelled run would still report the OK of an earlier one.
    accepted_ = false;
    // Any nonzero value shows as checked, but storeCheckBox writes 1 or 0, so a stored 5 becomes 1
    // once the dialog closes.
    dontShow_->setChecked(app_.Settings().Get(SettingsInt::NoTryOpenWarning) != 0);
    PlaceOverOwner(*this, owner);
    return exec();
}

void CDlgTryOpen::storeCheckBox()
{
    app_.Settings().Set(SettingsInt::NoTryOpenWarning, dontShow_->isChecked() ? 1 : 0);
}

void CDlgTryOpen::OnOK()
{
    accepted_ = true;
    storeCheckBox();
    done(kOk);
}

// Also reached through reject, so Escape and the close box store the check box too.
void CDlgTryOpen::OnCancel()
{
    storeCheckBox();
    // Calling reject here instead would come straight back to this method without end.
    done(kCancel);
}

}  // namespace recovery::ui

/*
 * Builds the Qt widgets and layouts that a wizard dialog is put together from. The frame gives the
 * caller an outer column and a middle row to fill, and the button panel is made with the same
 * button helper that callers can use for their own pages. The pointers handed back are not owned
 * by the caller: Qt deletes each widget with its parent and each layout with the widget it is
 * installed on.
 */
#include "backup/ui/tools/WizardControls.h"

#include <QDialog>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>

QLabel* makeWizardLabel(QWidget* parent, const char* name, const char* caption, bool bold)
{
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setObjectName(name);
    // Left to itself, a label guesses the format and would render a text that looks like markup
    // instead of showing it as written.
    label->setTextFormat(Qt::PlainText);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

QPushButton* makeWizardButton(QWidget* parent, const char* name, const char* caption)
{
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

WizardFrame makeWizardFrame(QDialog& dialog)
{
    // Starts from the flags the dialog already has, so only the help hint is dropped and the
    // fixed-size hint added.
    dialog.setWindowFlags((dialog.windowFlags() & ~Qt::WindowContextHelpButtonHint) |
                          Qt::MSWindowsFixedSizeDialogHint);
    auto* outer = new QVBoxLayout(&dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* middle = new QHBoxLayout;
    middle->setSpacing(0);
    // Stretch 1 gives this row the spare height; a button panel added below without stretch keeps
    // its own.
    outer->addLayout(middle, 1);
    return {outer, middle};
}

QPixmap makeWizardBackdrop(const QColor& top, const QColor& bottom)
{
    // 164 - 16 makes the picture 148 pixels wide. A new pixmap holds undefined pixels, so the
    // gradient has to fill the whole rectangle.
    QPixmap picture(kWizardLeftPanelWidth - 16, kWizardImageHeight);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, 0, picture.height());
    sky.setColorAt(0, top);
    sky.setColorAt(1, bottom);
    painter.fillRect(picture.rect(), sky);
    return picture;
}

WizardButtons makeWizardButtons(QWidget* parent)
{
    auto* bottom = new QWidget(parent);
    bottom->setObjectName("BottomPanel");
    auto* bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(8, 0, 8, 8);
    auto* bevel = new QFrame(bottom);
    bevel->setObjectName("BottomBevel");
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bottomLayout->addWidget(bevel);
    // A braced list is evaluated from left to right, so the buttons are created from Help to
    // Close. Qt's default Tab order follows creation and so matches the row on screen.
    const WizardButtons made{bottom,
                             makeWizardButton(bottom, "BottomHelpButton", "&Help"),
                             makeWizardButton(bottom, "BottomBackButton", "< &Back"),
                             makeWizardButton(bottom, "BottomNextButton", "&Next >"),
                             makeWizardButton(bottom, "BottomFinishButton", "&Finish"),
                             makeWizardButton(bottom, "BottomCloseButton", "&Close")};
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(made.help);
    buttons->addStretch(1);
    buttons->addWidget(made.back);
    buttons->addWidget(made.next);
    buttons->addWidget(made.finish);
    buttons->addSpacing(8);
    buttons->addWidget(made.close);
    bottomLayout->addLayout(buttons);
    return made;
}

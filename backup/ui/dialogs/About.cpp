/*
 * Shows the modal About box, with the product's texts from ProgramVersionInfo and two labels that
 * act as links. The constructor creates and lays out the widgets, then calls FormCreate to fill in
 * the texts before the height is fitted to them. The form filters the events of both link labels:
 * hovering underlines the address, and releasing the left button opens its page. ShowAboutBox
 * builds a new form each time and places it over its owner or on the primary screen.
 */
#include "backup/ui/dialogs/About.h"

#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "backup/model/Utils.h"
#include "backup/model/language.h"
#include "backup/model/widgets/TranslateForms.h"
#include "platform/help/widgets/HelpKeyword.h"
#include "platform/core/QtText.h"

namespace {

// The parent owns the label and deletes it; callers need not.
QLabel* makeLabel(QWidget* parent, const char* name, const QString& text = {})
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

void setUnderlined(QLabel* label, bool underlined)
{
    // font() hands out the label's font for reading, so the change is made on a copy and set back.
    QFont font = label->font();
    font.setUnderline(underlined);
    label->setFont(font);
}

}  // namespace

// Both the text FormCreate shows and the page LabelUrlClick opens come from here, so the two stay
// in step. AboutSupportPageAddress does the same for the support label.
std::string AboutProgramPageAddress()
{
    return std::string("https://") + kWebSiteHost + "/ultimate";
}

std::string AboutSupportPageAddress()
{
    return std::string("https://") + kWebSiteHost + "/support";
}

// The QDialog base is constructed before the members, so the initialisers can already pass this as
// the parent of the labels and buttons.
TAboutForm::TAboutForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      labelProgramName_(makeLabel(this, "LabelProgramName")), labelVersion_(makeLabel(this, "LabelVersion", "Version: ")),
      labelProgramVersion_(makeLabel(this, "LabelProgramVersion")),
      labelProgramDescription_(makeLabel(this, "LabelProgramDescription")),
      labelBeforeWeb_(makeLabel(this, "LabelBeforeWeb", "Web:")), labelUrl_(makeLabel(this, "LabelUrl")),
      labelBeforeSupport_(makeLabel(this, "LabelBeforeSupport", "Support:")),
      labelSupport_(makeLabel(this, "LabelSupport")), labelCopyright_(makeLabel(this, "LabelCopyright")),
      labelProtected_(makeLabel(this, "LabelProtected",
                                "This program is protected by copyright law. Copying or distributing it, or any part "
                                "of it, without the maker's permission is not allowed.")),
      iconImageMedia_(makeLabel(this, "IconImageMedia")), buttonOK_(new QPushButton("OK", this)),
      buttonHelp_(new QPushButton("Help", this))
{
    setObjectName("AboutForm");
    setWindowTitle("About");
    platform::help::SetHelpKeyword(this, "/files/about.html");
    buttonOK_->setObjectName("ButtonOK");
    buttonOK_->setDefault(true);
    buttonHelp_->setObjectName("ButtonHelp");

    QFont nameFont = labelProgramName_->font();
    nameFont.setBold(true);
    // Scaled from the label's own font, so the name keeps its proportion to the other texts: 9
    // points become 13.5.
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.5);
    labelProgramName_->setFont(nameFont);
    labelProgramDescription_->setWordWrap(true);
    labelProtected_->setWordWrap(true);
    QFont small = labelProtected_->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    labelProtected_->setFont(small);
    // Plain QLabels have no click signal, so the form installs itself as their event filter and
    // handles the mouse in eventFilter.
    for (QLabel* address : {labelUrl_, labelSupport_}) {
        address->setCursor(Qt::PointingHandCursor);
        address->setStyleSheet("color: #0645ad;");
        address->setAttribute(Qt::WA_Hover);
        address->installEventFilter(this);
    }
    // If the resource cannot be loaded the pixmap is null and the label stays empty.
    iconImageMedia_->setPixmap(QPixmap(":/pictures/GFX_ABOUT"));
    iconImageMedia_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    auto* texts = new QGridLayout;
    texts->setHorizontalSpacing(6);
    texts->addWidget(labelProgramName_, 0, 0, 1, 2);
    texts->addWidget(labelVersion_, 1, 0);
    texts->addWidget(labelProgramVersion_, 1, 1);
    texts->addWidget(labelProgramDescription_, 2, 0, 1, 2);
    texts->addWidget(labelBeforeWeb_, 3, 0);
    texts->addWidget(labelUrl_, 3, 1);
    texts->addWidget(labelBeforeSupport_, 4, 0);
    texts->addWidget(labelSupport_, 4, 1);
    texts->addWidget(labelCopyright_, 5, 0, 1, 2);
    // Spare width goes to the values, so the captions stay narrow.
    texts->setColumnStretch(1, 1);
    // Keeps room for the description even when its text is short or empty.
    texts->setRowMinimumHeight(2, 28);
    auto* top = new QHBoxLayout;
    top->addWidget(iconImageMedia_);
    top->addSpacing(12);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(buttonOK_);
    buttons->addWidget(buttonHelp_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(8);
    layout->addWidget(labelProtected_);
    layout->addLayout(buttons);
    // Only the width is fixed here. The wrapped labels need a known width before their height can
    // be worked out.
    setFixedWidth(440);

    // OK is default and, as QDialog's reject, answers Esc too.
    connect(buttonOK_, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttonHelp_, &QPushButton::clicked, this, [this] { ButtonHelpClick(); });
    FormCreate();
    // Has to follow FormCreate, since the height depends on how the texts set there wrap within
    // 440.
    adjustSize();
}

void TAboutForm::FormCreate()
{
    // Translation goes first, so the product texts set below replace whatever it left in these
    // labels.
    TranslateForms(this);
    const TProgramVersionInfo& version = ProgramVersionInfo();
    // With version 2.1, build 45 and the English word, this reads "2.1 (Build: 45)".
    labelProgramVersion_->setText(
        platform::toQString(version.ProductVersion + " (" + GetLangString("Build", "strBuild") + ": " + version.Build + ")"));
    labelProgramName_->setText(platform::toQString(version.ProductName));
    labelProgramDescription_->setText(platform::toQString(version.FileDescription));
    labelCopyright_->setText(platform::toQString(version.LegalCopyright));
    // The label shows a shortened address; the click handler opens the full one with
    // kAboutVisitQuery added.
    labelUrl_->setText(platform::toQString(StripUrlScheme(AboutProgramPageAddress())));
    labelSupport_->setText(platform::toQString(StripUrlScheme(AboutSupportPageAddress())));
}

void TAboutForm::LabelUrlClick()
{
    ShellOpenDocument(AboutProgramPageAddress() + kAboutVisitQuery);
}

void TAboutForm::LabelSupportClick()
{
    ShellOpenDocument(AboutSupportPageAddress() + kAboutVisitQuery);
}

// May run again while the underline is already on; setting it twice changes nothing.
void TAboutForm::LabelUrlMouseMove()
{
    setUnderlined(labelUrl_, true);
}

void TAboutForm::LabelUrlMouseLeave()
{
    setUnderlined(labelUrl_, false);
}

void TAboutForm::LabelSupportMouseMove()
{
    setUnderlined(labelSupport_, true);
}

void TAboutForm::LabelSupportMouseLeave()
{
    setUnderlined(labelSupport_, false);
}

void TAboutForm::ButtonHelpClick()
{
    platform::help::PostHelpKey(this);
}

// Sees the events of the two link labels before they do. Whatever is watched, the event then goes
// on to the base class.
bool TAboutForm::eventFilter(QObject* watched, QEvent* event)
{
    const bool url = watched == labelUrl_;
    if (url || watched == labelSupport_) {
        switch (event->type()) {
        case QEvent::Enter:
        // Without mouse tracking a label gets moves just while a button is held, so Enter is what
        // normally starts the underline.
        case QEvent::MouseMove:
            url ? LabelUrlMouseMove() : LabelSupportMouseMove();
            break;
        case QEvent::Leave:
            url ? LabelUrlMouseLeave() : LabelSupportMouseLeave();
            break;
        case QEvent::MouseButtonRelease:
            // Acts on release, and only for the left button; the cast is valid because the event
            // type has been checked.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) url ? LabelUrlClick() : LabelSupportClick();
            break;
        default:
            break;
        }
    }
    // The result is the base class's, so handling a hover or click here does not swallow the
    // event.
    return QDialog::eventFilter(watched, event);
}

void ShowAboutBox(QWidget* owner)
{
    TAboutForm form(owner);
    QRect frame = form.frameGeometry();
    // A missing or hidden owner gives no place to centre on, so the primary screen is used.
    // Without a screen either, the frame keeps the position it had.
    if (owner && owner->isVisible()) {
        frame.moveCenter(owner->frameGeometry().center());
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        frame.moveCenter(screen->availableGeometry().center());
    }
    form.move(frame.topLeft());
    // Blocks until the box closes. The result is dropped, as OK and Esc both just close it.
    form.exec();
}

/*
 * Builds the alert controls of one event and applies their rules. The alert slot table decides
 * which fields the event has: the constructor asks it whether to make the e-mail controls, and
 * Load and Store walk it to copy fields between controls and alert. User actions pass through run,
 * which lets the owner wrap them, and then reach the click methods. Load sets ticks without
 * running those methods, so ApplyTicks has to follow it to bring enabling and colours in line.
 */
#include "backup/ui/taskprop/EventAlertBlock.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

#include "backup/model/Settings.h"
#include "backup/model/Utils.h"
#include "backup/ui/taskprop/TaskPropPage.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/widgets/QtWindowHandle.h"
#include "platform/core/QtText.h"

namespace {

// The bold heading of an event's block and the text of its dialog check box.
struct EventCaptions {
    const char* block;
    const char* dialog;
};

// Indexed by the number of the event, so the rows have to stand in the order of TAlertEvent, and a
// new event needs its row at the same place.
constexpr std::array<EventCaptions, kAlertEventCount> kCaptions = {{
    {"Task start", "Show message dialog"},
    {"File operation", "Show message dialog (Step-by-Step Backup Debugging)"},
    {"Disk Spanning", "Insert New Disk Dialog (Only for Removable Media Devices)"},
    {"Critical error", "Show message dialog"},
    {"Warning", "Show message dialog"},
    {"Task finish", "Show message dialog"},
}};

// Counts the space and the control characters below it as blank, so an empty text and one of tabs
// and spaces are both blank. Other Unicode spaces, such as the no-break space, are not.
bool isBlank(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= ' '; });
}

TControlPaint paintFor(bool editable)
{
    return editable ? TControlPaint::Window : TControlPaint::ButtonFace;
}

}  // namespace

std::string_view AlertEventCaption(TAlertEvent event)
{
    return kCaptions[static_cast<std::size_t>(event)].block;
}

// ---- Link label ----

TLinkLabel::TLinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    QPalette blue = palette();
    // Blue is set for the active and inactive groups, not for the disabled one, so a disabled link
    // keeps the usual disabled colour.
    blue.setColor(QPalette::Active, QPalette::WindowText, Qt::blue);
    blue.setColor(QPalette::Inactive, QPalette::WindowText, Qt::blue);
    setPalette(blue);
    setCursor(Qt::PointingHandCursor);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // The release has to fall inside the label, so a press that is dragged away and let go
    // elsewhere does nothing. An unset handler is skipped.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick) onClick();
}

// ---- The block ----

TEventAlertBlock::TEventAlertBlock(TAlertEvent event, std::string_view prefix, QWidget* parent)
    : QWidget(parent), event_(event), names_(std::string(prefix) + std::string(AlertEventName(event)))
{
    setObjectName(platform::toQString(names_ + "Block"));
    const EventCaptions& captions = kCaptions[static_cast<std::size_t>(event)];
    // A negative slot index means the event lacks the field. The controls for it are then not made
    // and their pointers stay null, which the other methods test for.
    const bool hasEmail = AlertSlotIndex(event, TAlertField::EmailUse) >= 0;
    const bool sendsLog = AlertSlotIndex(event, TAlertField::EmailSendLog) >= 0;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 4, 0, 4);
    outer->setSpacing(2);
    caption_ = new QLabel(QString::fromUtf8(captions.block), this);
    caption_->setObjectName(platform::toQString(names_ + "Label"));
    QFont bold = caption_->font();
    bold.setBold(true);
    caption_->setFont(bold);
    outer->addWidget(caption_);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(16, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(2);
    grid->setColumnStretch(1, 1);
    outer->addLayout(grid);

    dialog_ = addCheckBox("CheckBoxDialog", captions.dialog);
    grid->addWidget(dialog_, 0, 0, 1, 3);
    if (event == TAlertEvent::DiskSpan) {
        // Set from the task, never by the user here.
        dialog_->setChecked(true);
        dialog_->setEnabled(false);
    }
    balloon_ = addCheckBox("CheckBoxBalloon", "Show balloon message in system tray");
    grid->addWidget(balloon_, 1, 0, 1, 3);

    sound_ = addCheckBox("CheckBoxSound", "Play sound");
    grid->addWidget(sound_, 2, 0);
    soundEdit_ = new QLineEdit(this);
    soundEdit_->setObjectName(platform::toQString(names_ + "EditSound"));
    grid->addWidget(soundEdit_, 2, 1);
    auto* soundButtons = new QHBoxLayout;
    soundButtons->setSpacing(2);
    browse_ = addSoundButton("ButtonBrowse", ":/icons/alerts/ICON_SoundBrowse", "Browse...");
    play_ = addSoundButton("ButtonPlay", ":/icons/alerts/ICON_SoundPlay", "Play");
    stop_ = addSoundButton("ButtonStop", ":/icons/alerts/ICON_SoundStop", "Stop");
    for (QToolButton* button : {browse_, play_, stop_}) soundButtons->addWidget(button);
    grid->addLayout(soundButtons, 2, 2);

    // clicked is not emitted by setChecked, so loading an alert does not run this rule and does
    // not fill in a default address.
    connect(sound_, &QCheckBox::clicked, this, [this] { run([this] { CheckBoxSoundClick(); }); });
    // textChanged, unlike clicked, also fires for setText, so loading and browsing report a new
    // sound file too. Setting the same text again reports nothing.
    connect(soundEdit_, &QLineEdit::textChanged, this, [this](const QString& text) {
        run([&] {
            if (onSoundFileChange) onSoundFileChange(text.toStdString());
        });
    });
    connect(browse_, &QToolButton::clicked, this, [this] { run([this] { ButtonBrowseClick(); }); });
    connect(play_, &QToolButton::clicked, this, [this] { run([this] { ButtonPlayClick(); }); });
    connect(stop_, &QToolButton::clicked, this, [this] { run([this] { ButtonStopClick(); }); });

    if (hasEmail) {
        emailUse_ = addCheckBox("EmailUseCheckBox", "Send email to");
        grid->addWidget(emailUse_, 3, 0);
        emailEdit_ = new QLineEdit(this);
        emailEdit_->setObjectName(platform::toQString(names_ + "EmailEdit"));
        grid->addWidget(emailEdit_, 3, 1);
        emailTest_ = new QPushButton("Send Test", this);
        emailTest_->setObjectName(platform::toQString(names_ + "EmailTestButton"));
        // Keeps Enter in one of the dialog's text boxes from pressing this button.
        emailTest_->setAutoDefault(false);
        grid->addWidget(emailTest_, 3, 2);
        connect(emailUse_, &QCheckBox::clicked, this, [this] { run([this] { EmailUseCheckBoxClick(); }); });
        connect(emailTest_, &QPushButton::clicked, this, [this] {
            run([this] {
                if (onEmailTest) onEmailTest(emailEdit_->text().toStdString());
            });
        });
    }
    // Row 4 and the link in row 5 belong to events with the log field. ApplyTicks reaches
    // emailLog_ only past its check of emailUse_, so an event with this field needs the e-mail
    // field as well.
    if (sendsLog) {
        emailLog_ = addCheckBox("EmailLogCheckBox", "Send the full log file contents");
        grid->addWidget(emailLog_, 4, 0, 1, 2);
        settingsLink_ = new TLinkLabel("Click here to customize emailing settings", this);
        settingsLink_->setObjectName(platform::toQString(names_ + "EmailSettingsLabel"));
        // The link has a plain callback in place of a signal, so it is wrapped in run by hand like
        // the connected handlers.
        settingsLink_->onClick = [this] {
            run([this] {
                if (onEmailSettings) onEmailSettings();
            });
        };
        grid->addWidget(settingsLink_, 5, 0, 1, 3);
    }
}

QCheckBox* TEventAlertBlock::addCheckBox(std::string_view suffix, const char* caption)
{
    auto* box = new QCheckBox(QString::fromUtf8(caption), this);
    box->setObjectName(platform::toQString(names_ + std::string(suffix)));
    return box;
}

QToolButton* TEventAlertBlock::addSoundButton(std::string_view suffix, const char* picture, const char* tip)
{
    auto* button = new QToolButton(this);
    button->setObjectName(platform::toQString(names_ + std::string(suffix)));
    button->setIcon(QIcon(QString::fromLatin1(picture)));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(QString::fromUtf8(tip));
    button->setAutoRaise(false);
    return button;
}

// runHandler is looked up at the moment of the action, so the owner may install it after the block
// is built. Without one, the handler runs directly and its exceptions pass on to the caller.
void TEventAlertBlock::run(const std::function<void()>& handler)
{
    if (runHandler)
        runHandler(handler);
    else
        handler();
}

// Load and Store rely on this mapping; a new field needs a case here, or it is left out of both
// without a message.
QWidget* TEventAlertBlock::FieldControl(TAlertField field) const
{
    switch (field) {
    case TAlertField::Dialog: return dialog_;
    case TAlertField::Balloon: return balloon_;
    case TAlertField::Sound: return sound_;
    case TAlertField::SoundFile: return soundEdit_;
    case TAlertField::EmailUse: return emailUse_;
    case TAlertField::Email: return emailEdit_;
    case TAlertField::EmailSendLog: return emailLog_;
    }
    return nullptr;
}

void TEventAlertBlock::Load(const TEventAlert& alert)
{
    // The table holds the slots of all events, so those of others are passed over. The control's
    // type chooses the member: an edit box copies text, a button copies its tick. A null control
    // fails both casts and is skipped.
    for (const TAlertSlot& slot : kAlertSlots) {
        if (slot.event != event_) continue;
        QWidget* control = FieldControl(slot.field);
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            edit->setText(QString::fromStdString(alert.*AlertTextMember(slot.field)));
        else if (auto* box = qobject_cast<QAbstractButton*>(control))
            box->setChecked(alert.*AlertFlagMember(slot.field));
    }
}

// The mirror of Load. Fields the event does not have keep the value already in the alert, so the
// caller should pass the alert being edited and not an empty one.
void TEventAlertBlock::Store(TEventAlert& alert) const
{
    for (const TAlertSlot& slot : kAlertSlots) {
        if (slot.event != event_) continue;
        QWidget* control = FieldControl(slot.field);
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            alert.*AlertTextMember(slot.field) = edit->text().toStdString();
        else if (auto* box = qobject_cast<QAbstractButton*>(control))
            alert.*AlertFlagMember(slot.field) = box->isChecked();
    }
}

// Works from the ticks alone and changes no text or tick, so it can be called at any time and
// repeated.
void TEventAlertBlock::ApplyTicks()
{
    const bool sound = sound_->isChecked();
    PaintControl(soundEdit_, paintFor(sound));
    for (QWidget* control : std::initializer_list<QWidget*>{soundEdit_, browse_, play_, stop_})
        control->setEnabled(sound);
    // The three e-mail controls are made together, so this one check covers the address box and
    // the test button; the log tick is checked apart.
    if (!emailUse_) return;
    const bool email = emailUse_->isChecked();
    PaintControl(emailEdit_, paintFor(email));
    emailEdit_->setEnabled(email);
    emailTest_->setEnabled(email);
    if (emailLog_) emailLog_->setEnabled(email);
}

void TEventAlertBlock::CheckBoxSoundClick()
{
    ApplyTicks();
}

void TEventAlertBlock::EmailUseCheckBoxClick()
{
    ApplyTicks();
    // An address that is already there is kept, so unticking and ticking again does not replace
    // what the user typed.
    if (emailUse_ && emailUse_->isChecked() && isBlank(emailEdit_->text()))
        emailEdit_->setText(QString::fromStdString(GlobalSettings().EmailTo));
}

void TEventAlertBlock::ButtonBrowseClick()
{
    platform::ui::ChooserRequest request;
    request.kind = platform::ui::ChooserKind::Open;
    request.title = "Select sound file";
    request.filters = {{"Sound Files (*.wav *.mid)", {"*.wav", "*.mid"}}, {"Any files (*)", {"*"}}};
    // The chooser opens at the file now named in the box, with SoundFilePath turning the text into
    // a path.
    request.startPath = SoundFilePath(soundEdit_->text().toStdString()).string();
    request.owner = platform::ui::windowHandle(window());
    const std::vector<std::string> chosen = platform::ui::currentFileChooser()->choose(request);
    // An empty result leaves the box as it was. Otherwise setText fires textChanged, which tells
    // the owner about the new file.
    if (!chosen.empty()) soundEdit_->setText(QString::fromStdString(chosen.front()));
}

void TEventAlertBlock::ButtonPlayClick()
{
    // Plays what the box says now, so a sound can be heard before the alert is stored.
    PlaySoundFile(soundEdit_->text().toStdString());
}

void TEventAlertBlock::ButtonStopClick()
{
    StopSound();
}

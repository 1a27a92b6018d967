/*
 * Connects the alert and e-mail pages of the task dialog to the task being edited. The events page
 * has one row of blocks for three run-mode sets: EventsComboBoxChange writes the blocks into the
 * set shown so far and then loads the newly chosen one, with ShownSetIndex remembering which set
 * the blocks hold. The e-mail page copies all its boxes to and from the task in one go. User
 * actions reach the pages' methods through the form's RunHandler.
 */
#include "backup/ui/taskprop/TaskPropAlertsPages.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "backup/model/TaskTypes.h"
#include "backup/ui/taskprop/EmailSettingsBlock.h"
#include "backup/ui/taskprop/EventAlertBlock.h"
#include "backup/ui/taskprop/TaskPropAdvancedPanels.h"
#include "backup/ui/taskprop/TaskProp.h"
#include "backup/ui/taskprop/TestEmail.h"

namespace {

// The combo box's entries in order; -1 (nothing chosen) reads as scheduled.
TRunMode runModeOf(int index)
{
    return index == 1 ? rmManual : index == 2 ? rmSilent : rmScheduled;
}

bool isChecked(QWidget* page, const char* name)
{
    auto* button = page->findChild<QAbstractButton*>(QString::fromLatin1(name));
    // A button that does not exist reads as not ticked.
    return button && button->isChecked();
}

void setPair(QWidget* page, const char* prefix, bool useDefault)
{
    const QString p = QString::fromLatin1(prefix);
    // Both buttons must already exist, as the lookups are not checked; the page constructors make
    // them first, through MakeDefaultCustomPair with the same prefix.
    page->findChild<QAbstractButton*>(p + "UseDefaultRadioButton")->setChecked(useDefault);
    page->findChild<QAbstractButton*>(p + "UseCustomRadioButton")->setChecked(!useDefault);
}

// Lets the page's body take the height the page has, for a box that scrolls.
void fillHeight(TTaskPropPage& page, QWidget* stretched)
{
    if (auto* outer = qobject_cast<QBoxLayout*>(page.layout())) {
        // The last item of the outer layout gives up its stretch and the body takes it, so the
        // spare height goes to the scrolling box instead of staying empty below it.
        outer->setStretch(outer->count() - 1, 0);
        outer->setStretchFactor(page.Body(), 1);
    }
    page.Body()->setStretchFactor(stretched, 1);
}

}  // namespace

// ---- Event Alerts ----

TEventsPage::TEventsPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    CaptionPair(MakeDefaultCustomPair("Events"), "Use the default/common alert settings",
                "Use custom alert settings for this Task:");

    auto* comboRow = new QHBoxLayout;
    Body()->addLayout(comboRow);
    QLabel* comboLabel = MakeLabel("EventsComboLabel", comboRow);
    comboLabel->setText("Event alert settings for:");
    combo_ = MakeComboBox("EventsComboBox",
                          {"Scheduled Task Run", "Manual Task Run", "Application Silent Mode (Vellumkeep /SILENT)"},
                          comboRow);
    comboLabel->setBuddy(combo_);
    comboRow->addStretch(1);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("EventsScrollBox");
    scroll_->setWidgetResizable(true);
    auto* rows = new QWidget(scroll_);
    rows->setObjectName("EventsScrollBoxRows");
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(8, 4, 8, 4);
    // The array position is the event's number, and Block finds a block by that same number, so
    // the two must stay in step.
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        const auto event = static_cast<TAlertEvent>(i);
        auto* block = new TEventAlertBlock(event, "Events", rows);
        block->runHandler = [this](const std::function<void()>& handler) { Form().RunHandler(handler); };
        // A new sound file goes straight into the task, into the set the combo box shows at that
        // moment, without waiting for storeSet. The event is captured by value because the loop
        // variable is gone when this runs.
        block->onSoundFileChange = [this, event](const std::string& file) {
            Form().Task().Alerts(runModeOf(combo_->currentIndex()))[event].SoundFile = file;
        };
        block->onEmailTest = [this](const std::string& address) { SendTestEmailFromTaskDialog(address); };
        block->onEmailSettings = [this] { EventsFinishEmailSettingsLabelClick(); };
        rowsLayout->addWidget(block);
        blocks_[i] = block;
    }
    rowsLayout->addStretch(1);
    scroll_->setWidget(rows);
    Body()->addWidget(scroll_);
    fillHeight(*this, scroll_);

    // Connected last, because the handler goes through all the blocks and would meet null pointers
    // before the loop above has filled them.
    connect(combo_, &QComboBox::currentIndexChanged, this,
            [this] { Form().RunHandler([this] { EventsComboBoxChange(); }); });
}

TEventAlertBlock& TEventsPage::Block(TAlertEvent event) const
{
    return *blocks_[static_cast<std::size_t>(event)];
}

void TEventsPage::LoadAlerts(TTask& task)
{
    setPair(this, "Events", task.EventAlertsUseDefault);
}

void TEventsPage::StoreAlerts(TTask& task)
{
    // Stores only the default/custom choice. Edits in the blocks reach the task through
    // EventsComboBoxChange, which can also be called with the selection unchanged.
    task.EventAlertsUseDefault = isChecked(this, "EventsUseDefaultRadioButton");
}

void TEventsPage::loadSet(const TEventAlertsRec& set)
{
    for (TEventAlertBlock* block : blocks_) block->Load(set[block->Event()]);
}

void TEventsPage::storeSet(TEventAlertsRec& set) const
{
    for (TEventAlertBlock* block : blocks_) block->Store(set[block->Event()]);
}

void TEventsPage::EventsComboBoxChange()
{
    TTask& task = Form().Task();
    // Must come before ShownSetIndex changes, or the edits would land in the wrong set. Going from
    // entry 0 to 1 stores the blocks as scheduled, then loads manual. At -1 the blocks hold no set
    // yet, so nothing is stored.
    if (ShownSetIndex >= 0 && ShownSetIndex <= 2) storeSet(task.Alerts(runModeOf(ShownSetIndex)));
    ShownSetIndex = combo_->currentIndex();
    loadSet(task.Alerts(runModeOf(ShownSetIndex)));
    // Loading has changed the ticks, so the controls that depend on them are settled afterwards;
    // blocks without an e-mail edit skip the second pass.
    for (TEventAlertBlock* block : blocks_) block->CheckBoxSoundClick();
    for (TEventAlertBlock* block : blocks_)
        if (block->EmailEdit()) block->EmailUseCheckBoxClick();
}

void TEventsPage::ApplyBlockTicks()
{
    for (TEventAlertBlock* block : blocks_) block->ApplyTicks();
}

void TEventsPage::EventsFinishEmailSettingsLabelClick()
{
    // The focus target is the e-mail page's own object name, so no single control on it is singled
    // out.
    Form().ShowPageAndFocus(tpEmail, Form().PageAt(tpEmail).objectName().toStdString());
}

void TEventsPage::SendTestEmailFromTaskDialog(const std::string& address)
{
    // Uses the task's getters and not its plain fields, which LoadEmail reads, since the getters
    // can answer with the program defaults.
    const TTask& task = Form().Task();
    SendTestEmail({address, task.GetEmailFrom(), task.GetEmailSubject(), task.GetSmtpServerAuthPassword(),
                   task.GetSmtpServerAuthUser(), task.GetSmtpServerAuthUse(), task.GetSmtpServer(),
                   task.GetSmtpServerPort()},
                  &Form());
}

// ---- Email Settings ----

TEmailPage::TEmailPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    CaptionPair(MakeDefaultCustomPair("Email"), "Use the default/common Emailing settings",
                "Use custom Emailing settings for this Task:");
    Body()->addSpacing(6);
    block_ = new TEmailSettingsBlock(this);
    Body()->addWidget(block_);

    // The clicked signal comes from the user's action and not from setChecked, so filling in the
    // boxes in LoadEmail does not run this handler.
    connect(block_->AuthCheckBox(), &QCheckBox::clicked, this,
            [this] { Form().RunHandler([this] { EmailSMTPAuthCheckBoxClick(); }); });
    connect(block_->TestButton(), &QPushButton::clicked, this,
            [this] { Form().RunHandler([this] { EmailTestButtonClick(); }); });
}

void TEmailPage::LoadEmail(TTask& task)
{
    setPair(this, "Email", task.EmailSettingsUseDefault);
    // The values are listed by position, so their order must follow the fields of the struct
    // SetValues takes: server, port, authentication, user, password, then the three message
    // fields.
    block_->SetValues({task.SmtpServer, task.SmtpServerPort, task.SmtpServerAuthUse, task.SmtpServerAuthUser,
                       task.SmtpServerAuthPassword, task.EmailTo, task.EmailFrom, task.EmailSubject});
}

void TEmailPage::StoreEmail(TTask& task)
{
    task.EmailSettingsUseDefault = isChecked(this, "EmailUseDefaultRadioButton");
    const TTaskPropEmailBoxes v = block_->Values();
    task.SmtpServer = v.server;
    task.SmtpServerPort = v.port;
    task.SmtpServerAuthUse = v.authUse;
    task.SmtpServerAuthUser = v.user;
    task.SmtpServerAuthPassword = v.password;
    task.EmailTo = v.to;
    task.EmailFrom = v.from;
    task.EmailSubject = v.subject;
}

void TEmailPage::EmailSMTPAuthCheckBoxClick()
{
    // Passes on whether custom settings are chosen; the block combines that with its own
    // authentication tick.
    block_->ApplyAuthentication(isChecked(this, "EmailUseCustomRadioButton"));
}

void TEmailPage::EmailTestButtonClick()
{
    // The message comes from the boxes and not from the task, so settings can be tried before
    // StoreEmail has run.
    SendTestEmail(block_->TestMessage(), &Form());
}

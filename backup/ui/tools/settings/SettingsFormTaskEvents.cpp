/*
 * Builds the panel of event alert rows and the panel of e-mail boxes, and moves their values to
 * and from GlobalSettings(). The alert rows show one run kind at a time: choosing another kind
 * first writes the rows into the settings under the kind being left, then loads the new one, with
 * ShownKind remembering whose values are on show. The e-mail panel works in two separate steps,
 * Fill and CopyBack, with nothing stored in between. Signals from the controls pass through each
 * panel's run, which hands them to runHandler when one is set.
 */
#include "backup/ui/tools/settings/SettingsFormTaskEvents.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "backup/model/Settings.h"
#include "backup/ui/taskprop/EmailSettingsBlock.h"
#include "backup/ui/taskprop/EventAlertBlock.h"
#include "backup/ui/taskprop/TestEmail.h"
#include "backup/ui/tools/settings/SettingsFormTaskDefaults.h"

namespace {

// The list's rows in order; no choice reads as scheduled.
TRunMode runModeOf(int row)
{
    // Anything other than 1 or 2, including the -1 of a list with no choice, falls through to
    // scheduled, so the result can be used without a range check.
    return row == 1 ? rmManual : row == 2 ? rmSilent : rmScheduled;
}

// This page's captions of the six rows, where the task dialog's differ.
constexpr const char* kRowCaptions[kAlertEventCount] = {
    "Task started", "File processing", "Disk Spanning (Disk Full)", "Critical error", "Warning", "Task completed",
};

// With no runner set the handler is called directly, so a panel also works on its own; an
// exception then goes straight to the caller.
void runWith(const std::function<void(const std::function<void()>&)>& runner, const std::function<void()>& handler)
{
    if (runner)
        runner(handler);
    else
        handler();
}

}  // namespace

std::optional<bool> SendTestEmailFromPreferences(const std::string& recipient, QWidget* owner)
{
    const TGlobalSettings& s = GlobalSettings();
    // The values are matched by position, and the password stands before the user name here, while
    // SetValues in the e-mail panel takes them the other way round. Both are text boxes, so a swap
    // would go unnoticed by the compiler.
    return SendTestEmail({recipient, s.EmailFrom, s.EmailSubject, s.EmailSmtpServerAuthPassword,
                          s.EmailSmtpServerAuthUser, s.EmailSmtpServerAuthUse, s.EmailSmtpServer,
                          s.EmailSmtpServerPort},
                         owner);
}

// ---- Event Alerts ----

TTaskEventsPanel::TTaskEventsPanel(QWidget* parent) : QWidget(parent)
{
    QVBoxLayout* body = MakeTaskDefaultsPanel(this, tdEvents);

    auto* kindRow = new QHBoxLayout;
    body->addLayout(kindRow);
    auto* kindLabel = new QLabel("Event alerts settings for:", this);
    kindLabel->setObjectName("TaskEventsComboLabel");
    kindRow->addWidget(kindLabel);
    combo_ = new QComboBox(this);
    combo_->setObjectName("TaskEventsComboBox");
    combo_->addItems({"Scheduled Project Run", "Manual Project Run", "Application Silent Mode (Vellumkeep /SILENT)"});
    kindLabel->setBuddy(combo_);
    kindRow->addWidget(combo_);
    kindRow->addStretch(1);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("TaskEventsScrollBox");
    scroll_->setWidgetResizable(true);
    auto* rows = new QWidget(scroll_);
    rows->setObjectName("TaskEventsScrollBoxRows");
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(8, 4, 8, 4);
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        const auto event = static_cast<TAlertEvent>(i);
        auto* block = new TEventAlertBlock(event, "TaskEvents", rows);
        block->setObjectName(QString("TaskEvents%1Panel").arg(QString::fromUtf8(AlertEventName(event).data())));
        block->CaptionLabel()->setText(QString::fromUtf8(kRowCaptions[i]));
        // Goes through the panel's run, which looks at runHandler at the moment of the call, so
        // the owner may set runHandler after the rows have been built.
        block->runHandler = [this](const std::function<void()>& handler) { run(handler); };
        block->onEmailTest = [this](const std::string& recipient) { SendTestEmailFromPreferences(recipient, window()); };
        // Only these two boxes go into the settings as they are typed.
        if (event == TAlertEvent::Error || event == TAlertEvent::DiskSpan)
            block->onSoundFileChange = [this, event](const std::string& file) {
                // Writes by the list's current row and not by ShownKind. With no row chosen it
                // writes nothing, whereas runModeOf alone would have turned -1 into scheduled.
                const int row = combo_->currentIndex();
                if (row < 0 || row > 2) return;
                GlobalSettings().*DefaultAlertTextMember(runModeOf(row), event, TAlertField::SoundFile) = file;
            };
        // The label is null for a row without the link, so the text and the handler are set only
        // where it exists.
        if (TLinkLabel* link = block->EmailSettingsLabel()) {
            link->setText("Click here to customize Email Sending Settings");
            block->onEmailSettings = [this] {
                if (onEmailSettings) onEmailSettings();
            };
        }
        rowsLayout->addWidget(block);
        // The rows widget owns the blocks as their Qt parent; the array holds plain pointers,
        // placed so that the event's number is also its index.
        blocks_[i] = block;
    }
    rowsLayout->addStretch(1);
    scroll_->setWidget(rows);
    body->addWidget(scroll_, 1);
    // Qt delivers wheel events to the viewport of a scroll area, so the filter sits there and not
    // on the scroll area itself.
    scroll_->viewport()->installEventFilter(this);

    // Connected after the items were added, because filling an empty list selects its first row
    // and would fire this signal. ShownKind therefore stays -1 until the first real call of
    // TaskEventsComboBoxChange.
    connect(combo_, &QComboBox::currentIndexChanged, this, [this] { run([this] { TaskEventsComboBoxChange(); }); });
}

TEventAlertBlock& TTaskEventsPanel::Block(TAlertEvent event) const
{
    return *blocks_[static_cast<std::size_t>(event)];
}

void TTaskEventsPanel::run(const std::function<void()>& handler)
{
    runWith(runHandler, handler);
}

void TTaskEventsPanel::TaskEventsComboBoxChange()
{
    TGlobalSettings& settings = GlobalSettings();
    // On the first call ShownKind is -1 and the store is skipped; otherwise the still unloaded
    // rows would overwrite the stored defaults.
    if (ShownKind >= 0 && ShownKind <= 2) {
        // Starts from the stored record, lets each row write its own event into it, and puts the
        // whole record back in one go.
        TEventAlertsRec shown = DefaultAlerts(settings, runModeOf(ShownKind));
        for (TEventAlertBlock* block : blocks_) block->Store(shown[block->Event()]);
        SetDefaultAlerts(settings, runModeOf(ShownKind), shown);
    }
    // Must come after the store and before the load. Going from row 0 to row 1, the rows are saved
    // as scheduled, ShownKind becomes 1 and the manual values are loaded; set any earlier, the
    // scheduled values would land in the manual kind.
    ShownKind = combo_->currentIndex();
    const TEventAlertsRec chosen = DefaultAlerts(settings, runModeOf(ShownKind));
    for (TEventAlertBlock* block : blocks_) block->Load(chosen[block->Event()]);
    // The rules run once all rows hold their new values. The e-mail rule is left out for rows that
    // have no e-mail box.
    for (TEventAlertBlock* block : blocks_) block->CheckBoxSoundClick();
    for (TEventAlertBlock* block : blocks_)
        if (block->EmailEdit()) block->EmailUseCheckBoxClick();
}

void TTaskEventsPanel::ScrollRows(int steps)
{
    QScrollBar* bar = scroll_->verticalScrollBar();
    // QScrollBar limits the value to its range, so scrolling past either end needs no check. Three
    // steps move the rows by 6 pixels.
    bar->setValue(bar->value() + steps * kWheelStepPixels);
}

bool TTaskEventsPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == scroll_->viewport() && event->type() == QEvent::Wheel) {
        // One notch is 120; a finer wheel still moves at least one step.
        const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
        // Qt reports a turn towards the user as negative, hence the sign change: -240 gives 2
        // steps down, while 30 divides to 0 and is raised to one step up.
        int steps = -delta / 120;
        if (steps == 0 && delta != 0) steps = delta < 0 ? 1 : -1;
        run([this, steps] { ScrollRows(steps); });
        // Consumes the event, so that the scroll area does not add its own wheel scrolling to
        // these steps.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Email Settings ----

TTaskEmailPanel::TTaskEmailPanel(QWidget* parent) : QWidget(parent)
{
    QVBoxLayout* body = MakeTaskDefaultsPanel(this, tdEmail);
    block_ = new TEmailSettingsBlock(this);
    body->addWidget(block_);
    body->addStretch(1);
    // Qt sends clicked for the user's clicks and not when the tick is set by code, which is why
    // Fill has to run the authentication rule itself.
    connect(block_->AuthCheckBox(), &QCheckBox::clicked, this, [this] { run([this] { EmailSMTPAuthCheckBoxClick(); }); });
    connect(block_->TestButton(), &QPushButton::clicked, this, [this] { run([this] { EmailTestButtonClick(); }); });
}

void TTaskEmailPanel::run(const std::function<void()>& handler)
{
    runWith(runHandler, handler);
}

void TTaskEmailPanel::Fill()
{
    const TGlobalSettings& s = GlobalSettings();
    block_->SetValues({s.EmailSmtpServer, s.EmailSmtpServerPort, s.EmailSmtpServerAuthUse, s.EmailSmtpServerAuthUser,
                       s.EmailSmtpServerAuthPassword, s.EmailTo, s.EmailFrom, s.EmailSubject});
    EmailSMTPAuthCheckBoxClick();
}

void TTaskEmailPanel::CopyBack()
{
    TGlobalSettings& s = GlobalSettings();
    // Takes one snapshot of the boxes and writes all eight values. User name and password are
    // stored even when authentication is not ticked.
    const TTaskPropEmailBoxes v = block_->Values();
    s.EmailSubject = v.subject;
    s.EmailFrom = v.from;
    s.EmailTo = v.to;
    s.EmailSmtpServer = v.server;
    s.EmailSmtpServerPort = v.port;
    s.EmailSmtpServerAuthUse = v.authUse;
    s.EmailSmtpServerAuthUser = v.user;
    s.EmailSmtpServerAuthPassword = v.password;
}

void TTaskEmailPanel::EmailSMTPAuthCheckBoxClick()
{
    block_->ApplyAuthentication(true);
}

void TTaskEmailPanel::EmailTestButtonClick()
{
    // Takes the message from the boxes, so edits not yet copied back are tested; the test button
    // of an alert row uses the stored defaults instead.
    SendTestEmail(block_->TestMessage(), window());
}

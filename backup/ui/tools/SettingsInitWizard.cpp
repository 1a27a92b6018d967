/*
 * Asks for the basic settings on a row of pages and writes them in one go at the end.
 * RunSettingsInitWizard fills the controls from GlobalSettings(), runs the dialog and, only after
 * Finish, turns the controls into a TInitWizardChoices that ApplySettingsInitChoices spreads over
 * the settings. Navigation rests on two shared values: step_, counted from 1, and route_, the row
 * of kInitWizardRoutes chosen by the e-mail tick. CheckState brings buttons and dependent controls
 * into line with both and with the ticks. The ways out pass through done(), which also stops a
 * running sound preview.
 */
#include "backup/ui/tools/SettingsInitWizard.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/Utils.h"
#include "backup/model/widgets/TranslateForms.h"
#include "backup/model/widgets/WindowUtils.h"
#include "backup/ui/taskprop/TaskPropPage.h"
#include "backup/ui/taskprop/TestEmail.h"
#include "backup/ui/tools/AutoStartChoice.h"
#include "backup/ui/tools/SettingsInitWizardSoundPreview.h"
#include "backup/ui/tools/WizardControls.h"
#include "platform/help/widgets/HelpKeyword.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/SystemTray.h"

namespace {

// The events the alert loops below walk through, once for scheduled and once for manual runs. An
// event left out here would keep its old flags whatever the user chose.
constexpr TAlertEvent kEvents[] = {TAlertEvent::Start,   TAlertEvent::File,    TAlertEvent::DiskSpan,
                                   TAlertEvent::Error,   TAlertEvent::Warning, TAlertEvent::Finish};

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

// DefaultAlertFlagMember returns a pointer to the member picked by mode, event and field, and .*
// applies it to s. This lets the loops below cover many separate settings without naming them.
void setFlag(TGlobalSettings& s, TRunMode mode, TAlertEvent event, TAlertField field, bool value)
{
    s.*DefaultAlertFlagMember(mode, event, field) = value;
}

void setText(TGlobalSettings& s, TRunMode mode, TAlertEvent event, TAlertField field, std::string value)
{
    s.*DefaultAlertTextMember(mode, event, field) = std::move(value);
}

// Turns wrapping on so that long texts fit the page width; a caller whose caption must stay on one
// line, such as the theme label, turns it off again.
QLabel* label(QWidget* parent, const char* name, const char* text, bool bold = false)
{
    QLabel* made = makeWizardLabel(parent, name, text, bold);
    made->setWordWrap(true);
    return made;
}

QLabel* note(QWidget* parent, const char* name, const char* text)
{
    QLabel* made = NewGreyLabel(parent, name);
    made->setText(QString::fromUtf8(text));
    made->setWordWrap(true);
    return made;
}

// Adds a page with its heading and hands back its layout through the last argument. The stack
// numbers pages in the order of these calls, and kInitWizardRoutes has to use those numbers:
// Welcome is 0, Launch 1, Performance 2, Alerts 3, Email 4 and Finish 5. A page added in between
// would shift the ones behind it.
QWidget* page(QStackedWidget* pages, const char* name, const char* heading, QVBoxLayout*& layout)
{
    auto* made = new QWidget(pages);
    made->setObjectName(name);
    layout = new QVBoxLayout(made);
    layout->setContentsMargins(16, 12, 16, 8);
    QLabel* title = label(made, (std::string(name) + "HeadingLabel").c_str(), heading, true);
    QFont larger = title->font();
    larger.setPointSizeF(larger.pointSizeF() * 1.2);
    title->setFont(larger);
    layout->addWidget(title);
    layout->addSpacing(6);
    pages->addWidget(made);
    return made;
}

template <class W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Keeps the background in step with the enabled state: window colour while usable, button-face
// colour while not. Controls switched through here should not be enabled directly, or the two
// would disagree.
void enablePainted(QWidget* control, bool enabled)
{
    control->setEnabled(enabled);
    PaintControl(control, enabled ? TControlPaint::Window : TControlPaint::ButtonFace);
}

}  // namespace

// ---- Applying the choices ----

void ApplySettingsInitChoices(const TInitWizardChoices& c, TGlobalSettings& s)
{
    // One answer sets three values here and the autostart entry at the end. Yes stores true,
    // false, true in these lines; No stores false, true, false.
    s.StartupRunMinimized = c.launchAtStartup;
    s.StartupShutDownAtClose = !c.launchAtStartup;
    s.StartupConfirmShutdown = c.launchAtStartup;

    s.DisallowSimultaneousBackup = c.oneTaskAtATime;
    // The row is the stored value, 0 to 6. An empty combo box reports -1, which the clamp turns
    // into 0; cast directly it would become 255.
    s.CpuPerformance = static_cast<std::uint8_t>(std::clamp(c.priorityRow, 0, 6));

    s.BandwidthUse = c.bandwidthUse;
    s.BandwidthValue = c.bandwidthValue;
    // Another row, such as -1 for an empty selection, leaves the stored unit as it was.
    if (c.bandwidthMeasureRow == 0 || c.bandwidthMeasureRow == 1)
        s.BandwidthMeasure = c.bandwidthMeasureRow == 0 ? "KBits" : "MBits";

    for (TRunMode mode : {rmScheduled, rmManual})
        for (TAlertEvent event : kEvents) {
            // The file event never shows a balloon, nor the manual start.
            const bool quiet = event == TAlertEvent::File || (mode == rmManual && event == TAlertEvent::Start);
            // Written for false as well, so clearing the tick removes balloons set earlier. With
            // the tick on, 9 of the 12 flags become true: the two file events and the manual start
            // stay off.
            setFlag(s, mode, event, TAlertField::Balloon, c.balloons && !quiet);
        }

    // Without a valid theme row the sounds count as switched off, even if the audio tick is set;
    // the test also guards the index into kSoundThemes.
    const bool theme = c.audio && c.themeRow >= 0 && c.themeRow < static_cast<int>(kSoundThemes.size());
    for (TRunMode mode : {rmScheduled, rmManual})
        for (TAlertEvent event : kEvents) {
            setFlag(s, mode, event, TAlertField::Sound, theme);
            // Only the flags are cleared when sound is off; the stored file names stay.
            if (!theme) continue;
            const TSoundTheme& t = kSoundThemes[static_cast<std::size_t>(c.themeRow)];
            const char* file = nullptr;
            switch (event) {
            case TAlertEvent::Start: file = t.started; break;
            case TAlertEvent::Finish: file = t.finished; break;
            case TAlertEvent::DiskSpan: file = t.newDisk; break;
            case TAlertEvent::Error: file = t.error; break;
            case TAlertEvent::Warning: file = t.warning; break;
            case TAlertEvent::File: break;
            }
            setText(s, mode, event, TAlertField::SoundFile, file ? SoundThemeFile(t, file) : std::string());
        }

    // Without e-mail the stored server, login and addresses stay untouched; just the flags below
    // go off. With it, this block must precede the loop, which copies the new s.EmailTo into the
    // separate events.
    if (c.email) {
        const TTaskPropEmailBoxes& e = c.emailBoxes;
        s.EmailSmtpServer = e.server;
        s.EmailSmtpServerPort = e.port;
        s.EmailSmtpServerAuthUse = e.authUse;
        s.EmailSmtpServerAuthUser = e.user;
        s.EmailSmtpServerAuthPassword = e.password;
        s.EmailTo = e.to;
        s.EmailFrom = e.from;
        s.EmailSubject = e.subject;
    }
    for (TRunMode mode : {rmScheduled, rmManual}) {
        for (TAlertEvent event : kEvents) {
            if (event == TAlertEvent::File) continue;
            setFlag(s, mode, event, TAlertField::EmailUse, c.email);
            if (c.email) setText(s, mode, event, TAlertField::Email, s.EmailTo);
        }
        // Only switched on here: turning e-mail off leaves this flag, and the addresses of the
        // single events, at their old values.
        if (c.email) setFlag(s, mode, TAlertEvent::Finish, TAlertField::EmailSendLog, true);
    }
    // Last: where the settings file refuses it, the box that says so waits
    // with every other choice already taken.
    ApplyAutoStartChoice(c.launchAtStartup);
}

// ---- The wizard ----

TSettingsInitWizardForm::TSettingsInitWizardForm(QWidget* parent)
    : QDialog(parent), PreviewWaitMs(TSoundThemePreviewForm::kDefaultWaitMs)
{
    setObjectName("SettingsInitWizardForm");
    setWindowTitle("Vellumkeep Initialization Wizard");
    const auto [outer, middle] = makeWizardFrame(*this);

    // The left panel: our picture and the wizard's name.
    auto* left = new QFrame(this);
    left->setObjectName("LeftPanel");
    left->setAutoFillBackground(true);
    QPalette white = left->palette();
    white.setColor(QPalette::Window, Qt::white);
    left->setPalette(white);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 12);
    auto* picture = new QLabel(left);
    picture->setObjectName("LeftImage");
    try {
        QImage image;
        LoadJpegResource("GFX_WIZARD", image);
        picture->setPixmap(QPixmap::fromImage(image));
    } catch (const std::exception&) {
        // Without the picture the panel keeps its name only.
    }
    leftLayout->addWidget(picture);
    QLabel* name = label(left, "LeftLabel", "Initialization Wizard", true);
    name->setAlignment(Qt::AlignHCenter);
    leftLayout->addWidget(name);
    leftLayout->addStretch(1);
    middle->addWidget(left);

    PageControl = new QStackedWidget(this);
    PageControl->setObjectName("PageControl");
    middle->addWidget(PageControl, 1);
    // Must follow the creation of PageControl, which the pages are added to, and precede the
    // connects below, which use the boxes and buttons it makes.
    buildPages();

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    outer->addWidget(line);
    auto* bottom = new QWidget(this);
    bottom->setObjectName("BottomPanel");
    auto* buttons = new QHBoxLayout(bottom);
    buttons->setContentsMargins(12, 8, 12, 10);
    BottomCloseButton = makeWizardButton(bottom, "BottomCloseButton", "&Close");
    BottomHelpButton = makeWizardButton(bottom, "BottomHelpButton", "&Help");
    BottomBackButton = makeWizardButton(bottom, "BottomBackButton", "< &Back");
    BottomNextButton = makeWizardButton(bottom, "BottomNextButton", "&Next >");
    BottomFinishButton = makeWizardButton(bottom, "BottomFinishButton", "&Finish");
    BottomNextButton->setDefault(true);
    BottomFinishButton->setDefault(true);
    BottomFinishButton->hide();
    buttons->addWidget(BottomCloseButton);
    buttons->addWidget(BottomHelpButton);
    buttons->addStretch(1);
    for (QPushButton* button : {BottomBackButton, BottomNextButton, BottomFinishButton}) buttons->addWidget(button);
    outer->addWidget(bottom);

    connect(BottomCloseButton, &QPushButton::clicked, this, [this] { done(kInitWizardClosed); });
    connect(BottomHelpButton, &QPushButton::clicked, this, [this] { BottomHelpButtonClick(); });
    connect(BottomBackButton, &QPushButton::clicked, this, [this] { BottomBackButtonClick(); });
    connect(BottomNextButton, &QPushButton::clicked, this, [this] { BottomNextButtonClick(); });
    connect(BottomFinishButton, &QPushButton::clicked, this, [this] { BottomFinishButtonClick(); });
    connect(WelcomeRunMaintenanceButton, &QPushButton::clicked, this, [this] { done(kInitWizardMaintenance); });
    // Qt sends clicked for the user's clicks, not for setChecked. Fill can therefore set the ticks
    // without running these handlers half-way through, but has to call CheckState afterwards.
    connect(AlertsStyleEmailCheckBox, &QCheckBox::clicked, this, [this] { AlertsStyleEmailCheckBoxClick(); });
    connect(AlertsStyleAudioCheckBox, &QCheckBox::clicked, this, [this] { AlertsStyleAudioCheckBoxClick(); });
    connect(AlertsStyleAudioPlayButton, &QToolButton::clicked, this, [this] { AlertsStyleAudioPlayButtonClick(); });
    connect(AlertsStyleAudioStopButton, &QToolButton::clicked, this, [this] { AlertsStyleAudioStopButtonClick(); });
    connect(PerformanceBandwidthCheckBox, &QCheckBox::clicked, this,
            [this] { PerformanceBandwidthCheckBoxClick(); });
    connect(EmailSMTPAuthCheckBox, &QCheckBox::clicked, this, [this] { EmailSMTPAuthCheckBoxClick(); });
    connect(EmailTestButton, &QPushButton::clicked, this, [this] { EmailTestButtonClick(); });

    platform::help::SetHelpKeyword(this, "/files/initwizard.html");
    TranslateForms(this);
    resize(640, 460);
    showStep();
}

TSettingsInitWizardForm::~TSettingsInitWizardForm() = default;

// Makes the six pages in stack order. The variables p and l are reused: a call of page() points
// them at the new sheet, so what is made after it belongs to that sheet. The starting values given
// here are mostly replaced by Fill.
void TSettingsInitWizardForm::buildPages()
{
    QVBoxLayout* l = nullptr;
    QWidget* p = page(PageControl, "WelcomeTabSheet", "Welcome!", l);
    l->addWidget(label(p, "WelcomeLabel1",
                       "Welcome to Vellumkeep - the award-winning full-featured data backup and synchronization "
                       "software. Hope you will enjoy this tool and never miss your critical data ever!"));
    l->addWidget(label(p, "WelcomeLabel2",
                       "This wizard will help you initialize the software and configure some preferences:"));
    auto* steps = new QVBoxLayout;
    steps->setContentsMargins(12, 0, 0, 0);
    l->addLayout(steps);
    // One line per page, in the order the pages come.
    const char* lines[] = {
        "1. Choose how the program starts;",
        "2. Set the default performance settings: bandwidth throttle, backup thread priority, etc.;",
        "3. Set the default events alert style: audio notification, balloon, email, etc.;",
        "4. Provide email details for sending Backup alerts (Startup, Error, Summary, etc.), if you chose email;",
        "5. Choose what comes next: import Tasks from previous Vellumkeep versions and other backup software, "
        "or create your first Backup Task with the New Task Wizard.",
    };
    int n = 0;
    for (const char* text : lines)
        steps->addWidget(label(p, ("WelcomeStepLabel" + std::to_string(++n)).c_str(), text));
    l->addSpacing(6);
    l->addWidget(label(p, "WelcomeNoteLabel",
                       "Note: You can change any of these options later using the appropriate dialog boxes. Press F1 "
                       "for more information."));
    l->addSpacing(6);
    auto* maintenance = new QHBoxLayout;
    l->addLayout(maintenance);
    maintenance->addWidget(label(p, "WelcomeMaintenanceLabel",
                                 "Click here if you have already worked with Vellumkeep 3.x and want to import your "
                                 "settings from a saved copy instead of using this wizard."),
                           1);
    WelcomeRunMaintenanceButton = makeWizardButton(p, "WelcomeRunMaintenanceButton", "Settings Maintenance");
    maintenance->addWidget(WelcomeRunMaintenanceButton, 0, Qt::AlignTop);
    l->addStretch(1);
    l->addWidget(label(p, "WelcomeNextLabel", "Click Next to continue..."));

    p = page(PageControl, "LaunchTabSheet", "Choose how the program starts", l);
    l->addWidget(label(p, "LaunchQuestionLabel", "Do you want to run Vellumkeep automatically?"));
    LaunchYesRadioButton = named(new QRadioButton("Yes, run Vellumkeep at system startup", p), "LaunchYesRadioButton");
    // Both radio buttons have the same parent, so Qt lets only one be checked; checking No in Fill
    // is enough to clear this one.
    LaunchYesRadioButton->setChecked(true);
    l->addWidget(LaunchYesRadioButton);
    QLabel* yesNote = note(p, "LaunchYesNoteLabel",
                           "The program will be configured to run in the background; double-click the tray icon to "
                           "open the main program window. If you press Close (or click Task > Exit), the main window "
                           "will disappear but Vellumkeep will continue working.");
    yesNote->setIndent(20);
    l->addWidget(yesNote);
    // Asked as the page is made: the wizard is short-lived.
    if (!platform::ui::systemTrayAvailable()) {
        QLabel* noTrayNote = note(p, "LaunchNoTrayNoteLabel",
                                  "This desktop has no system tray: the main window will start minimized instead, "
                                  "and Close will ask whether to exit Vellumkeep.");
        noTrayNote->setIndent(20);
        l->addWidget(noTrayNote);
    }
    LaunchNoRadioButton = named(new QRadioButton("No, I'll run Vellumkeep manually when I want to do a backup", p),
                                "LaunchNoRadioButton");
    l->addWidget(LaunchNoRadioButton);
    QLabel* noNote = note(p, "LaunchNoNoteLabel",
                          "The program will work as a normal application; double-click the program icon to launch "
                          "Vellumkeep and open the main program window. If you press Close (or click Task > Exit), "
                          "Vellumkeep will exit.");
    noNote->setIndent(20);
    l->addWidget(noNote);
    l->addStretch(1);

    p = page(PageControl, "PerformanceTabSheet", "Performance settings", l);
    PerformanceOneThreadCheckBox =
        named(new QCheckBox("Allow only one running Task at a time", p), "PerformanceOneThreadCheckBox");
    l->addWidget(PerformanceOneThreadCheckBox);
    QLabel* oneNote = note(p, "PerformanceOneThreadNoteLabel",
                           "Running several Tasks at once increases the system load and may slow down other "
                           "applications.");
    oneNote->setIndent(20);
    l->addWidget(oneNote);
    l->addSpacing(8);
    l->addWidget(label(p, "PerformanceBandwidthLabel", "Default bandwidth throttle:", true));
    PerformanceBandwidthCheckBox =
        named(new QCheckBox("Limit maximum data transfer speed", p), "PerformanceBandwidthCheckBox");
    l->addWidget(PerformanceBandwidthCheckBox);
    auto* limit = new QHBoxLayout;
    limit->setContentsMargins(20, 0, 0, 0);
    l->addLayout(limit);
    limit->addWidget(label(p, "PerformanceBandwidthTransLabel", "Transfer no more than"));
    PerformanceBandwidthLimitValueEdit =
        NewSpinBox(p, "PerformanceBandwidthLimitValueEdit", "PerformanceBandwidthLimitValueUpDown");
    // With 1 as the lower bound a limit of 0 cannot be entered; the tick above is what switches
    // the limit off.
    PerformanceBandwidthLimitValueEdit->setRange(1, 32767);
    limit->addWidget(PerformanceBandwidthLimitValueEdit);
    PerformanceBandwidthLimitMeasureComboBox = named(new QComboBox(p), "PerformanceBandwidthLimitMeasureComboBox");
    // The row number is what Choices passes on, with 0 read as KBits and 1 as MBits, so the order
    // must match ApplySettingsInitChoices and Fill. MBits is preset and remains if the stored unit
    // is neither of the two.
    PerformanceBandwidthLimitMeasureComboBox->addItems({"KBits", "MBits"});
    PerformanceBandwidthLimitMeasureComboBox->setCurrentIndex(1);
    limit->addWidget(PerformanceBandwidthLimitMeasureComboBox);
    limit->addWidget(label(p, "PerformanceBandwidthPerSecLabel", "per second."));
    limit->addStretch(1);
    l->addSpacing(8);
    l->addWidget(label(p, "PerformancePriorityLabel", "Default background thread priority:", true));
    PerformanceThreadPriorityComboBox = named(new QComboBox(p), "PerformanceThreadPriorityComboBox");
    // Row numbers double as CpuPerformance values: Below Normal, row 2, is stored as 2. Adding or
    // moving a row changes the meaning of stored settings and the limit of 6 used in Fill and
    // ApplySettingsInitChoices.
    PerformanceThreadPriorityComboBox->addItems(
        {"Idle", "Low", "Below Normal (Recommended)", "Normal", "Above Normal", "High", "Realtime"});
    PerformanceThreadPriorityComboBox->setCurrentIndex(2);
    auto* priority = new QHBoxLayout;
    priority->setContentsMargins(20, 0, 0, 0);
    priority->addWidget(PerformanceThreadPriorityComboBox);
    priority->addStretch(1);
    l->addLayout(priority);
    QLabel* priorityNote = note(p, "PerformancePriorityNoteLabel",
                                "Note: Lower priority will make copying slower. Higher priority will make copying "
                                "faster, but you will notice some slowdown in other running applications.");
    priorityNote->setIndent(20);
    l->addWidget(priorityNote);
    l->addStretch(1);

    p = page(PageControl, "AlertsStyleTabSheet", "Set the default event alerting style", l);
    l->addWidget(label(p, "AlertsStyleTextLabel",
                       "Choose how Vellumkeep tells you about the Tasks' events (start, completion, warnings and "
                       "errors). You can set the alerts of each Task later."));
    l->addSpacing(6);
    AlertsStyleBalloonCheckBox =
        named(new QCheckBox("Show balloon messages in system tray", p), "AlertsStyleBalloonCheckBox");
    l->addWidget(AlertsStyleBalloonCheckBox);
    AlertsStyleAudioCheckBox = named(new QCheckBox("Play audio notifications", p), "AlertsStyleAudioCheckBox");
    l->addWidget(AlertsStyleAudioCheckBox);
    auto* theme = new QHBoxLayout;
    theme->setContentsMargins(20, 0, 0, 0);
    l->addLayout(theme);
    QLabel* themeLabel = label(p, "AlertsStyleAudioLabel", "Select audio theme:");
    themeLabel->setWordWrap(false);
    theme->addWidget(themeLabel);
    AlertsStyleAudioComboBox = named(new QComboBox(p), "AlertsStyleAudioComboBox");
    // One row per entry and in the same order, because the row is used directly as an index into
    // kSoundThemes when previewing and when applying.
    for (const TSoundTheme& t : kSoundThemes) AlertsStyleAudioComboBox->addItem(QString::fromUtf8(t.folder));
    AlertsStyleAudioComboBox->setCurrentIndex(0);
    themeLabel->setBuddy(AlertsStyleAudioComboBox);
    theme->addWidget(AlertsStyleAudioComboBox);
    auto soundButton = [&](const char* buttonName, const char* icon, const char* tip) {
        auto* button = named(new QToolButton(p), buttonName);
        button->setIcon(QIcon(QString::fromLatin1(icon)));
        button->setToolTip(QString::fromUtf8(tip));
        theme->addWidget(button);
        return button;
    };
    AlertsStyleAudioPlayButton = soundButton("AlertsStyleAudioPlayButton", ":/icons/alerts/ICON_SoundPlay", "Play");
    AlertsStyleAudioStopButton = soundButton("AlertsStyleAudioStopButton", ":/icons/alerts/ICON_SoundStop", "Stop");
    theme->addStretch(1);
    AlertsStyleEmailCheckBox = named(new QCheckBox("Send email notifications", p), "AlertsStyleEmailCheckBox");
    l->addWidget(AlertsStyleEmailCheckBox);
    QLabel* emailNote = note(p, "AlertsStyleEmailNoteLabel",
                             "Vellumkeep will send an email when a Task starts, finishes, needs a new disk, or meets "
                             "a warning or an error. The next page asks for the emailing details.");
    emailNote->setIndent(20);
    l->addWidget(emailNote);
    l->addStretch(1);

    p = page(PageControl, "EmailTabSheet", "Provide emailing details", l);
    l->addWidget(label(p, "EmailTextLabel", "To use email alerts, please provide emailing details as below:"));
    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(3);
    grid->setColumnStretch(1, 1);
    l->addLayout(grid);
    // Puts a label in column 0 and its edit box in column 1 of the given grid row. Rows are
    // numbered by hand: a grey example takes the row below its box, as 0 and 1 for the server, and
    // row 6 is an empty gap. A new box means renumbering the rows after it.
    auto addBox = [&](int row, const char* labelName, const char* caption, const char* editName) {
        auto* box = named(new QLineEdit(p), editName);
        QLabel* made = label(p, labelName, caption);
        made->setBuddy(box);
        grid->addWidget(made, row, 0);
        grid->addWidget(box, row, 1);
        return box;
    };
    EmailSMTPServerEdit = addBox(0, "EmailSMTPServerLabel", "SMTP Server:", "EmailSMTPServerEdit");
    grid->addWidget(note(p, "EmailSMTPServerNoteLabel", "e.g. smtp.example.org"), 1, 1);
    EmailSMTPPortEdit = NewSpinBox(p, "EmailSMTPPortEdit", "EmailSMTPPortUpDown");
    SetPortRange(EmailSMTPPortEdit, 1);
    EmailSMTPPortEdit->setValue(25);
    auto* port = new QHBoxLayout;
    port->addWidget(EmailSMTPPortEdit);
    port->addWidget(note(p, "EmailSMTPPortNoteLabel", "Default is 25"));
    port->addStretch(1);
    QLabel* portLabel = label(p, "EmailSMTPPortLabel", "Port:");
    portLabel->setBuddy(EmailSMTPPortEdit);
    grid->addWidget(portLabel, 2, 0);
    grid->addLayout(port, 2, 1);
    EmailSMTPAuthCheckBox =
        named(new QCheckBox("Perform SMTP Authentication (RFC 2554)", p), "EmailSMTPAuthCheckBox");
    grid->addWidget(EmailSMTPAuthCheckBox, 3, 0, 1, 2);
    EmailSMTPAuthUserEdit = addBox(4, "EmailSMTPAuthUserLabel", "User name:", "EmailSMTPAuthUserEdit");
    EmailSMTPAuthPasswordEdit = addBox(5, "EmailSMTPAuthPasswordLabel", "Password:", "EmailSMTPAuthPasswordEdit");
    MaskPasswordBox(EmailSMTPAuthPasswordEdit);
    grid->setRowMinimumHeight(6, 6);
    EmailToEdit = addBox(7, "EmailToLabel", "To:", "EmailToEdit");
    grid->addWidget(note(p, "EmailToNoteLabel", "e.g. Alice Walker <alice@example.org>"), 8, 1);
    EmailFromEdit = addBox(9, "EmailFromLabel", "From:", "EmailFromEdit");
    grid->addWidget(note(p, "EmailFromNoteLabel", "e.g. Backup Server <backup@example.org>"), 10, 1);
    EmailSubjectEdit = addBox(11, "EmailSubjectLabel", "Subject:", "EmailSubjectEdit");
    EmailTestButton = makeWizardButton(p, "EmailTestButton", "Send Test &Email");
    auto* test = new QHBoxLayout;
    test->addWidget(EmailTestButton);
    test->addStretch(1);
    grid->addLayout(test, 12, 1);
    l->addStretch(1);

    p = page(PageControl, "FinishTabSheet", "Basic initialization finished", l);
    l->addWidget(label(p, "FinishTextLabel",
                       "Congratulations! You have finished the most basic Vellumkeep initialization procedure and now "
                       "you can move on to creating your first Backup Task or importing Tasks from other data backup "
                       "software."));
    l->addSpacing(8);
    l->addWidget(label(p, "FinishSelectLabel", "Please select what you want to do next:"));
    FinishImportCheckBox = named(
        new QCheckBox("Import Tasks from previous Vellumkeep versions and other backup software", p),
        "FinishImportCheckBox");
    FinishCreateCheckBox = named(new QCheckBox("Create a new Backup Task", p), "FinishCreateCheckBox");
    // The two ticks are independent, not a choice of one: both, one or neither can be reported to
    // the caller.
    FinishCreateCheckBox->setChecked(true);
    l->addWidget(FinishImportCheckBox);
    l->addWidget(FinishCreateCheckBox);
    l->addStretch(1);
}

// Maps a step to a page number of the stack, or -1 where the route has none. Step 1 reads entry 0;
// step 0 and steps behind the table give -1 without touching it. Callers ask for step_ + 1 to
// learn whether another page follows, so a route shorter than the table has to be filled up with
// -1.
int TSettingsInitWizardForm::PageAtStep(int step) const
{
    if (step < 1 || step > static_cast<int>(kInitWizardRoutes[0].size())) return -1;
    return kInitWizardRoutes[static_cast<std::size_t>(route_)][static_cast<std::size_t>(step - 1)];
}

void TSettingsInitWizardForm::showStep()
{
    const int shown = PageAtStep(step_);
    // -1 leaves the current page in view. CheckState follows in either case, since Back, Next and
    // Close depend on the step.
    if (shown >= 0) PageControl->setCurrentIndex(shown);
    CheckState();
}

// Shows the stored settings in the controls. The wizard has one set of alert ticks while the
// settings keep alerts by run mode and event, so a few scheduled flags stand for the rest;
// finishing then writes the answer to both modes.
void TSettingsInitWizardForm::Fill()
{
    const TGlobalSettings& s = GlobalSettings();
    // While FirstStart is set the answer stays at Yes although no entry exists; afterwards a
    // missing entry means No.
    if (!IsAutoStartSet() && !s.FirstStart) LaunchNoRadioButton->setChecked(true);

    PerformanceOneThreadCheckBox->setChecked(s.DisallowSimultaneousBackup);
    // A stored value above 6 has no row, so the box is left empty; if it stays so, finishing
    // stores 0.
    PerformanceThreadPriorityComboBox->setCurrentIndex(s.CpuPerformance <= 6 ? s.CpuPerformance : -1);
    PerformanceBandwidthCheckBox->setChecked(s.BandwidthUse);
    SetSpinValue(PerformanceBandwidthLimitValueEdit, s.BandwidthValue);
    if (s.BandwidthMeasure == "KBits") PerformanceBandwidthLimitMeasureComboBox->setCurrentIndex(0);
    if (s.BandwidthMeasure == "MBits") PerformanceBandwidthLimitMeasureComboBox->setCurrentIndex(1);

    AlertsStyleBalloonCheckBox->setChecked(s.EventsScheduledStartBalloon);
    // Needs both the start and the finish sound. Stored sound files are not matched to a theme, so
    // the theme list stays on its first row.
    AlertsStyleAudioCheckBox->setChecked(s.EventsScheduledStartSound && s.EventsScheduledFinishSound);
    AlertsStyleEmailCheckBox->setChecked(s.EventsScheduledFinishEmailUse);

    EmailSMTPServerEdit->setText(QString::fromStdString(s.EmailSmtpServer));
    SetSpinValue(EmailSMTPPortEdit, s.EmailSmtpServerPort);
    EmailSMTPAuthCheckBox->setChecked(s.EmailSmtpServerAuthUse);
    EmailSMTPAuthUserEdit->setText(QString::fromStdString(s.EmailSmtpServerAuthUser));
    EmailSMTPAuthPasswordEdit->setText(QString::fromStdString(s.EmailSmtpServerAuthPassword));
    EmailToEdit->setText(QString::fromStdString(s.EmailTo));
    EmailFromEdit->setText(QString::fromStdString(s.EmailFrom));
    EmailSubjectEdit->setText(QString::fromStdString(s.EmailSubject));
    // Picks the route and greys the dependent controls for the ticks just set; without it they
    // would show the state from before filling.
    CheckState();
}

// Reads the controls as they stand, greyed or not, and changes nothing; ApplySettingsInitChoices
// decides what counts. The e-mail test uses it too, while the dialog is still open.
TInitWizardChoices TSettingsInitWizardForm::Choices() const
{
    TInitWizardChoices c;
    c.launchAtStartup = !LaunchNoRadioButton->isChecked();
    c.oneTaskAtATime = PerformanceOneThreadCheckBox->isChecked();
    c.priorityRow = PerformanceThreadPriorityComboBox->currentIndex();
    c.bandwidthUse = PerformanceBandwidthCheckBox->isChecked();
    c.bandwidthValue = PerformanceBandwidthLimitValueEdit->value();
    c.bandwidthMeasureRow = PerformanceBandwidthLimitMeasureComboBox->currentIndex();
    c.balloons = AlertsStyleBalloonCheckBox->isChecked();
    c.audio = AlertsStyleAudioCheckBox->isChecked();
    c.themeRow = AlertsStyleAudioComboBox->currentIndex();
    c.email = AlertsStyleEmailCheckBox->isChecked();
    // Filled by position: server, port, authentication, user, password, to, from, subject. Several
    // neighbours are strings, so a swap would compile and mix up the values.
    c.emailBoxes = {EmailSMTPServerEdit->text().toStdString(),  EmailSMTPPortEdit->value(),
                    EmailSMTPAuthCheckBox->isChecked(),          EmailSMTPAuthUserEdit->text().toStdString(),
                    EmailSMTPAuthPasswordEdit->text().toStdString(), EmailToEdit->text().toStdString(),
                    EmailFromEdit->text().toStdString(),         EmailSubjectEdit->text().toStdString()};
    return c;
}

// ---- Navigation and rules ----

void TSettingsInitWizardForm::CheckState()
{
    BottomBackButton->setEnabled(step_ >= 2);
    // On the last page no step follows, so Next and Close both go off and Back and Finish are the
    // buttons left for moving on. keyPressEvent relies on Close being off to ignore Esc there.
    const bool more = PageAtStep(step_ + 1) != -1;
    BottomNextButton->setEnabled(more);
    BottomCloseButton->setEnabled(more);
    AlertsStyleEmailCheckBoxClick();
    EmailSMTPAuthCheckBoxClick();
    PerformanceBandwidthCheckBoxClick();
    AlertsStyleAudioCheckBoxClick();
}

void TSettingsInitWizardForm::BottomNextButtonClick()
{
    // The step is tested again after moving, because the buttons depend on what follows the new
    // page. On the step before the last, the first test succeeds, step_ grows, and the second
    // finds -1: Next gives way to Finish.
    if (PageAtStep(step_ + 1) != -1) ++step_;
    const bool more = PageAtStep(step_ + 1) != -1;
    BottomNextButton->setVisible(more);
    BottomFinishButton->setVisible(!more);
    showStep();
}

void TSettingsInitWizardForm::BottomBackButtonClick()
{
    // After a step back there is a page ahead again, so Next can return without a test. Step 1 is
    // the lower limit.
    BottomNextButton->show();
    BottomFinishButton->hide();
    if (step_ > 1) --step_;
    showStep();
}

void TSettingsInitWizardForm::BottomFinishButtonClick()
{
    // Shows the error, steps back once and puts the cursor in the box. This counts on the e-mail
    // page being directly before the last one on the e-mail route; setFocus comes after the step
    // so that the box's page is in front by then.
    auto refuse = [this](const char* text, QLineEdit* box) {
        platform::ui::showMessage("Error", text, platform::ui::MessageIcon::Error);
        BottomBackButtonClick();
        box->setFocus();
    };
    // Both details matter only for e-mail alerts.
    if (AlertsStyleEmailCheckBox->isChecked()) {
        if (isBlank(EmailSMTPServerEdit->text()))
            return refuse("The SMTP server address should not be empty.", EmailSMTPServerEdit);
        if (isBlank(EmailToEdit->text())) return refuse("The email \"To\" field should not be empty.", EmailToEdit);
    }
    done(kInitWizardFinished);
}

void TSettingsInitWizardForm::BottomHelpButtonClick()
{
    platform::help::PostHelpKey(this);
}

void TSettingsInitWizardForm::AlertsStyleEmailCheckBoxClick()
{
    // Route 0 is taken with e-mail, 1 without. PageAtStep reads it on the next press of Next, so
    // changing the tick alters the pages still to come and not the one shown.
    route_ = AlertsStyleEmailCheckBox->isChecked() ? 0 : 1;
}

void TSettingsInitWizardForm::AlertsStyleAudioCheckBoxClick()
{
    const bool on = AlertsStyleAudioCheckBox->isChecked();
    // The label is looked up by its object name, so the name given in buildPages must stay the
    // same as here.
    findChild<QLabel*>("AlertsStyleAudioLabel")->setEnabled(on);
    enablePainted(AlertsStyleAudioComboBox, on);
    AlertsStyleAudioPlayButton->setEnabled(on);
    AlertsStyleAudioStopButton->setEnabled(on);
}

void TSettingsInitWizardForm::PerformanceBandwidthCheckBoxClick()
{
    // Greying leaves the number and unit in place; Choices still reads them, and they are stored
    // even with the limit off.
    const bool on = PerformanceBandwidthCheckBox->isChecked();
    for (const char* name : {"PerformanceBandwidthTransLabel", "PerformanceBandwidthPerSecLabel"})
        findChild<QLabel*>(name)->setEnabled(on);
    enablePainted(PerformanceBandwidthLimitValueEdit, on);
    enablePainted(PerformanceBandwidthLimitMeasureComboBox, on);
}

void TSettingsInitWizardForm::EmailSMTPAuthCheckBoxClick()
{
    // User name and password are kept while greyed, so ticking the box again brings them back;
    // with e-mail on they are stored whatever this tick says.
    const bool on = EmailSMTPAuthCheckBox->isChecked();
    for (const char* name : {"EmailSMTPAuthUserLabel", "EmailSMTPAuthPasswordLabel"})
        findChild<QLabel*>(name)->setEnabled(on);
    enablePainted(EmailSMTPAuthUserEdit, on);
    enablePainted(EmailSMTPAuthPasswordEdit, on);
}

void TSettingsInitWizardForm::AlertsStyleAudioPlayButtonClick()
{
    const int row = AlertsStyleAudioComboBox->currentIndex();
    // A preview_ that is set means Play has not returned yet. A second click arriving in that time
    // is dropped, because replacing preview_ would destroy the object in use.
    if (row < 0 || row >= static_cast<int>(kSoundThemes.size()) || preview_) return;
    preview_ = std::make_unique<TSoundThemePreviewForm>(this);
    preview_->WaitMs = PreviewWaitMs;
    preview_->Play(kSoundThemes[static_cast<std::size_t>(row)]);
    // Play has returned by now, so the object can go; an empty preview_ also tells stopPreview and
    // done() that no preview is running.
    preview_.reset();
}

void TSettingsInitWizardForm::AlertsStyleAudioStopButtonClick()
{
    stopPreview();
}

void TSettingsInitWizardForm::stopPreview()
{
    // Only asks the preview to stop and leaves preview_ set: Play is still on the call stack, and
    // its caller resets the pointer. With no preview, StopSound is called directly.
    if (preview_)
        preview_->Stop();
    else
        StopSound();
}

void TSettingsInitWizardForm::EmailTestButtonClick()
{
    // Sends with what the boxes hold now, stored or not, and without the blank checks made on
    // Finish. The values go by position and in another order than in TTaskPropEmailBoxes: to,
    // from, subject, password, user, authentication, server, port.
    const TInitWizardChoices c = Choices();
    const TTaskPropEmailBoxes& e = c.emailBoxes;
    SendTestEmail({e.to, e.from, e.subject, e.password, e.user, e.authUse, e.server, e.port}, this);
}

// ---- Closing ----

void TSettingsInitWizardForm::done(int result)
{
    // A preview under way ends after its current sound.
    if (preview_) preview_->Stop();
    QDialog::done(result);
}

void TSettingsInitWizardForm::closeEvent(QCloseEvent* event)
{
    // The close box always closes, even on the last page.
    event->accept();
    // The base class would call reject() here; going through done() gives the close box the same
    // result as the Close button.
    done(kInitWizardClosed);
}

void TSettingsInitWizardForm::keyPressEvent(QKeyEvent* event)
{
    // Esc is "&Close", and only while that is enabled.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // With Close greyed on the last page the key is swallowed: the return keeps it from
        // QDialog, which would answer Esc with reject().
        if (BottomCloseButton->isEnabled()) done(kInitWizardClosed);
        return;
    }
    QDialog::keyPressEvent(event);
}

// Runs the wizard and returns how it ended. The two flags are written only after Finish, so the
// caller must give them a value beforehand; with another result the settings are not applied or
// published either.
int RunSettingsInitWizard(bool& importWanted, bool& newTaskWanted, QWidget* parent)
{
    TSettingsInitWizardForm wizard(parent);
    wizard.Fill();
    const int result = wizard.exec();
    if (result != kInitWizardFinished) return result;
    ApplySettingsInitChoices(wizard.Choices(), GlobalSettings());
    PublishSettings();
    importWanted = wizard.FinishImportCheckBox->isChecked();
    newTaskWanted = wizard.FinishCreateCheckBox->isChecked();
    return result;
}

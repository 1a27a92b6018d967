/*
 * Builds the startup, performance, log display and language pages of the preferences dialog. Each
 * page creates its widgets in the constructor; Fill then shows a TGlobalSettings in them and
 * CopyBack writes the widgets back into one. On the first three pages CheckState greys or redraws
 * what depends on a check box or radio button, and the checkState callback is wired to clicks,
 * which Fill does not cause. Two things go round this path: the run-at-startup box is read from
 * the system and handed out by its own getter, and the language page loads or frees the language
 * file during CopyBack. Fill has to come before CopyBack, above all on the language page, which
 * compares against the row Fill recorded.
 */
#include "backup/ui/tools/PrefsPages.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "backup/model/Settings.h"
#include "backup/model/Utils.h"
#include "backup/model/language.h"
#include "backup/model/widgets/LogColors.h"
#include "backup/ui/taskprop/HotKeyEdit.h"
#include "backup/ui/taskprop/TaskPropPage.h"
#include "backup/ui/tools/ColorButton.h"
#include "backup/ui/tools/SettingsForm.h"
#include "platform/core/DateTime.h"
#include "platform/core/LocaleText.h"
#include "platform/core/TextEncoding.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/widgets/ColumnWidth.h"
#include "platform/ui/widgets/QtWindowHandle.h"
#include "platform/core/QtText.h"

namespace {

// Forwards the widget's own arguments to its constructor and gives it an objectName. The parent is
// also the Qt owner, so the returned pointer must not be deleted by the page.
template <class W, class... Args>
W* make(QWidget* parent, const char* name, Args&&... args)
{
    // The parent is passed last because that is where Qt's widget constructors take it; a type
    // used here needs a constructor of that shape.
    auto* widget = new W(std::forward<Args>(args)..., parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A label for longer text: word wrap lets it break to the page's width instead of forcing the page
// as wide as the sentence.
QLabel* makeNote(QWidget* parent, const char* name, const char* text)
{
    auto* label = make<QLabel>(parent, name, QString::fromUtf8(text));
    label->setWordWrap(true);
    return label;
}

// Changes the background along with the enabled state, so that a disabled box also looks like part
// of the page. Calls go through here rather than to setEnabled alone to keep the two in step.
void enableEdit(QWidget* edit, bool enabled)
{
    edit->setEnabled(enabled);
    PaintControl(edit, enabled ? TControlPaint::Window : TControlPaint::ButtonFace);
}

}  // namespace

// ---- Startup and Shutdown ----

TPrefsStartupPage::TPrefsStartupPage(QWidget* parent, const std::function<void()>& checkState) : QWidget(parent)
{
    setObjectName("StartupTabSheet");
    platform::help::SetHelpKeyword(this, "/files/preferences.startup.html");
    auto* layout = new QVBoxLayout(this);
    runAtStartup_ = make<QCheckBox>(this, "StartupCheckBoxRunAtSystemStartup", QStringLiteral("Run at system &startup"));
    runMinimized_ = make<QCheckBox>(this, "StartupRunMinimizedCheckBox", QStringLiteral("Run &minimized"));
    hideTrayIcon_ = make<QCheckBox>(this, "StartupHideTrayIconCheckBox", QStringLiteral("&Hide icon from system tray"));
    showSplash_ = make<QCheckBox>(this, "StartupShowSplashCheckBox", QStringLiteral("Show splash scr&een at startup"));
    shutDownAtClose_ = make<QCheckBox>(this, "StartupShutDownAtCloseCheckBox",
                                       QStringLiteral("Sh&ut down when main window is closed"));
    confirmShutDown_ = make<QCheckBox>(this, "StartupConfirmShutDownCheckBox",
                                       QStringLiteral("Show shutdown confirmation dialog"));
    for (QCheckBox* box : {runAtStartup_, runMinimized_, hideTrayIcon_, showSplash_, shutDownAtClose_, confirmShutDown_})
        layout->addWidget(box);

    hotKeyUse_ = make<QCheckBox>(this, "StartupShowWindowHotkeyUseCheckBox",
                                 QStringLiteral("Show main window on Hot Key:"));
    hotKey_ = make<THotKeyEdit>(this, "StartupShowWindowHotkey");
    hotKeyReset_ = make<QPushButton>(this, "StartupHotkeyResetButton", QStringLiteral("Reset to 'None'"));
    auto* hotKeyRow = new QHBoxLayout;
    hotKeyRow->addWidget(hotKeyUse_);
    hotKeyRow->addWidget(hotKey_, 1);
    hotKeyRow->addWidget(hotKeyReset_);
    layout->addLayout(hotKeyRow);
    hotKeyRefused_ = make<QLabel>(this, "StartupHotkeyValidLabel", QString());
    layout->addWidget(hotKeyRefused_);
    // A refusal message belongs to the last key tried, so the next accepted change removes it.
    hotKey_->OnChange = [this] { hotKeyRefused_->clear(); };
    hotKey_->OnRefused = [this] { hotKeyRefused_->setText(QString::fromStdString(HotKeyRefusedText())); };
    layout->addSpacing(12);
    layout->addWidget(makeNote(this, "StartupNoteLabel",
                               "If the Vellumkeep icon is hidden, the program will run in the background, but you "
                               "will not see the icon. If you want to see the main screen while it is running in the "
                               "background, simply start Vellumkeep again: the running program then shows its window."));
    layout->addStretch(1);

    // The clicked signal comes from the user and not from setChecked, so Fill does not run
    // checkState; whoever fills the page must call CheckState afterwards to get the greying right.
    connect(hotKeyUse_, &QCheckBox::clicked, this, checkState);
    connect(hotKeyReset_, &QPushButton::clicked, this, [this] { StartupHotkeyResetButtonClick(); });
}

// The run-at-startup box shows what IsAutoStartSet reports and not a field of the settings, so it
// follows the system even when that was changed elsewhere.
void TPrefsStartupPage::Fill(const TGlobalSettings& s)
{
    runAtStartup_->setChecked(IsAutoStartSet());
    runMinimized_->setChecked(s.StartupRunMinimized);
    hideTrayIcon_->setChecked(s.StartupHideTrayIcon);
    showSplash_->setChecked(s.StartupShowSplash);
    shutDownAtClose_->setChecked(s.StartupShutDownAtClose);
    confirmShutDown_->setChecked(s.StartupConfirmShutdown);
    hotKeyUse_->setChecked(s.StartupHotKeyUse);
    hotKey_->SetHotKey(s.StartupHotKey);
}

// Leaves out the run-at-startup box, which has no field here; the caller asks RunAtSystemStartup
// for it. The hot key is stored even when its check box is off, so the chosen key is still there
// when the box is ticked again.
void TPrefsStartupPage::CopyBack(TGlobalSettings& s) const
{
    s.StartupRunMinimized = runMinimized_->isChecked();
    s.StartupHideTrayIcon = hideTrayIcon_->isChecked();
    s.StartupShowSplash = showSplash_->isChecked();
    s.StartupShutDownAtClose = shutDownAtClose_->isChecked();
    s.StartupConfirmShutdown = confirmShutDown_->isChecked();
    s.StartupHotKeyUse = hotKeyUse_->isChecked();
    s.StartupHotKey = hotKey_->HotKey();
}

bool TPrefsStartupPage::RunAtSystemStartup() const
{
    return runAtStartup_->isChecked();
}

// Only greys the controls; the hot key itself is kept while its use is switched off.
void TPrefsStartupPage::CheckState()
{
    const bool use = hotKeyUse_->isChecked();
    enableEdit(hotKey_, use);
    hotKeyReset_->setEnabled(use);
}

void TPrefsStartupPage::StartupHotkeyResetButtonClick()
{
    // Zero stands for no hot key, the 'None' of the button's caption.
    hotKey_->SetHotKey(0);
    // Cleared here directly, so that an old refusal message goes away whether or not SetHotKey
    // reports a change.
    hotKeyRefused_->clear();
}

// ---- Global Performance ----

TPrefsPerformancePage::TPrefsPerformancePage(QWidget* parent, const std::function<void()>& checkState,
                                             const std::function<void()>& cpuLink)
    : QWidget(parent), cpuLink_(cpuLink)
{
    setObjectName("PerformanceTabSheet");
    auto* layout = new QVBoxLayout(this);

    auto* simultaneous = make<QGroupBox>(this, "PerformanceSimultaneousGroupBox", QStringLiteral("Simultaneous backup"));
    auto* simultaneousLayout = new QVBoxLayout(simultaneous);
    simultaneousEnable_ = make<QRadioButton>(simultaneous, "PerformanceSimultaneousEnableRadioButton",
                                             QStringLiteral("Enable - several Tasks can run simultaneously"));
    simultaneousDisable_ = make<QRadioButton>(simultaneous, "PerformanceSimultaneousDisableRadioButton",
                                              QStringLiteral("Disable - only one Task can run at a time"));
    simultaneousLayout->addWidget(simultaneousEnable_);
    simultaneousLayout->addWidget(simultaneousDisable_);
    simultaneousLayout->addWidget(makeNote(simultaneous, "PerformanceSimultaneousNoteLabel",
                                           "Note: multitasking increases system load and may reduce productivity in "
                                           "other applications."));
    layout->addWidget(simultaneous);

    idle_ = make<QCheckBox>(this, "PerformanceIdleCheckBox", QStringLiteral("Delay scheduled Tasks when the system starts "));
    layout->addWidget(idle_);
    auto* idleRow = new QHBoxLayout;
    idlePauseLabel_ = make<QLabel>(this, "PerformanceIdlePauseLabel", QStringLiteral("Pause for"));
    idlePause_ = make<QSpinBox>(this, "PerformanceIdlePauseEdit");
    idlePause_->setProperty(kUpDownNameProperty, QStringLiteral("PerformanceIdlePauseUpDown"));
    // The spin box holds its value within this range, so CopyBack can store a pause from 0 to
    // 32767 minutes and no negative one.
    idlePause_->setRange(0, 32767);
    idleMinutesLabel_ = make<QLabel>(this, "PerformanceIdleMinutesLabel", QStringLiteral("minute(s)"));
    idleRow->addSpacing(20);
    idleRow->addWidget(idlePauseLabel_);
    idleRow->addWidget(idlePause_);
    idleRow->addWidget(idleMinutesLabel_);
    idleRow->addStretch(1);
    layout->addLayout(idleRow);

    auto* temp = make<QGroupBox>(this, "PerformanceTempDirGroupBox", QStringLiteral("Temporary folder"));
    auto* tempLayout = new QGridLayout(temp);
    // Radio buttons exclude each other among the children of one parent. Making this pair children
    // of its own group box keeps it apart from the simultaneous pair; with the page as parent,
    // choosing a folder option would uncheck the backup option.
    tempDirDefault_ = make<QRadioButton>(temp, "PerformanceTempDirDefaultRadioButton",
                                         QStringLiteral("System default temporary folder"));
    tempDirCustom_ = make<QRadioButton>(temp, "PerformanceTempDirCustomRadioButton",
                                        QStringLiteral("Custom temporary folder:"));
    tempDirEdit_ = make<QLineEdit>(temp, "PerformanceTempDirCustomEdit");
    tempDirButton_ = make<QPushButton>(temp, "PerformanceTempDirCustomButton", QStringLiteral("Browse..."));
    tempLayout->addWidget(tempDirDefault_, 0, 0, 1, 2);
    tempLayout->addWidget(tempDirCustom_, 1, 0, 1, 2);
    tempLayout->addWidget(tempDirEdit_, 2, 0);
    tempLayout->addWidget(tempDirButton_, 2, 1);
    layout->addWidget(temp);

    cpuLinkLabel_ = make<QLabel>(this, "PerformanceCpuLinkLabel",
                                 QStringLiteral("Click here to change the default Task CPU Performance, this will also "
                                                "influence the performance of Vellumkeep."));
    cpuLinkLabel_->setWordWrap(true);
    cpuLinkLabel_->setCursor(Qt::PointingHandCursor);
    cpuLinkLabel_->setMouseTracking(true);
    cpuLinkLabel_->setForegroundRole(QPalette::Link);
    // QLabel has no clicked signal for plain text, so the page watches the label's events and
    // eventFilter turns them into the click, underline and leave handlers. Mouse tracking above
    // lets moves arrive with no button held down.
    cpuLinkLabel_->installEventFilter(this);
    layout->addWidget(cpuLinkLabel_);
    layout->addStretch(1);

    // The list type is spelled out because a check box and radio buttons have no common type to
    // deduce. The simultaneous pair is not connected, since CheckState does not depend on it.
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{idle_, tempDirDefault_, tempDirCustom_})
        connect(button, &QAbstractButton::clicked, this, checkState);
    connect(tempDirButton_, &QPushButton::clicked, this, [this] { PerformanceTempDirCustomButtonClick(); });
}

// Checks just one button of each radio pair and lets Qt uncheck the other. Calling
// setChecked(false) on the unwanted one would not do, as an exclusive button that is checked
// cannot be unchecked that way.
void TPrefsPerformancePage::Fill(const TGlobalSettings& s)
{
    (s.DisallowSimultaneousBackup ? simultaneousDisable_ : simultaneousEnable_)->setChecked(true);
    idle_->setChecked(s.SchedulePauseUse);
    SetSpinValue(idlePause_, s.SchedulePauseMin);
    (s.TempDirDefault ? tempDirDefault_ : tempDirCustom_)->setChecked(true);
    tempDirEdit_->setText(platform::toQString(s.TempDirCustom));
}

// One button of each pair is enough to tell the choice. The pause length and the custom folder are
// stored even while their options are off, so switching an option off and on again does not lose
// them.
void TPrefsPerformancePage::CopyBack(TGlobalSettings& s) const
{
    s.DisallowSimultaneousBackup = simultaneousDisable_->isChecked();
    s.SchedulePauseUse = idle_->isChecked();
    s.SchedulePauseMin = idlePause_->value();
    s.TempDirDefault = tempDirDefault_->isChecked();
    s.TempDirCustom = tempDirEdit_->text().toStdString();
}

// Greys the pause controls by the delay box and the folder controls by the custom radio button. It
// changes no values, so it can be called at any time after construction.
void TPrefsPerformancePage::CheckState()
{
    const bool pause = idle_->isChecked();
    idlePauseLabel_->setEnabled(pause);
    enableEdit(idlePause_, pause);
    idleMinutesLabel_->setEnabled(pause);
    const bool custom = tempDirCustom_->isChecked();
    enableEdit(tempDirEdit_, custom);
    tempDirButton_->setEnabled(custom);
}

void TPrefsPerformancePage::PerformanceTempDirCustomButtonClick()
{
    platform::ui::ChooserRequest request;
    request.kind = platform::ui::ChooserKind::Folder;
    request.title = "Browse for folder";
    request.newFolderButton = true;
    request.owner = platform::ui::windowHandle(window());
    request.startPath = tempDirEdit_->text().toStdString();
    // Ends the start path with a slash, so "/home/me" becomes "/home/me/" and a path that has one
    // is left alone. An empty path stays empty; adding a slash to it would send the chooser to the
    // root folder.
    if (!request.startPath.empty() && request.startPath.back() != '/') request.startPath += '/';
    const std::vector<std::string> chosen = platform::ui::currentFileChooser()->choose(request);
    // An empty result means no folder was picked, and the edit box then keeps its text. Otherwise
    // only the first entry is used.
    if (!chosen.empty()) tempDirEdit_->setText(platform::toQString(chosen.front()));
}

void TPrefsPerformancePage::PerformanceCpuLinkLabelClick()
{
    // Calling an empty std::function throws, so a page made without a link handler has to ignore
    // the click.
    if (cpuLink_) cpuLink_();
}

// Changes a copy of the label's font and sets it back, so family and size stay as they are. It
// runs on each move over the label, and repeating it makes no difference.
void TPrefsPerformancePage::PerformanceCpuLinkLabelMouseMove()
{
    QFont font = cpuLinkLabel_->font();
    font.setUnderline(true);
    cpuLinkLabel_->setFont(font);
}

void TPrefsPerformancePage::PerformanceCpuLinkLabelMouseLeave()
{
    QFont font = cpuLinkLabel_->font();
    font.setUnderline(false);
    cpuLinkLabel_->setFont(font);
}

// Turns mouse events on the link label into handler calls. It only listens: the event is passed on
// to the base class and its result returned, so the label still gets its normal handling.
bool TPrefsPerformancePage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == cpuLinkLabel_) {
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::MouseMove: PerformanceCpuLinkLabelMouseMove(); break;
        case QEvent::Leave: PerformanceCpuLinkLabelMouseLeave(); break;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) PerformanceCpuLinkLabelClick();
            break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Log Display ----

namespace {

// Ties one log colour kind to its caption, its two button names and the two settings fields behind
// them. The pointers to members let Fill and CopyBack run over the kinds in a loop. The name in
// bgButton must end in the seven letters "ColorBG", because the label's name is cut from it.
struct TLogColorRow {
    const char* caption;
    const char* bgButton;
    const char* fgButton;
    std::uint32_t TGlobalSettings::*bg;
    std::uint32_t TGlobalSettings::*fg;
};

// In the order of TLogColorKind.
constexpr std::array<TLogColorRow, TPrefsLogDisplayPage::kColorKinds> kLogColorRows{{
    {"General messages (backup start, finish, summary...)", "LogDisplaySummaryColorBG", "LogDisplaySummaryColorFG",
     &TGlobalSettings::LogSummaryColorBg, &TGlobalSettings::LogSummaryColorFg},
    {"Messages about normally processed files", "LogDisplayFilesColorBG", "LogDisplayFilesColorFG",
     &TGlobalSettings::LogFilesColorBg, &TGlobalSettings::LogFilesColorFg},
    {"Messages about skipped files", "LogDisplaySkippingColorBG", "LogDisplaySkippingColorFG",
     &TGlobalSettings::LogSkippingColorBg, &TGlobalSettings::LogSkippingColorFg},
    {"Warning messages", "LogDisplayWarningsColorBG", "LogDisplayWarningsColorFG",
     &TGlobalSettings::LogWarningsColorBg, &TGlobalSettings::LogWarningsColorFg},
    {"Error messages", "LogDisplayErrorsColorBG", "LogDisplayErrorsColorFG", &TGlobalSettings::LogErrorsColorBg,
     &TGlobalSettings::LogErrorsColorFg},
    {"FTP sent commands", "LogDisplayFtpSendColorBG", "LogDisplayFtpSendColorFG", &TGlobalSettings::LogFtpSendColorBg,
     &TGlobalSettings::LogFtpSendColorFg},
    {"FTP received responses", "LogDisplayFtpRecvColorBG", "LogDisplayFtpRecvColorFG",
     &TGlobalSettings::LogFtpRecvColorBg, &TGlobalSettings::LogFtpRecvColorFg},
    {"External programs console output", "LogDisplayConsoleColorBG", "LogDisplayConsoleColorFG",
     &TGlobalSettings::LogConsoleColorBg, &TGlobalSettings::LogConsoleColorFg},
}};

// One line of the sample log; kind selects the colour pair it is drawn in.
struct TSampleRow {
    const char* event;
    TLogColorKind kind;
};

// Holds at least one line for each row of kLogColorRows, so that a change to any colour button can
// be seen in the sample. The array size is written out and must be raised together with the rows.
constexpr std::array<TSampleRow, 10> kSampleRows{{
    {"Task Started.", TLogColorKind::General},
    {"Skipping unchanged \"/home/me/Work/FAQ.doc\".", TLogColorKind::Skipping},
    {"Copying \"/home/me/Work/Legal Notice.doc\" to \"/media/backup/Legal Notice.doc\".", TLogColorKind::Files},
    {"ERROR: Can't copy file \"/home/me/Work/Contacts.doc\" to \"/mnt/nas/backup/Contacts.doc\"!",
     TLogColorKind::Errors},
    {"WARNING: Copying in use file \"/home/me/Work/Copyright.doc\" to \"/media/backup/Copyright.doc\".",
     TLogColorKind::Warnings},
    {"> FTP command 12345678901234567890 file.txt", TLogColorKind::FtpSend},
    {"< FTP responce 09876543210987654321 file.txt", TLogColorKind::FtpRecv},
    {"Console: PKZIP (R)   FAST!   Create/Update Utility", TLogColorKind::Console},
    {"Total symmmary: 0 folders; 4 files, 3385506 bytes, 1 errors, 1 warnings.", TLogColorKind::General},
    {"Task finished.", TLogColorKind::General},
}};

// Must agree with the header labels and the widths given in the constructor. Column 0 has no title
// and no text, and the event text is in column 4.
constexpr int kSampleColumns = 5;

}  // namespace

// Builds the colour table from kLogColorRows: headings in grid row 0, then each kind in row kind +
// 1 with its background button in column 1 and its text button in column 2. The sample gets
// columns here but no rows; those come from FillSample.
TPrefsLogDisplayPage::TPrefsLogDisplayPage(QWidget* parent, const std::function<void()>& checkState) : QWidget(parent)
{
    setObjectName("LogDisplayTabSheet");
    auto* layout = new QVBoxLayout(this);

    auto* colors = make<QGroupBox>(this, "LogDisplayColorsGroupBox", QStringLiteral("Colors"));
    auto* grid = new QGridLayout(colors);
    grid->setVerticalSpacing(0);
    grid->addWidget(make<QLabel>(colors, "LogDisplayBackgroundLabel", QStringLiteral("Background")), 0, 1);
    grid->addWidget(make<QLabel>(colors, "LogDisplayForegroundLabel", QStringLiteral("Text")), 0, 2);
    for (int kind = 0; kind < kColorKinds; ++kind) {
        const TLogColorRow& row = kLogColorRows[static_cast<std::size_t>(kind)];
        // Drops the last seven letters, "ColorBG", and adds "Label": "LogDisplaySummaryColorBG"
        // gives "LogDisplaySummaryLabel".
        const std::string labelName = std::string(row.bgButton).substr(0, std::string(row.bgButton).size() - 7) + "Label";
        auto* label = new QLabel(QString::fromLatin1(row.caption), colors);
        label->setObjectName(platform::toQString(labelName));
        grid->addWidget(label, kind + 1, 0);
        for (int side = 0; side < 2; ++side) {
            auto* button = make<TColorButton>(colors, side == 0 ? row.bgButton : row.fgButton);
            // The callback reads the font labels, the grid box and the sample, which are created
            // further down, so no button may report a change before the constructor has finished.
            button->OnChange = [this] { LogDisplayUpdateSample(); };
            // Two slots per kind, background first: kind 3 has its background button in slot 6 and
            // its text button in slot 7. ColorButton relies on the same layout.
            colors_[static_cast<std::size_t>(kind * 2 + side)] = button;
            grid->addWidget(button, kind + 1, side + 1);
        }
    }
    grid->setColumnStretch(0, 1);

    auto* font = make<QGroupBox>(this, "LogDisplayFontGroupBox", QStringLiteral("Font"));
    auto* fontLayout = new QHBoxLayout(font);
    fontName_ = make<QLabel>(font, "LogDisplayFontNameLabel");
    fontSize_ = make<QLabel>(font, "LogDisplayFontSizeLabel");
    fontButton_ = make<QPushButton>(font, "LogDisplayFontButton", QStringLiteral("Change Font..."));
    fontLayout->addWidget(fontName_);
    fontLayout->addWidget(fontSize_);
    fontLayout->addStretch(1);
    fontLayout->addWidget(fontButton_);
    grid_ = make<QCheckBox>(this, "LogDisplayGridCheckBox", QStringLiteral("Show grid"));

    auto* middle = new QHBoxLayout;
    middle->addWidget(font, 1);
    middle->addWidget(grid_);
    layout->addWidget(colors);
    layout->addLayout(middle);

    sample_ = make<QTreeWidget>(this, "LogDisplaySampleLogView");
    sample_->setColumnCount(kSampleColumns);
    sample_->setHeaderLabels({QString(), QStringLiteral("N"), QStringLiteral("Date"), QStringLiteral("Time"),
                              QStringLiteral("Event")});
    const int widths[kSampleColumns] = {25, 30, 80, 80, 330};
    for (int c = 0; c < kSampleColumns; ++c) sample_->setColumnWidth(c, widths[c]);
    sample_->setRootIsDecorated(false);
    sample_->setSelectionMode(QAbstractItemView::NoSelection);
    sample_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sample_->setFocusPolicy(Qt::NoFocus);
    sample_->header()->setSectionsClickable(false);
    // The view does not take ownership of a delegate set on it. The pointer is kept because
    // CheckState compares and switches the grid through it.
    sampleGrid_ = new TLogGridDelegate(sample_);
    sample_->setItemDelegate(sampleGrid_);
    layout->addWidget(sample_, 1);

    connect(grid_, &QCheckBox::clicked, this, checkState);
    connect(fontButton_, &QPushButton::clicked, this, [this] { LogDisplayFontButtonClick(); });
}

// Finds a button by the layout set up in the constructor, the even slot for the background and the
// odd one for the text. The at() call throws for a kind out of range instead of reading past the
// end.
TColorButton* TPrefsLogDisplayPage::ColorButton(int kind, bool background) const
{
    return colors_.at(static_cast<std::size_t>(kind * 2 + (background ? 0 : 1)));
}

// Sets all controls before the one call that redraws the sample, because that call reads them back
// through CopyBack.
void TPrefsLogDisplayPage::Fill(const TGlobalSettings& s)
{
    for (int kind = 0; kind < kColorKinds; ++kind) {
        const TLogColorRow& row = kLogColorRows[static_cast<std::size_t>(kind)];
        // Member access binds tighter than the pointer-to-member operator, so this reads the field
        // of s that row.bg points to.
        ColorButton(kind, true)->SetValue(s.*row.bg);
        ColorButton(kind, false)->SetValue(s.*row.fg);
    }
    fontFamily_ = s.LogFontName;
    fontSize_->setText(QString::number(s.LogFontSize));
    grid_->setChecked(s.LogGrid);
    LogDisplayUpdateSample();
}

// Also serves LogDisplayUpdateSample, so it must stay free of side effects outside s. The family
// comes from fontFamily_ and not from the name label, which may show a substitute font. The size
// is parsed from its label, and a text that is no number gives 0.
void TPrefsLogDisplayPage::CopyBack(TGlobalSettings& s) const
{
    for (int kind = 0; kind < kColorKinds; ++kind) {
        const TLogColorRow& row = kLogColorRows[static_cast<std::size_t>(kind)];
        s.*row.bg = ColorButton(kind, true)->Value();
        s.*row.fg = ColorButton(kind, false)->Value();
    }
    s.LogFontName = fontFamily_;
    s.LogFontSize = fontSize_->text().toInt();
    s.LogGrid = grid_->isChecked();
}

// Does nothing unless the grid box differs from what the delegate draws, so calls for other
// reasons cost no repaint.
void TPrefsLogDisplayPage::CheckState()
{
    if (sampleGrid_->Grid() == grid_->isChecked()) return;
    sampleGrid_->SetGrid(grid_->isChecked());
    sample_->viewport()->update();
}

// Rebuilds the sample rows with fresh dates and then colours them. Fill creates no rows, so the
// sample stays empty until this has been called; the two may come in either order, since both end
// by applying the current controls.
void TPrefsLogDisplayPage::FillSample()
{
    sample_->clear();
    // Taken once before the loop, so that all rows show the same date and time.
    const platform::TDateTime now = platform::now();
    const QString date = platform::toQString(platform::formatLocalDate(now));
    const QString time = platform::toQString(platform::formatLocalTime(now));
    for (std::size_t i = 0; i < kSampleRows.size(); ++i) {
        auto* item = new QTreeWidgetItem(sample_);
        item->setText(1, QString::number(i + 1));
        item->setText(2, date);
        item->setText(3, time);
        item->setText(4, QString::fromUtf8(kSampleRows[i].event));
    }
    LogDisplayUpdateSample();
}

// Redraws the sample from the controls as they stand now, stored or not. Runs after a change of
// colour or font, after Fill and after FillSample, and is harmless while the sample has no rows.
void TPrefsLogDisplayPage::LogDisplayUpdateSample()
{
    TGlobalSettings shown;
    // Collects the controls into a temporary settings object, so the sample can use the same
    // LogKindColors call without touching the settings being edited.
    CopyBack(shown);
    // The fallback family is only for drawing; fontFamily_ stays empty, so CopyBack does not store
    // a font nobody chose.
    QFont font(platform::toQString(shown.LogFontName.empty() ? std::string("Tahoma") : shown.LogFontName));
    // Qt does not accept a point size of zero or less, so the font then keeps its default size.
    if (shown.LogFontSize > 0) font.setPointSize(shown.LogFontSize);
    sample_->setFont(font);
    // A family the desktop lacks is drawn in another one: name that one.
    fontName_->setText(QFontInfo(font).family());
    const QPalette palette = sample_->palette();
    for (int i = 0; i < sample_->topLevelItemCount() && i < static_cast<int>(kSampleRows.size()); ++i) {
        QTreeWidgetItem* item = sample_->topLevelItem(i);
        const TLogRowColors colors = LogKindColors(kSampleRows[static_cast<std::size_t>(i)].kind, shown, palette);
        for (int c = 0; c < kSampleColumns; ++c) {
            // A kind without a colour of its own gets an empty brush, which returns the cell to
            // the default look. Skipping the call instead would leave the previous colour in
            // place.
            item->setBackground(c, colors.background ? QBrush(*colors.background) : QBrush());
            item->setForeground(c, colors.text ? QBrush(*colors.text) : QBrush());
            item->setFont(c, font);
        }
    }
    // The date and time read in full in the font shown.
    if (QTreeWidgetItem* first = sample_->topLevelItem(0)) {
        for (int c : {2, 3}) {
            const int needed = platform::ui::ColumnWidthForTexts(*sample_, c, {first->text(c)}, font);
            // Columns only grow. If the date needs 95 in a large font, the column goes from 80 to
            // 95, and a smaller font needing 70 later leaves it at 95.
            sample_->setColumnWidth(c, std::max(sample_->columnWidth(c), needed));
        }
    }
    // Brings the delegate's grid in line with the check box after Fill. It returns early when the
    // grid is unchanged, hence the separate repaint after it.
    CheckState();
    sample_->viewport()->update();
}

// Opens the chooser with the stored family rather than the substitute named on the label. When no
// font is chosen, everything stays as it was; otherwise both family and size are set before the
// sample is redrawn, since it reads the two together.
void TPrefsLogDisplayPage::LogDisplayFontButtonClick()
{
    const platform::ui::FontChoice start{fontFamily_, fontSize_->text().toInt()};
    const auto chosen = platform::ui::currentFileChooser()->chooseFont(start, platform::ui::windowHandle(window()));
    if (!chosen) return;
    fontFamily_ = chosen->name;
    fontSize_->setText(QString::number(chosen->size));
    LogDisplayUpdateSample();
}

// ---- Interface Language ----

namespace {

// The picture's number is appended to this prefix, so flag(3) loads
// ":/icons/prefs/ICON_LanguageImageList_3".
constexpr const char* kFlagPicture = ":/icons/prefs/ICON_LanguageImageList_";
// Picture 1 is kept for the "English (Default)" row; FlagIndex returns 0 or numbers from 2 up, so
// it never gives this one.
constexpr int kEnglishDefaultFlag = 1;

QIcon flag(int index)
{
    return QIcon(QString::fromLatin1(kFlagPicture) + QString::number(index));
}

}  // namespace

TPrefsLanguagePage::TPrefsLanguagePage(QWidget* parent) : QWidget(parent)
{
    setObjectName("InterfaceLanguageTabSheet");
    platform::help::SetHelpKeyword(this, "/files/preferences.language.html");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(make<QLabel>(this, "LanguageLabel", QStringLiteral("Select the interface language:")));
    list_ = make<QTreeWidget>(this, "LanguageListView");
    list_->setColumnCount(1);
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(list_, 1);
    layout->addWidget(makeNote(this, "LanguageRestartLabel",
                               "NOTE: After changing the interface language the program must be restarted."));
    layout->addWidget(makeNote(this, "LanguageHelpLabel",
                               "Press F1 to get more information about localizing your copy of Vellumkeep."));
}

// Maps a language name to its picture by its place in the table plus 2: "English" gives 2, "Dutch"
// 3 and "Turkish" 10. The match is exact, including letter case, and a name not listed gets
// picture 0.
int TPrefsLanguagePage::FlagIndex(const std::string& caption)
{
    static constexpr std::array<const char*, 9> known{"English", "Dutch",    "Russian",  "German", "Francais",
                                                       "Spanish", "Polski", "Japanese", "Turkish"};
    for (std::size_t i = 0; i < known.size(); ++i)
        if (caption == known[i]) return static_cast<int>(i) + 2;
    return 0;
}

// Row 0 is the default English entry, which has no file; each later row is an available language
// with its file name kept as user data. CopyBack depends on this order.
void TPrefsLanguagePage::Fill(const TGlobalSettings& s)
{
    list_->clear();
    auto* english = new QTreeWidgetItem(list_, {QStringLiteral("English (Default)")});
    english->setIcon(0, flag(kEnglishDefaultFlag));
    for (const LanguageChoice& choice : AvailableLanguages()) {
        auto* item = new QTreeWidgetItem(list_, {platform::toQString(choice.name)});
        item->setIcon(0, flag(FlagIndex(choice.name)));
        item->setData(0, Qt::UserRole, platform::toQString(choice.fileName));
    }
    // Stays at the default row when the stored file name matches none of the rows.
    int selected = 0;
    for (int row = 1; row < list_->topLevelItemCount(); ++row) {
        const std::string file = list_->topLevelItem(row)->data(0, Qt::UserRole).toString().toStdString();
        // Letter case is ignored, so a stored name in another case still finds its file. The first
        // match wins.
        if (platform::toUpperText(file) == platform::toUpperText(s.Language)) {
            selected = row;
            break;
        }
    }
    list_->setCurrentItem(list_->topLevelItem(selected));
    // Remembers the row the page opened with, the mark by which CopyBack tells whether the user
    // picked another language.
    PrefsOpenLanguageIndex() = selected;
}

// Unlike the other pages, this one acts at once: besides storing the file name it loads or frees
// the language file. It does so only when the selected row differs from the one Fill recorded.
void TPrefsLanguagePage::CopyBack(TGlobalSettings& s) const
{
    QTreeWidgetItem* current = list_->currentItem();
    // A current item can be deselected and still be current, so its selection is checked too; with
    // nothing selected the row is -1.
    const int row = current && current->isSelected() ? list_->indexOfTopLevelItem(current) : -1;
    // An unchanged row leaves s.Language exactly as it was, even if it names a file that had no
    // row and the default entry was shown.
    if (row == PrefsOpenLanguageIndex()) return;
    // Row 0 and no selection both mean the default English, which is stored as an empty name and
    // needs no language file.
    if (row <= 0) {
        s.Language.clear();
        FreeLanguageFile();
        return;
    }
    // The row is above zero here, so current is not null and carries a file name from Fill.
    s.Language = current->data(0, Qt::UserRole).toString().toStdString();
    LoadLanguageFile(s.Language);
}

/*
 * Builds the common frame of the task dialog's pages and supplies the helpers that fill it with
 * controls. A constant table describes the pages; the TTaskPropPage constructor looks up its entry
 * through Info() and creates the top panel, the bevel and an empty body layout. The Make methods
 * then create named controls and hand them to addToLayout, which uses that body unless another
 * layout is given. Free functions cover palette changes, dialog buttons, folder browsing and spin
 * boxes, and work on widgets passed in by the caller. Widgets are created with a Qt parent, which
 * deletes them.
 */
#include "backup/ui/taskprop/TaskPropPage.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "backup/model/MainWindowServices.h"
#include "backup/model/widgets/WindowUtils.h"
#include "backup/ui/taskprop/TaskPropGeneralRules.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/widgets/QtWindowHandle.h"
#include "backup/ui/taskprop/TaskProp.h"
#include "platform/core/QtText.h"

namespace {

using namespace std::string_view_literals;

// clang-format off
constexpr std::array<TTaskPropPageInfo, kTaskPropPageCount> kPages = {{
    {"GeneralTabSheet", "General", "strTaskPropGeneral", -1, 0, "/files/task.name.html",
     "General", "GeneralTopLabel", "General Task settings: Name and primary Action."},
    {"SourceTabSheet", "Source", "strTaskPropSource", -1, 2, "/files/task.source.html",
     "Source", "SourceTopLabel", "What do you want to back up?"},
    {"DestTabSheet", "Destination", "strTaskPropDestination", -1, 3, "/files/task.destination.html",
     "Dest", "DestTopLabel", "Where do you want your Backup to be saved?"},
    {"FileFilterTabSheet", "File Filters", "strTaskPropFileFilters", -1, 4, "/files/task.filefilter.html",
     "FileFilter", "FilesFilterTopLabel", "Which files are to be included (excluded) in your Backup?"},
    {"CompressTabSheet", "Compression", "strTaskPropCompression", -1, 23, "",
     "Compress", "CompressTopLabel", "Do you want to use compression?"},
    {"CryptTabSheet", "Encryption", "strTaskPropEncryption", -1, 31, "",
     "Crypt", "CryptTopLabel", "Do you want to use encryption?"},
    {"VersionsTabSheet", "Old Versions", "strTaskPropOldVersions", -1, 11, "",
     "Versions", "VersionsTopLabel", "Do you want to save several older file versions in your backup?"},
    {"ObsoleteTabSheet", "Obsolete Files", "strTaskPropObsoleteFiles", -1, 12, "",
     "Obsolete", "ObsoleteTopLabel", "What to do with obsolete files?"},
    {"OptionsTabSheet", "Options", "strTaskPropOptions", -1, 10, "",
     "Options", "OptionsTopLabel", "Task Options"},
    {"ErrorTabSheet", "Error Handling", "strTaskPropErrorHandling", -1, 32, "",
     "Error", "ErrorTopLabel", "Error Handling"},
    {"AutoRunTabSheet", "Autorun and Schedule", "strTaskPropAutorunAndSchedule", -1, 5, "/files/task.schedule.html",
     "AutoRun", "AutoRunTopLabel", "Select when and how often the Task should be run"},
    {"InternalScheduleTabSheet", "Internal Schedule", "strTaskPropAutorunInternalSchedule", 10, 7, "",
     "InternalSchedule", "InternalScheduleTopLabel", "Start the Task using the Internal Scheduler"},
    {"MediaDetectTabSheet", "Media SmartDetect", "strTaskPropAutorunMediaSmartDetect", 10, 29, "",
     "MediaDetect", "MediaDetectTopLabel", "Run the Task on specific media, when detected (Flash disks, CD/DVD...)"},
    {"FolderMonitorTabSheet", "Folder Monitor", "strTaskPropAutorunFolderMonitor", 10, 6, "",
     "FolderMonitor", "FolderMonitorTopLabel", "Run the Task when folder contents change"},
    {"HotKeyTabSheet", "Hot Key", "strTaskPropAutorunHotKey", 10, 30, "",
     "HotKey", "HotKeyTopLabel", "Run the Task with a desktop-wide global Hot Key"},
    {"MSScheduleTabSheet", "systemd Timer", "strTaskPropAutorunMsTaskScheduler", 10, 8, "",
     "MSSchedule", "MSScheduleTopLabel", "Run the Task from a systemd user timer"},
    {"AdvancedTabSheet", "Advanced", "strTaskPropAdvanced", -1, 9, "",
     "Advanced", "AdvancedTopLabel", "Advanced settings"},
    {"RunTabSheet", "Run Programs", "strTaskPropAdvancedRunPrograms", 16, 14, "",
     "Run", "RunTopLabel", "Do you want to run programs before and/or after the Task?"},
    {"DialTabSheet", "Auto Dial", "strTaskPropAdvancedAutoDial", 16, 15, "",
     "Dial", "DialTopLabel", "Establish connection to remote computers"},
    {"HardwareTabSheet", "Hardware Profile", "strTaskPropAdvancedHardwareProfile", 16, 16, "",
     "Hardware", "HardwareTopLabel", "Skip the Task on some hardware profiles"},
    {"BandwidthTabSheet", "Limit Bandwith", "strTaskPropAdvancedLimitBandwith", 16, 17, "",
     "Bandwidth", "BandwidthTopLabel", "Limit maximum data transfer rate"},
    {"PasswordTabSheet", "Task Password", "strTaskPropAdvancedTaskPassword", 16, 18, "/files/task.additionaloptions.html",
     "Password", "PasswordTopLabel", "Protect this Task's settings with a password"},
    {"LogTabSheet", "Log Settings", "strTaskPropAdvancedLogSettings", 16, 19, "",
     "Log", "LogTopLabel", "Log settings"},
    {"EventsTabSheet", "Event Alerts", "strTaskPropAdvancedEventAlerts", 16, 20, "",
     "Events", "EventsTopLabel", "Task Event Alerts"},
    {"PerformanceTabSheet", "CPU Performance", "strTaskPropAdvancedCPUPerformance", 16, 21, "",
     "Performance", "PerformanceTopLabel", "CPU Performance"},
    {"PowerTabSheet", "Power Management", "strTaskPropAdvancedPowerManagement", 16, 22, "",
     "Power", "PowerTopLabel", "Power Management"},
    {"EmailTabSheet", "Email Settings", "strTaskPropAdvancedEmailSettings", 16, 27, "",
     "Email", "EmailTopLabel", "Emailing settings"},
}};
// clang-format on

}  // namespace

// The position of an entry is its page index, because Info() subscripts the table with it. The
// entries must therefore stay in the order of TTaskPropPageIndex.
const std::array<TTaskPropPageInfo, kTaskPropPageCount>& TaskPropPages()
{
    return kPages;
}

// Recolours the Base role, the background of text-entry widgets. The colour comes from the
// application palette instead of the control's own, so an earlier call does not affect the result
// and painting with Window brings the normal background back. None leaves the control as it is; it
// does not undo an earlier paint.
void PaintControl(QWidget* control, TControlPaint paint)
{
    if (!control || paint == TControlPaint::None) return;
    const QPalette& app = QApplication::palette(control);
    const QColor colour = app.color(QPalette::Active, paint == TControlPaint::Window ? QPalette::Base : QPalette::Button);
    SetPaletteRole(control, QPalette::Base, colour);
}

// Appends a right-aligned button row to the layout, which must not be null. The buttons are
// children of the dialog and end it through accept and reject, so an override of either also
// governs these buttons.
void AddOkCancelHelpButtons(QDialog& dialog, QBoxLayout* layout)
{
    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    buttons->addStretch(1);
    auto* ok = new QPushButton("&OK", &dialog);
    ok->setObjectName("OkButton");
    ok->setDefault(true);
    auto* cancel = new QPushButton("&Cancel", &dialog);
    cancel->setObjectName("CancelButton");
    // Push buttons in a QDialog are auto-default, so one that gets the focus would take over the
    // Enter key. Switching this off for Cancel and Help leaves Enter with OK.
    cancel->setAutoDefault(false);
    auto* help = new QPushButton("&Help", &dialog);
    help->setObjectName("HelpButton");
    help->setAutoDefault(false);
    for (QPushButton* button : {ok, cancel, help}) buttons->addWidget(button);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    // Passing the dialog as context object ties the connection to its lifetime, so the captured
    // reference is not used after the dialog is gone.
    QObject::connect(help, &QPushButton::clicked, &dialog, [&dialog] { PostHelpKey(&dialog); });
}

// Changes one role in a copy of the widget's palette and leaves the other roles alone. All three
// groups are set so that the colour stays the same when the window loses focus or the widget is
// disabled. The widget must not be null; PaintControl checks that before calling.
void SetPaletteRole(QWidget* widget, QPalette::ColorRole role, const QBrush& brush)
{
    QPalette palette = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, role, brush);
    widget->setPalette(palette);
}

// Lets the user pick a folder and returns true only when one was taken. With a null box, or when
// the chooser returns nothing, the box text and the remembered folder stay unchanged.
bool BrowseFolderInto(QLineEdit* box, std::string_view title, QWidget* owner)
{
    if (!box) return false;
    platform::ui::ChooserRequest request;
    request.kind = platform::ui::ChooserKind::Folder;
    request.title = std::string(title);
    request.newFolderButton = true;
    request.owner = platform::ui::windowHandle(owner);
    request.startPath = FolderBrowserStart(box->text().toStdString(), LastSelectedFolder(), [](const std::string& path) {
        // The overload with an error code reports failure as false instead of throwing, so an
        // unreadable path just counts as not existing.
        std::error_code error;
        return std::filesystem::is_directory(path, error);
    });
    const std::vector<std::string> chosen = platform::ui::currentFileChooser()->choose(request);
    if (chosen.empty()) return false;
    // Changing the text emits textChanged, so directly connected handlers run before
    // LastSelectedFolder holds the new folder.
    box->setText(QString::fromStdString(chosen.front()));
    LastSelectedFolder() = chosen.front();
    return true;
}

// Shows a stored value even when it lies outside the box's range, since QSpinBox::setValue would
// silently clamp it. The value is first limited to what an int holds, then the range is widened to
// fit: with 0 to 32767, a value of 100000 raises the maximum to 100000, and 5000000000 ends up as
// 2147483647. The wider range remains afterwards.
void SetSpinValue(QSpinBox* box, std::int64_t value)
{
    if (!box) return;
    const int v = static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                            std::numeric_limits<int>::max()));
    if (v < box->minimum()) box->setMinimum(v);
    if (v > box->maximum()) box->setMaximum(v);
    box->setValue(v);
}

// Info() can be called in the body because index_ is already set by the initializer list. The body
// layout exists only once this constructor has run, so derived pages can add their controls from
// their own constructors onwards.
TTaskPropPage::TTaskPropPage(TTaskPropertiesForm& form, TTaskPropPageIndex index) : form_(form), index_(index)
{
    const TTaskPropPageInfo& info = Info();
    setObjectName(platform::toQString(info.tabSheet));
    if (!info.helpKeyword.empty()) setProperty(kHelpKeywordProperty, platform::toQString(info.helpKeyword));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The white top panel: bold title, the page's picture, a bevel below.
    auto* panel = new QFrame(this);
    panel->setObjectName(platform::toQString(std::string(info.topPrefix) + "TopPanel"));
    // A child widget does not paint its own background by default, so without this the white
    // Window colour would not show.
    panel->setAutoFillBackground(true);
    QPalette white = panel->palette();
    white.setColor(QPalette::Window, Qt::white);
    // The text colour is fixed together with the background; a theme with light text would
    // otherwise be unreadable on white.
    white.setColor(QPalette::WindowText, Qt::black);
    panel->setPalette(white);
    auto* panelLayout = new QHBoxLayout(panel);
    panelLayout->setContentsMargins(10, 8, 10, 8);
    topLabel_ = new QLabel(platform::toQString(info.title), panel);
    topLabel_->setObjectName(platform::toQString(info.topLabel));
    QFont bold = topLabel_->font();
    bold.setBold(true);
    topLabel_->setFont(bold);
    topLabel_->setWordWrap(true);
    topImage_ = new QLabel(panel);
    topImage_->setObjectName(platform::toQString(std::string(info.topPrefix) + "TopImage"));
    topImage_->setFixedSize(32, 32);
    topImage_->setAlignment(Qt::AlignCenter);
    // The stretch factor gives the title all the spare width, which keeps the fixed-size picture
    // at the right edge.
    panelLayout->addWidget(topLabel_, 1);
    panelLayout->addWidget(topImage_);
    outer->addWidget(panel);
    auto* bevel = new QFrame(this);
    bevel->setObjectName(platform::toQString(std::string(info.topPrefix) + "TopBevel"));
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    outer->addWidget(bevel);

    // The body is placed before the final stretch, so controls added later stay at the top and the
    // spare height collects below them.
    body_ = new QVBoxLayout;
    body_->setContentsMargins(12, 10, 12, 10);
    outer->addLayout(body_);
    outer->addStretch(1);
}

// The subscript is not range-checked, so the index given to the constructor must be a real page
// and not a "none" value.
const TTaskPropPageInfo& TTaskPropPage::Info() const
{
    return kPages[static_cast<std::size_t>(index_)];
}

// The label has a fixed size of 32 by 32 and does not scale its contents, so a larger picture is
// cropped and a smaller one centred.
void TTaskPropPage::SetTopImage(const QPixmap& picture)
{
    topImage_->setPixmap(picture);
}

// A null layout means the page body. If the given layout is installed on another widget, Qt makes
// that widget the control's new parent.
void TTaskPropPage::addToLayout(QWidget* control, QBoxLayout* layout)
{
    (layout ? layout : body_)->addWidget(control);
}

// Only the object name is set here and the caption stays empty. The same holds for the radio
// buttons, push buttons and labels made below.
QCheckBox* TTaskPropPage::MakeCheckBox(const char* name, QBoxLayout* layout)
{
    auto* box = new QCheckBox(this);
    box->setObjectName(QString::fromLatin1(name));
    addToLayout(box, layout);
    return box;
}

// Radio buttons with the same parent exclude each other by default, so the group is what lets a
// page hold several independent choices. The buttons are added without ids, and Qt then numbers
// them -2, -3 and so on; an id is therefore not a position in the names list.
QButtonGroup* TTaskPropPage::MakeRadioGroup(std::initializer_list<const char*> names, QBoxLayout* layout)
{
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (const char* name : names) {
        auto* button = new QRadioButton(this);
        button->setObjectName(QString::fromLatin1(name));
        group->addButton(button);
        addToLayout(button, layout);
    }
    return group;
}

// Builds the object names from the prefix: "Log" would give "LogUseDefaultRadioButton" and
// "LogUseCustomRadioButton", in that order. No setExclusive call is needed, as a QButtonGroup is
// exclusive from the start.
QButtonGroup* TTaskPropPage::MakeDefaultCustomPair(std::string_view prefix, QBoxLayout* layout)
{
    auto* group = new QButtonGroup(this);
    for (std::string_view kind : {"UseDefaultRadioButton"sv, "UseCustomRadioButton"sv}) {
        auto* button = new QRadioButton(this);
        button->setObjectName(platform::toQString(std::string(prefix) + std::string(kind)));
        group->addButton(button);
        addToLayout(button, layout);
    }
    return group;
}

// Entries keep the order of the list, so the first has index 0 and becomes the current one.
// Without entries the current index is -1 until something is added.
QComboBox* TTaskPropPage::MakeComboBox(const char* name, std::initializer_list<const char*> entries,
                                       QBoxLayout* layout)
{
    auto* box = new QComboBox(this);
    box->setObjectName(QString::fromLatin1(name));
    for (const char* entry : entries) box->addItem(QString::fromUtf8(entry));
    addToLayout(box, layout);
    return box;
}

QLineEdit* TTaskPropPage::MakeEdit(const char* name, bool masked, QBoxLayout* layout)
{
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    if (masked) MaskPasswordBox(edit);
    addToLayout(edit, layout);
    return edit;
}

// One spin box carries both names: the edit name as its object name and the up-down name as a
// property, so a lookup by object name finds only the first.
QSpinBox* TTaskPropPage::MakeSpinBox(const char* editName, const char* upDownName, QBoxLayout* layout)
{
    QSpinBox* box = NewSpinBox(this, QString::fromLatin1(editName), QString::fromLatin1(upDownName));
    addToLayout(box, layout);
    return box;
}

// Creates the box without placing it in a layout, so that it can also be used under a parent that
// is not a page; MakeSpinBox adds the layout step.
QSpinBox* NewSpinBox(QWidget* parent, const QString& editName, const QString& upDownName)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(editName);
    box->setProperty(kUpDownNameProperty, upDownName);
    // A new QSpinBox stops at 99, so the range is set before any value arrives. SetSpinValue can
    // widen it later.
    box->setRange(0, 32767);
    return box;
}

QPushButton* TTaskPropPage::MakeButton(const char* name, QBoxLayout* layout)
{
    auto* button = new QPushButton(this);
    button->setObjectName(QString::fromLatin1(name));
    addToLayout(button, layout);
    return button;
}

QLabel* TTaskPropPage::MakeLabel(const char* name, QBoxLayout* layout)
{
    auto* label = new QLabel(this);
    label->setObjectName(QString::fromLatin1(name));
    addToLayout(label, layout);
    return label;
}

QLabel* TTaskPropPage::MakeGreyLabel(const char* name, QBoxLayout* layout)
{
    QLabel* label = NewGreyLabel(this, name);
    addToLayout(label, layout);
    return label;
}

// Like NewSpinBox, this leaves the layout to the caller. The grey is set for every colour group,
// so the label looks the same whether it is enabled or disabled.
QLabel* NewGreyLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    QPalette grey = label->palette();
    grey.setColor(QPalette::WindowText, Qt::gray);
    label->setPalette(grey);
    return label;
}

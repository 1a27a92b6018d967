/*
 * Builds the tabbed settings sheet and gives its pages a common life cycle. A page starts without
 * controls; on initialisation it asks the sheet to centre itself, lets the derived page make and
 * bind its controls, then fills them from the settings block. OK reaches OnApply, which calls the
 * virtual Store and turns its answer into a property-sheet result. Binding has to come before
 * loading, because the exchange loads just the fields it has been told about.
 */
#include "recovery/ui/settings/ProgSettings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QSpinBox>
#include <QVBoxLayout>

#include <memory>

#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/dialogs/RecoveryDialogSupport.h"
#include "recovery/ui/settings/ProgSettingsPages.h"

namespace recovery::ui {
namespace {

namespace pui = platform::ui;

// Room for the largest page below the tabs; the sheet keeps its first size.
constexpr QSize kPageAreaSize(500, 340);

}  // namespace

// Number 352 gives ":/icons/settings/ICON_352.png". A path with no resource behind it yields a
// null pixmap, not an error.
QPixmap SettingsIcon(int iconId)
{
    return QPixmap(QStringLiteral(":/icons/settings/ICON_%1.png").arg(iconId));
}

CProgSettings::CProgSettings(const QString& title, int startPage, QWidget* parent)
    : CResizablePropertySheetImpl(title, startPage, parent, false, false,
                                  pui::PSH_NOAPPLYNOW | pui::PSH_NOCONTEXTHELP | pui::PSH_HASHELP)
{
    setObjectName(kSection);
    if (QWidget* tabs = SheetControl(pui::kTabControlId)) tabs->setMinimumSize(kPageAreaSize);
    // The order of these calls fixes the page indexes: startPage 3 means the fourth call, the
    // temporary folder. Moving one means changing settings_pages too.
    AddPage(new CProgSettings_Common);
    AddPage(new CProgSettings_Confirms);
    AddPage(new CProgSettings_SearchFileTypes);
    AddPage(new CProgSettings_Temporary);
    AddPage(new CProgSettings_DriveAccess);
    AddPage(new CProgSettings_Logging);
    AddPage(new CProgSettings_Lang);
}

void CProgSettings::ShowModal(CApp& /*app*/, QWidget* parent, const std::string& title, int page)
{
    CProgSettings sheet(QString::fromStdString(title), page, parent);
    sheet.DoModal();
}

void CProgSettings::OnSheetInitialized()
{
    CResizablePropertySheetImpl::OnSheetInitialized();
    if (CApp* app = CApp::Current()) app->Languages().TranslateDialog(kSection, this);
}

// Pages send the centring message as each is first initialised. The flag lets just the first one
// move the sheet, so a later tab doesn't pull it back from where the user dragged it. Repeats
// still count as handled.
bool CProgSettings::event(QEvent* event)
{
    if (const AppMessage* message = AppMessageEvent::messageOf(event); message && message->id == kMsgCentreAndTitle) {
        if (!centred_) {
            centred_ = true;
            CentreOnOwner(*this);
        }
        return true;
    }
    return CResizablePropertySheetImpl::event(event);
}

// No controls are made here: BuildControls is pure virtual and can't be dispatched to the derived
// page during construction.
CProgSettingsPage::CProgSettingsPage(int dialogId, QString caption, std::string section, int iconId,
                                     int iconControl)
    : CResizablePropertyPageImpl(std::move(caption), false, false, pui::PSP_HASHELP),
      dialogId_(dialogId),
      section_(std::move(section)),
      iconId_(iconId),
      iconControl_(iconControl)
{
    setObjectName(QString::number(dialogId));
}

// Dereferences the current application, so one must exist whenever a page loads or stores.
ProgramSettingsBlock& CProgSettingsPage::Block()
{
    return CApp::Current()->Settings();
}

void CProgSettingsPage::OnInitDialog()
{
    if (Sheet()) SendAppMessage(Sheet(), AppMessage{.id = kMsgCentreAndTitle});
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(7, 7, 7, 7);
    row->setSpacing(12);
    auto* icon = new QLabel(this);
    icon->setObjectName(QString::number(iconControl_));
    icon->setFixedSize(kIconSize, kIconSize);
    icon->setPixmap(SettingsIcon(iconId_));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* controls = new QVBoxLayout;
    row->addLayout(controls, 1);
    BuildControls(*controls);
    // Load fills the bound controls, AfterLoad then adjusts what depends on those values, and
    // translation comes last so that it meets finished controls.
    exchange_.Load(Block());
    AfterLoad();
    if (CApp* app = CApp::Current()) app->Languages().TranslateDialog(section_, this);
}

bool CProgSettingsPage::Store()
{
    exchange_.FromControls();
    exchange_.Apply(Block());
    return true;
}

// A false Store becomes PSNRET_INVALID.
int CProgSettingsPage::OnApply()
{
    return Store() ? pui::PSNRET_NOERROR : pui::PSNRET_INVALID;
}

void CProgSettingsPage::OnHelp()
{
    ShowHelpContents();
}

QLabel* CProgSettingsPage::AddText(QVBoxLayout& layout, int id, const QString& text)
{
    auto* label = new QLabel(text, this);
    // Identifiers of zero or less, such as the -1 used for plain captions, leave the label
    // unnamed.
    if (id > 0) label->setObjectName(QString::number(id));
    label->setWordWrap(true);
    layout.addWidget(label);
    return label;
}

QCheckBox* CProgSettingsPage::AddCheck(QVBoxLayout& layout, int id, const QString& text)
{
    auto* box = new QCheckBox(text, this);
    box->setObjectName(QString::number(id));
    layout.addWidget(box);
    return box;
}

QSpinBox* CProgSettingsPage::MakeSpin(int id, int minimum, int maximum)
{
    auto* spin = new QSpinBox(this);
    spin->setObjectName(QString::number(id));
    // Has to precede loading: a QSpinBox starts with the range 0 to 99 and clamps, so a stored 500
    // would show as 99.
    spin->setRange(minimum, maximum);
    // An emptied edit takes its number back when it loses the focus.
    spin->setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    spin->setMinimumWidth(90);
    return spin;
}

}  // namespace recovery::ui

/*
 * Edits the computer's filter through a sheet with two pages. The pages hold references to the
 * same live filter, load it into their controls when they are initialized and write back to it
 * directly, so there is no working copy to throw away. Click handlers store part of a page at
 * once, and OnApply stores that part again along with what had to wait. Before building its
 * controls each page reports to the sheet, which uses the first report to translate and place
 * itself. The date functions translate between picker values and FILETIME numbers.
 */
#include "recovery/ui/dialogs/FiltersView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "recovery/engine/found/FilterSettings.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/ui/widgets/FileTypeTreeView.h"
#include "recovery/ui/dialogs/RecoveryDialogSupport.h"
#include "recovery/ui/frame/FrameSeams.h"

namespace recovery::ui {
namespace {

namespace pui = platform::ui;

// Room for the File Types page's tree below the tabs; the sheet keeps its size.
constexpr QSize kPageAreaSize(400, 330);
constexpr int kMaskUnits = 255;
constexpr int kIndent = 20;

// FILETIME ticks (100 ns) from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochMs = 11'644'473'600'000;
constexpr std::uint64_t kTicksPerMs = 10'000;
constexpr std::uint64_t kNoEnd = ~std::uint64_t{0};

// Shifts from the 1970 epoch to the 1601 one, then scales to ticks: 1970-01-01 gives 0 +
// 11'644'473'600'000 ms, or 116'444'736'000'000'000 ticks. A date before 1601 would make the sum
// negative and wrap in the cast; the pickers' minimum rules that out.
std::uint64_t fileTimeOf(const QDateTime& value)
{
    return static_cast<std::uint64_t>(value.toMSecsSinceEpoch() + kUnixEpochMs) * kTicksPerMs;
}

QCheckBox* checkBox(QWidget* page, int id, const QString& text)
{
    auto* box = new QCheckBox(text, page);
    box->setObjectName(QString::number(id));
    return box;
}

QDateTimeEdit* datePicker(QWidget* page, int id)
{
    auto* picker = new QDateTimeEdit(page);
    picker->setObjectName(QString::number(id));
    // Fixed to UTC so that no local offset or daylight saving shift gets into the value.
    picker->setTimeSpec(Qt::UTC);
    picker->setCalendarPopup(true);
    // Only the date is displayed, though the value also carries a time of day.
    picker->setDisplayFormat(picker->locale().dateFormat(QLocale::ShortFormat));
    picker->setDateTimeRange(FiltersPickerMinimum(), FiltersPickerMaximum());
    return picker;
}

// Shown, but nothing reads them.
void disable(std::initializer_list<QWidget*> widgets)
{
    for (QWidget* widget : widgets) widget->setEnabled(false);
}

}  // namespace

QDateTime FiltersPickerMinimum()
{
    return QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
}

QDateTime FiltersPickerMaximum()
{
    return QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
}

QDateTime FileTimeToPickerTime(std::uint64_t fileTime)
{
    // Catches the "no end" value, all bits set, which lies far beyond the year 9999.
    if (fileTime >= fileTimeOf(FiltersPickerMaximum())) return FiltersPickerMaximum();
    // Dividing before the cast brings any 64-bit value into signed range. A FILETIME of 0 gives
    // -11'644'473'600'000 ms, which is the picker's minimum. Ticks below a millisecond are lost
    // here.
    const auto ms = static_cast<std::int64_t>(fileTime / kTicksPerMs) - kUnixEpochMs;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

std::uint64_t PickerTimeToFileTime(const QDateTime& value, std::uint64_t loaded)
{
    if (value >= FiltersPickerMaximum()) return kNoEnd;
    // Without this test an untouched date would lose its low ticks: 10'005 is shown as 1 ms after
    // the minimum and would come back as 10'000. The maximum is tested first, so a loaded value
    // past the range returns as "no end".
    if (value == FileTimeToPickerTime(loaded)) return loaded;
    return fileTimeOf(value);
}

// Creates no controls; the pointers to them stay null until OnInitDialog calls Build.
CFiltersView_General::CFiltersView_General(CFiltersView& sheet, CLocalComputer& computer)
    : CResizablePropertyPageImpl("General", false, false, pui::PSP_HASHELP), sheet_(sheet), filter_(computer.Filter())
{
    setObjectName(QString::number(kDialogId));
}

void CFiltersView_General::Build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(11, 11, 11, 11);
    deletedOnly_ = checkBox(this, 1090, "Show deleted files only");
    auto* noEmpty = checkBox(this, 1112, "Don't show empty folders and files with null size");
    layout->addWidget(deletedOnly_);
    layout->addWidget(noEmpty);
    layout->addSpacing(6);

    maskCheck_ = checkBox(this, 1128, "Show folders and files filtered by wildcards:");
    mask_ = new QLineEdit(this);
    mask_->setObjectName("1153");
    // At most 255 UTF-16 units: the stored mask and its terminator fill 256.
    mask_->setMaxLength(kMaskUnits);
    layout->addWidget(maskCheck_);
    auto* maskRow = new QHBoxLayout;
    maskRow->addSpacing(kIndent);
    maskRow->addWidget(mask_, 1);
    layout->addLayout(maskRow);
    layout->addSpacing(6);

    dateCheck_ = checkBox(this, 1127, "Date:");
    rangeStart_ = datePicker(this, 1066);
    rangeEnd_ = datePicker(this, 1067);
    layout->addWidget(dateCheck_);
    auto* dates = new QGridLayout;
    dates->setColumnMinimumWidth(0, kIndent);
    dates->addWidget(new QLabel("Between:", this), 0, 1);
    dates->addWidget(rangeStart_, 0, 2);
    dates->addWidget(new QLabel("and:", this), 1, 1);
    dates->addWidget(rangeEnd_, 1, 2);
    dates->setColumnStretch(3, 1);
    layout->addLayout(dates);
    layout->addSpacing(6);

    fileSize_ = checkBox(this, 1114, "File size:");
    auto* comparison = new QComboBox(this);
    comparison->setObjectName("1045");
    auto* size = new QLineEdit(this);
    size->setObjectName("316");
    auto* unit = new QComboBox(this);
    unit->setObjectName("1234");
    disable({noEmpty, comparison, size, unit});
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(fileSize_);
    sizeRow->addWidget(comparison);
    sizeRow->addWidget(size, 1);
    sizeRow->addWidget(unit);
    layout->addLayout(sizeRow);
    layout->addStretch(1);

    // A click stores every control at once; typing into the mask waits for one.
    for (QCheckBox* box : {deletedOnly_.data(), maskCheck_.data(), dateCheck_.data(), fileSize_.data()}) {
        // Unlike toggled, clicked stays silent on setChecked. OnInitDialog can therefore load the
        // boxes one by one without writing a half-loaded page back into the filter.
        connect(box, &QCheckBox::clicked, this, [this] {
            StoreControls();
            UpdateEnabling();
        });
    }
}

void CFiltersView_General::OnInitDialog()
{
    sheet_.OnPageInitialized();
    // Comes before the loading below, which writes into the controls made here.
    Build();
    TranslateRecoveryDialog("FiltersView.General", this);
    // The raw values are kept so that OnApply can recognise dates the user did not change.
    loadedStart_ = filter_.RangeStart();
    loadedEnd_ = filter_.RangeEnd();
    rangeStart_->setDateTime(FileTimeToPickerTime(loadedStart_));
    rangeEnd_->setDateTime(FileTimeToPickerTime(loadedEnd_));
    maskCheck_->setChecked(filter_.MaskOn());
    mask_->setText(QString::fromStdString(filter_.Mask()));
    deletedOnly_->setChecked(filter_.DeletedOnly());
    dateCheck_->setChecked(filter_.DateCheckOn());
    // A stored value the check box cannot hold shows as off.
    const std::int32_t fileSize = filter_.FileSizeCheck();
    fileSize_->setChecked(fileSize == 1 || fileSize == 2);
    UpdateEnabling();
}

// Leaves out the two dates, which OnApply adds. The mask is stored even while its box is off, so
// its text is kept for later use.
void CFiltersView_General::StoreControls()
{
    filter_.SetMaskOn(maskCheck_->isChecked());
    filter_.SetMask(mask_->text().toStdString());
    filter_.SetDeletedOnly(deletedOnly_->isChecked());
    filter_.SetDateCheckOn(dateCheck_->isChecked());
    // Writes 1 or 0 only: a loaded 2 shows as checked and is stored as 1, while a loaded 5 shows
    // as off and is stored as 0.
    filter_.SetFileSizeCheck(fileSize_->isChecked() ? 1 : 0);
}

void CFiltersView_General::UpdateEnabling()
{
    rangeStart_->setEnabled(dateCheck_->isChecked());
    rangeEnd_->setEnabled(dateCheck_->isChecked());
    mask_->setEnabled(maskCheck_->isChecked());
}

int CFiltersView_General::OnApply()
{
    // Repeated here because text typed into the mask since the last click has not been stored yet.
    StoreControls();
    filter_.SetRangeStart(PickerTimeToFileTime(rangeStart_->dateTime(), loadedStart_));
    filter_.SetRangeEnd(PickerTimeToFileTime(rangeEnd_->dateTime(), loadedEnd_));
    return pui::PSNRET_NOERROR;
}

void CFiltersView_General::OnHelp()
{
    ShowHelpContents();
}

CFiltersView_FileTypes::CFiltersView_FileTypes(CFiltersView& sheet, CLocalComputer& computer)
    : CResizablePropertyPageImpl("File Types", false, false, pui::PSP_HASHELP),
      sheet_(sheet),
      computer_(computer),
      filter_(computer.Filter())
{
    setObjectName(QString::number(kDialogId));
}

// Defined here, where the tree view's type is complete; the header only declares it, and
// unique_ptr needs the full type to delete it.
CFiltersView_FileTypes::~CFiltersView_FileTypes() = default;

void CFiltersView_FileTypes::Build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(11, 11, 11, 11);
    // A row's position is the stored value, as index 0 to 2 is cast straight to FilterTypeChoice.
    // Reordering the rows would change what a stored choice selects; the ids play no part in that.
    const struct {
        int id;
        const char* text;
    } choices[] = {{1122, "Show all files"}, {1085, "Show only known file types"}, {1086, "Custom:"}};
    for (int index = 0; index < 3; ++index) {
        auto* radio = new QRadioButton(choices[index].text, this);
        radio->setObjectName(QString::number(choices[index].id));
        choices_[index] = radio;
        layout->addWidget(radio);
        // The index is captured by value because the loop variable is gone by the time of a click.
        connect(radio, &QRadioButton::clicked, this, [this, index] { OnChoiceClicked(index); });
    }
    treeControl_ = new QTreeWidget(this);
    treeControl_->setObjectName("1152");
    auto* treeRow = new QHBoxLayout;
    treeRow->addSpacing(kIndent);
    treeRow->addWidget(treeControl_, 1);
    layout->addLayout(treeRow, 1);
    auto* otherTypes = checkBox(this, 1224, "Don't show file types other than checked");
    disable({otherTypes});
    layout->addWidget(otherTypes);
}

void CFiltersView_FileTypes::OnInitDialog()
{
    sheet_.OnPageInitialized();
    Build();
    TranslateRecoveryDialog("FiltersView.FileTypes", this);
    tree_ = std::make_unique<CObjectInformationTreeView>(computer_.FileTypes());
    tree_->Init(treeControl_);
    // Argument 0 loads the check boxes; OnApply passes 1 to store them.
    tree_->ExchangeChecks(0);
    const auto choice = static_cast<int>(filter_.TypeChoice());
    // The range test keeps an unexpected value from indexing past the array. No button is checked
    // then.
    if (choice >= 0 && choice < 3) choices_[choice]->setChecked(true);
    treeControl_->setEnabled(choice == static_cast<int>(FilterTypeChoice::TickedTypes));
}

// Radio buttons with the same parent exclude each other, so the first checked one is the only one.
int CFiltersView_FileTypes::SelectedChoice() const
{
    for (int index = 0; index < 3; ++index)
        if (choices_[index]->isChecked()) return index;
    return -1;
}

void CFiltersView_FileTypes::OnChoiceClicked(int index)
{
    // Disabled, the tree keeps its check boxes for a later "Custom:".
    treeControl_->setEnabled(index == static_cast<int>(FilterTypeChoice::TickedTypes));
    // The choice takes effect at once, while the tree's ticks wait for OnApply.
    filter_.SetTypeChoice(static_cast<FilterTypeChoice>(index));
}

int CFiltersView_FileTypes::OnApply()
{
    // Needs OnInitDialog to have run, since the tree object is created there.
    tree_->ExchangeChecks(1);
    // A stored choice no button stands for stays as it is.
    if (const int choice = SelectedChoice(); choice >= 0) filter_.SetTypeChoice(static_cast<FilterTypeChoice>(choice));
    return pui::PSNRET_NOERROR;
}

void CFiltersView_FileTypes::OnHelp()
{
    ShowHelpContents();
}

CFiltersView::CFiltersView(CLocalComputer& computer, QString title, int startPage, QWidget* parent)
    : CResizablePropertySheetImpl(std::move(title), startPage, parent, false, false,
                                  pui::PSH_NOAPPLYNOW | pui::PSH_NOCONTEXTHELP | pui::PSH_HASHELP)
{
    setObjectName("FiltersView");
    // Sized before the pages are added, and skipped if the sheet has no tab control to offer.
    if (QWidget* tabs = SheetControl(pui::kTabControlId)) tabs->setMinimumSize(kPageAreaSize);
    AddPage(new CFiltersView_General(*this, computer));
    AddPage(new CFiltersView_FileTypes(*this, computer));
}

void CFiltersView::OnPageInitialized()
{
    // Both pages report here, but only the first report counts: after visiting both, timesCentred_
    // is still 1. A second centring would pull back a sheet the user has moved.
    if (centred_) return;
    centred_ = true;
    TranslateRecoveryDialog("FiltersView", this);
    ++timesCentred_;
    CentreOnOwner(*this);
}

void CFiltersView::ShowFor(QWidget* owner, const QString& title)
{
    CLocalComputer* computer = CLocalComputer::Current();
    if (!computer) return;
    CFiltersView sheet(*computer, title, 0, owner ? owner : ActiveOwner());
    // The result is ignored because the pages have written to the filter themselves by the time
    // this returns.
    sheet.DoModal();
}

void RegisterFiltersView()
{
    // A static member function needs no sheet to exist yet; ShowFor makes one for each call.
    RegisteredFrameDialogs().filters = &CFiltersView::ShowFor;
}

}  // namespace recovery::ui

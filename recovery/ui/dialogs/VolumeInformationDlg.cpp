/*
 * Shows a volume's properties on a tabbed sheet. SetVolume picks the pages and hands each one the
 * shared volume before the sheet runs. When a page initialises, it builds its rows from the
 * constant tables, translates them and then writes the volume's values over the default texts,
 * finding each label by its control id. The first page to initialise also translates and centres
 * the sheet.
 */
#include "recovery/ui/dialogs/VolumeInformationDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <array>
#include <cstring>

#include "platform/core/TextEncoding.h"
#include "platform/ui/widgets/QtWindowHandle.h"
#include "recovery/engine/common/StringTable.h"
#include "recovery/engine/volume/Volume.h"
#include "recovery/ui/dialogs/RecoveryDialogSupport.h"
#include "recovery/ui/explore/LabelledRows.h"
#include "recovery/ui/explore/VolumeInfoView.h"

namespace recovery::ui {
namespace {

constexpr int kYesId = 220;
// Room for the longest page, Capabilities.
constexpr QSize kPageAreaSize(400, 380);
constexpr int kIconControl = 1241;

// Each row holds a control id, a caption and a default text. The default stays visible wherever
// Fill writes nothing, so it has to make sense by itself.
constexpr std::array<LabelledField, 2> kGeneralKind = {{
    {1250, "FileSystem:", "Unknown"},
    {1197, "Status:", "No Media"},
}};
constexpr std::array<LabelledField, 3> kGeneralNames = {{
    {1251, "Label:", ""},
    {1252, "OEM ID:", ""},
    {1253, "S/N:", ""},
}};
constexpr std::array<LabelledField, 2> kGeneralSpace = {{
    {1254, "Total Space:", "0"},
    {1255, "Free Space:", "0"},
}};
// Id 1255 also appears in the General page's table. The two do not clash, because each page looks
// up ids among its own children.
constexpr std::array<LabelledField, 4> kInformationRows = {{
    {1229, "Offset from Pysical:", "Unknown"},
    {1255, "Sectors per Cluster:", "1"},
    {1256, "Bytes per Sector:", "512"},
    {1257, "Bytes per Cluster:", "512"},
}};

// Ties a row to the bit of the volume's file system flags that turns its "No" into "Yes".
struct Capability {
    LabelledField field;
    std::uint32_t flag;
};
// Drives both Build and Fill of the Capabilities page, so a new entry needs no other code, but the
// count 13 has to grow with it.
constexpr std::array<Capability, 13> kCapabilities = {{
    {{1259, "Named streams:", "No"}, 0x40000},
    {{1260, "Read only:", "No"}, 0x80000},
    {{1261, "Object identifiers:", "No"}, 0x10000},
    {{1262, "Reparse points:", "No"}, 0x80},
    {{1263, "Sparse files:", "No"}, 0x40},
    {{1264, "File-based compression:", "No"}, 0x10},
    {{1265, "Case-sensitive file names:", "No"}, 0x1},
    {{1266, "Preserves the case of file names:", "No"}, 0x2},
    {{1267, "Disk quotas:", "No"}, 0x20},
    {{1268, "Encrypted file system (EFS):", "No"}, 0x20000},
    {{1269, "Preserves and enforces ACLs:", "No"}, 0x8},
    {{1270, "Unicode in filenames as they appear on disk:", "No"}, 0x4},
    {{1271, "Compressed volume:", "No"}, 0x8000},
}};

// Picture 352: a drive at 48 by 48.
QPixmap drivePicture()
{
    const QPixmap drive(QStringLiteral(":/icons/explore/large/ICON_223.png"));
    // A picture that cannot be loaded leaves the icon label blank.
    return drive.isNull() ? QPixmap() : drive.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The boot sector's 8-byte OEM identifier, up to its first NUL, read as Windows-1252.
std::string oemIdentifier(const CVolume& volume)
{
    const char* bytes = volume.oemName.data();
    // The length is bounded because the field need not hold a NUL: "MSDOS5.0" fills all 8 bytes.
    const std::size_t length = ::strnlen(bytes, 8);
    return platform::cp1252ToUtf8(std::string_view(bytes, length));
}

}  // namespace

// Adds up offsets through the chain of parents until a volume has no parent or is of another kind.
// A found volume at 4,096 in a partition at 1,048,576, whose parent is of a kind that yields 0,
// gives 1,052,672. The chain must not loop, or the recursion would not end.
std::int64_t OffsetFromPhysicalDrive(const CVolume& volume)
{
    switch (volume.kind) {
    case kLogicalDrive:
        // A logical drive takes its place from the first entry of its partition layout; baseOffset
        // and parents play no part.
        return volume.layout.partitions[0].startingOffset;
    case kPartitionVolume:
    case kFoundVolume:
        if (const auto parent = volume.GetParentVolume())
            return OffsetFromPhysicalDrive(*parent) + static_cast<std::int64_t>(volume.baseOffset);
        // Without a parent, the volume's own offset is the whole answer.
        return static_cast<std::int64_t>(volume.baseOffset);
    default:
        return 0;
    }
}

std::string FreeSpaceText(const CVolume& volume)
{
    // The flag tells a full volume, shown as "0", from one whose free space was not counted. It is
    // read before the number, so code that sets it has to store freeBytes first.
    if (volume.freeSpaceKnown.load()) {
        const std::uint64_t free = volume.freeBytes.load();
        return free > 0 ? FormatTotalSpace(free) : "0";
    }
    // A FAT analysis counts the free clusters; nothing counts them elsewhere.
    return volume.GetFileSystemKind() == 0 ? "Unknown until the drive is analysed" : "Unknown";
}

// A sector size of 0 is taken as 512, which avoids a division by zero: 4,096 bytes per cluster
// then give 8. A cluster size of 0 gives 0.
std::uint32_t SectorsPerCluster(const CVolume& volume)
{
    const std::uint32_t sector = volume.bytesPerSector ? volume.bytesPerSector : 512;
    return volume.bytesPerCluster / sector;
}

// The title also forms the translation section, such as "VolumeInformationDlg.General", so
// changing a page's title changes the section its texts are looked up in.
CVolumeInformationPage::CVolumeInformationPage(QString title, int dialogId, CVolumeInformationDlg& sheet)
    : CResizablePropertyPageImpl(title), sheet_(sheet), section_("VolumeInformationDlg." + title.toStdString())
{
    setObjectName(QString::number(dialogId));
}

// Searches below this page, not the whole sheet, which is why ids need to be unique within one
// page alone.
QLabel* CVolumeInformationPage::Control(int id) const
{
    return findChild<QLabel*>(QString::number(id));
}

void CVolumeInformationPage::OnInitDialog()
{
    // Comes first so that the sheet itself is translated and placed once, whichever page opens
    // first.
    sheet_.OnPageInitialized();
    Build();
    // Before the values: a section's keys name the controls' own texts.
    TranslateRecoveryDialog(section_, this);
    // Without a volume the page keeps its default texts.
    if (volume_) Fill(*volume_);
}

void CVolumeInformationPage::SetControlText(int id, const std::string& text)
{
    // An id without a label on this page is passed over silently.
    if (QLabel* label = Control(id)) label->setText(QString::fromStdString(text));
}

CVolumeInformationDlg_General::CVolumeInformationDlg_General(CVolumeInformationDlg& sheet)
    : CVolumeInformationPage("General", 360, sheet)
{
}

void CVolumeInformationDlg_General::Build()
{
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setObjectName(QString::number(kIconControl));
    icon->setFixedSize(48, 48);
    icon->setPixmap(drivePicture());
    auto* name = new QLabel("C: (0)", this);
    name->setObjectName("1249");
    name->setTextFormat(Qt::PlainText);
    // The name takes whatever width is left; a long one is cut instead of widening the sheet.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    top->addWidget(icon);
    top->addSpacing(12);
    top->addWidget(name, 1);
    layout->addLayout(top);
    AddRule(*this, *layout, 0);
    AddLabelledRows(*this, *layout, kGeneralKind);
    AddRule(*this, *layout, 0);
    AddLabelledRows(*this, *layout, kGeneralNames);
    AddRule(*this, *layout, 0);
    AddLabelledRows(*this, *layout, kGeneralSpace);
    // Takes up the spare height, so the rows stay together at the top.
    layout->addStretch(1);
}

void CVolumeInformationDlg_General::Fill(CVolume& volume)
{
    SetControlText(1249, volume.GetDisplayName());
    SetControlText(1250, volume.GetFileSystemName());
    SetControlText(1197, VolumeStateText(volume.state));
    SetControlText(1251, volume.Label());
    SetControlText(1252, oemIdentifier(volume));
    // An empty serial text or a size of 0 writes nothing, and the defaults from the tables remain.
    if (const std::string serial = FormatSerialNumber(volume.serial); !serial.empty()) SetControlText(1253, serial);
    if (const std::uint64_t size = volume.size; size > 0) SetControlText(1254, FormatTotalSpace(size));
    SetControlText(1255, FreeSpaceText(volume));
}

CVolumeInformationDlg_Information::CVolumeInformationDlg_Information(CVolumeInformationDlg& sheet)
    : CVolumeInformationPage("Information", 362, sheet)
{
}

void CVolumeInformationDlg_Information::Build()
{
    auto* layout = new QVBoxLayout(this);
    AddLabelledRows(*this, *layout, kInformationRows);
    layout->addStretch(1);
}

void CVolumeInformationDlg_Information::Fill(CVolume& volume)
{
    SetControlText(1229, std::to_string(OffsetFromPhysicalDrive(volume)));
    // Derived from the two sizes shown below it: 4,096-byte clusters of 512-byte sectors give 8.
    SetControlText(1255, std::to_string(SectorsPerCluster(volume)));
    SetControlText(1256, std::to_string(volume.bytesPerSector));
    SetControlText(1257, std::to_string(volume.bytesPerCluster));
}

CVolumeInformationDlg_Capabilities::CVolumeInformationDlg_Capabilities(CVolumeInformationDlg& sheet)
    : CVolumeInformationPage("Capabilities", 361, sheet)
{
}

void CVolumeInformationDlg_Capabilities::Build()
{
    auto* layout = new QVBoxLayout(this);
    std::array<LabelledField, kCapabilities.size()> rows{};
    // AddLabelledRows gets the bare fields; the flags stay behind in kCapabilities for Fill to
    // test.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = kCapabilities[i].field;
    AddLabelledRows(*this, *layout, rows);
    layout->addStretch(1);
}

void CVolumeInformationDlg_Capabilities::Fill(CVolume& volume)
{
    const std::uint32_t flags = volume.fileSystemFlags;
    // Flags of 0x50 turn "Sparse files" (0x40) and "File-based compression" (0x10) to yes. Rows
    // are never set back to no, so this relies on freshly built labels.
    for (const Capability& capability : kCapabilities)
        if ((flags & capability.flag) != 0) SetControlText(capability.field.id, GetTranslatedString(kYesId));
}

CVolumeInformationDlg::CVolumeInformationDlg(QString title, int startPage, QWidget* parent)
    : CResizablePropertySheetImpl(std::move(title), startPage, parent, false, false,
                                  platform::ui::PSH_NOAPPLYNOW | platform::ui::PSH_NOCONTEXTHELP)
{
    setObjectName("VolumeInformationDlg");
    // A minimum set on the tab control holds for whichever pages are added later.
    if (QWidget* tabs = SheetControl(platform::ui::kTabControlId)) tabs->setMinimumSize(kPageAreaSize);
}

// Every call creates and adds a further set of pages, so call it once per sheet, before DoModal.
void CVolumeInformationDlg::SetVolume(std::shared_ptr<CVolume> volume)
{
    volume_ = std::move(volume);
    std::vector<CVolumeInformationPage*> pages = {new CVolumeInformationDlg_General(*this),
                                                  new CVolumeInformationDlg_Information(*this)};
    // Without a volume or a file system reader the sheet has just the General and Information
    // pages.
    const auto reader = volume_ ? volume_->FileSystem() : nullptr;
    if (reader && reader->PartitionType() != 0) pages.push_back(new CVolumeInformationDlg_Capabilities(*this));
    for (CVolumeInformationPage* page : pages) {
        // Given before the page joins the sheet, because OnInitDialog fills in values only if the
        // volume is already there.
        page->SetVolume(volume_);
        AddPage(page);
    }
}

void CVolumeInformationDlg::OnPageInitialized()
{
    if (centred_) return;
    // Set before the work below, so that a further call returns at once and does not move a sheet
    // the user has placed.
    centred_ = true;
    TranslateRecoveryDialog("VolumeInformationDlg", this);
    ++timesCentred_;
    CentreOnOwner(*this);
}

// Without an owner the active one is used. The sheet lives on the stack, and its pages share
// ownership of the volume while it is open.
void ShowVolumeInformation(QWidget* owner, const std::shared_ptr<CVolume>& volume, const std::string& title)
{
    if (!owner) owner = ActiveOwner();
    CVolumeInformationDlg sheet(QString::fromStdString(title), 0, owner);
    sheet.SetVolume(volume);
    sheet.DoModal();
}

}  // namespace recovery::ui

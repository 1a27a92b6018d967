/*
 * Turns one volume's fields into name and value rows and shows them in a two-column list.
 * VolumeInfoRows settles which rows appear and in what order: common rows first, then a block
 * chosen by the volume's kind, then serial number and state. It calls the text formatters for
 * sizes, serials, media types and states, and touches no widget. FillVolumeInfo runs it and makes
 * one list item per row, so a new fact is added in VolumeInfoRows and the widget needs no change.
 */
#include "recovery/ui/explore/VolumeInfoView.h"

#include <QHeaderView>

#include <array>

#include "recovery/engine/common/MessageFormat.h"
#include "recovery/engine/common/StringTable.h"
#include "recovery/engine/volume/Volume.h"
#include "recovery/ui/app/AppFormat.h"

namespace recovery::ui {
namespace {

// These ids are looked up when a row is built, so the texts are whatever the string table gives at
// that moment; a list already filled keeps its old texts until the next fill.
constexpr int kUnknownId = 57116;
constexpr int kBytesId = 140;
constexpr int kTotalSpaceId = 370;
constexpr int kNotReadyId = 371;
constexpr int kAnalyzingId = 372;
constexpr int kInformationRequestId = 373;
constexpr int kStateId = 374;
constexpr int kSerialNumberId = 375;
constexpr int kReadyId = 57345;

// The constants are 64-bit, so sizes far above 4 GB are compared and divided without wrapping.
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// Windows disk media types 1 to 25.
constexpr std::array<const char*, 25> kMediaTypes = {
    "5.25\" floppy, with 1.2MB and 512 bytes/sector",
    "3.5\" floppy, with 1.44MB and 512 bytes/sector",
    "3.5\" floppy, with 2.88MB and 512 bytes/sector",
    "3.5\" floppy, with 20.8MB and 512 bytes/sector",
    "3.5\" floppy, with 720KB and 512 bytes/sector",
    "5.25\" floppy, with 360KB and 512 bytes/sector",
    "5.25\" floppy, with 320KB and 512 bytes/sector",
    "5.25\" floppy, with 320KB and 1024 bytes/sector",
    "5.25\" floppy, with 180KB and 512 bytes/sector",
    "5.25\" floppy, with 160KB and 512 bytes/sector",
    "Removable media other than floppy",
    "Fixed hard disk",
    "3.5\" floppy, with 120MB and 512 bytes/sector",
    "3.5\" floppy, with 640MB and 512 bytes/sector",
    "5.25\" floppy, with 640KB and 512 bytes/sector",
    "5.25\" floppy, with 720KB and 512 bytes/sector",
    "3.5\" floppy, with 1.2MB and 512 bytes/sector",
    "3.5\" floppy, with 1.23MB and 1024 bytes/sector",
    "5.25\" floppy, with 1.23KB and 1024 bytes/sector",
    "3.5\" floppy, with 128MB and 512 bytes/sector",
    "3.5\" floppy, with 230MB and 512 bytes/sector",
    "8\" floppy, with 256KB and 128 bytes/sector",
    "3.5\" floppy, with 200MB and 512 bytes/sector (HiFD)",
    "3.5\" floppy, with 240MB and 512 bytes/sector (HiFD)",
    "3.5\" floppy, with 32MB and 512 bytes/sector",
};

// A drive type outside the list gives the translated text of kUnknownId, so the Type row always
// has a value to show.
std::string typeText(std::int32_t driveType)
{
    switch (driveType) {
    case 2: return "Removable";
    case 3: return "Fixed";
    case 5: return "CD\\DVD";
    case 7: return "OS File";
    case 8: return "Volume Image";
    case 16: return "Found";
    default: return GetTranslatedString(kUnknownId);
    }
}

// Unlike typeText, a kind that is not listed gives an empty text: the Category row is still added,
// with a blank value.
std::string categoryText(std::int32_t kind)
{
    switch (kind) {
    case kPhysicalDrive: return "Physical";
    case kLogicalDrive: return "Logical";
    case kPartitionVolume: return "Virtual";
    case 7: return "OS File";
    case kImageVolume: return "Volume Image";
    case kFoundVolume: return "Found";
    default: return {};
    }
}

// The file-system rows of logical drives, images and found volumes; found
// volumes name them without the leading blank.
void addFileSystemRows(CVolume& volume, std::vector<VolumeInfoRow>& rows, bool withDevice, bool indented)
{
    // The pad goes before each fixed name, so one routine serves both the indented and the flush
    // layout.
    const std::string pad = indented ? " " : "";
    // The kernel's name of the device stands where a drive letter would.
    if (withDevice) rows.push_back({" Device", volume.deviceName});
    rows.push_back({pad + "Label", volume.Label()});
    rows.push_back({pad + "File System", volume.GetFileSystemName()});
    rows.push_back({"", ""});
    // The first factor is widened before multiplying, so the product is computed in 64 bits: 8
    // sectors of 512 bytes give 4096.
    const std::uint64_t cluster = std::uint64_t{volume.sectorsPerCluster} * volume.bytesPerSector;
    rows.push_back({pad + "Cluster size", std::to_string(cluster)});
    rows.push_back({pad + "Total Clusters", std::to_string(volume.totalClusters)});
    rows.push_back({pad + "Total Sectors", std::to_string(volume.totalSectors)});
}

}  // namespace

// The limits are exclusive and the division drops the remainder: 1610612736 bytes is above 1 GiB
// and gives "1 GB", while exactly 1073741824 bytes is not above it and gives "1024 MB". The exact
// count in brackets keeps what the rounding loses.
std::string FormatTotalSpace(std::uint64_t bytes)
{
    std::string text;
    if (bytes > kGiB) text = std::to_string(bytes / kGiB) + " GB";
    else if (bytes > kMiB) text = std::to_string(bytes / kMiB) + " MB";
    else if (bytes > kKiB) text = std::to_string(bytes / kKiB) + " KB";
    // FormatGroupedNumber changes the string in place, so the plain digits are made first and then
    // passed to it.
    std::string grouped = std::to_string(bytes);
    FormatGroupedNumber(grouped);
    return text + " (" + grouped + " " + GetTranslatedString(kBytesId) + ")";
}

// The empty result is a signal as well as a text: VolumeInfoRows leaves the serial row out when it
// gets one. A serial of 0x1234ABCD has a zero high half and gives "1234ABCD".
std::string FormatSerialNumber(std::uint64_t serial)
{
    const auto low = static_cast<std::uint32_t>(serial);
    const auto high = static_cast<std::uint32_t>(serial >> 32);
    if (low == 0) return {};
    if (high == 0) return Format("%X", low);
    return Format("%X", high) + Format("%X", low);
}

// Any state besides the three named ones counts as not ready, so a new state shows that text until
// it gets a case here.
std::string VolumeStateText(std::int32_t state)
{
    switch (state) {
    case kStateQuerying: return GetTranslatedString(kInformationRequestId);
    case kStateReady: return GetTranslatedString(kReadyId);
    case kStateAnalysing: return GetTranslatedString(kAnalyzingId);
    default: return GetTranslatedString(kNotReadyId);
    }
}

// The table starts at type 1, so the index is one less: type 12 reads entry 11, "Fixed hard disk".
// Types 0 and 26 fall outside the range test and never reach the table.
std::string MediaTypeText(std::uint32_t mediaType)
{
    return mediaType >= 1 && mediaType <= kMediaTypes.size() ? kMediaTypes[mediaType - 1] : "";
}

namespace {

// The string-table names start without the blank the fixed names carry, so
// they get one to line up with the rows above them.
std::string tableRowName(int id)
{
    // A translation that already begins with a blank is kept as it is, so it does not end up
    // indented twice.
    const std::string text = GetTranslatedString(id);
    return text.starts_with(' ') ? text : " " + text;
}

}  // namespace

std::vector<VolumeInfoRow> VolumeInfoRows(CVolume& volume)
{
    std::vector<VolumeInfoRow> rows;
    // Rows with a blank name and value are spacers between the groups.
    rows.push_back({" ", ""});
    rows.push_back({" Type", typeText(volume.driveType)});
    rows.push_back({" Category", categoryText(volume.kind)});
    rows.push_back({" ", ""});
    rows.push_back({" System Path", volume.GetSystemPath()});
    // A size of 0 leaves the row out instead of showing a zero total.
    if (const std::uint64_t size = volume.size; size > 0)
        rows.push_back({tableRowName(kTotalSpaceId), FormatTotalSpace(size)});

    // A kind without a case here, kPartitionVolume for one, gets just the common rows before and
    // after the switch.
    switch (volume.kind) {
    case kPhysicalDrive: {
        rows.push_back({" Device Number", std::to_string(volume.driveNumber)});
        const DriveGeometry& geometry = volume.geometry;
        rows.push_back({" Media Type", MediaTypeText(geometry.mediaType)});
        // With zero cylinders the whole geometry block, heading included, is left out; device
        // number and media type stay.
        if (geometry.cylinders != 0) {
            rows.push_back({" ", ""});
            rows.push_back({" Drive Geometry:", ""});
            rows.push_back({" Cylinders", std::to_string(geometry.cylinders)});
            rows.push_back({" Tracks Per Cylinder", std::to_string(geometry.tracksPerCylinder)});
            rows.push_back({" Sectors Per Track", std::to_string(geometry.sectorsPerTrack)});
            rows.push_back({" Bytes Per Sector", std::to_string(geometry.bytesPerSector)});
        }
        break;
    }
    // The two flags are the device row and the indent: only logical drives get the device name,
    // and only found volumes go without the indent.
    case kLogicalDrive:
        addFileSystemRows(volume, rows, true, true);
        break;
    case kImageVolume:
        addFileSystemRows(volume, rows, false, true);
        break;
    case kFoundVolume:
        addFileSystemRows(volume, rows, false, false);
        break;
    default:
        break;
    }

    if (const std::string serial = FormatSerialNumber(volume.serial); !serial.empty())
        rows.push_back({tableRowName(kSerialNumberId), serial});
    rows.push_back({"", ""});
    rows.push_back({tableRowName(kStateId), VolumeStateText(volume.state)});
    return rows;
}

// Sorting and header clicks are switched off because the order carries meaning: spacers and the
// geometry heading make sense only where VolumeInfoRows put them.
CVolumeInfoView::CVolumeInfoView(QWidget* parent) : QTreeWidget(parent)
{
    setObjectName("VolumeInfoList");
    setColumnCount(2);
    setHeaderLabels({" Name ", " Value "});
    setColumnWidth(0, 150);
    setColumnWidth(1, 250);
    setRootIsDecorated(false);
    setSortingEnabled(false);
    header()->setSectionsClickable(false);
    header()->setStretchLastSection(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setFrameShape(QFrame::StyledPanel);
}

void CVolumeInfoView::FillVolumeInfo(const std::shared_ptr<CVolume>& volume)
{
    if (!volume) return;
    // Clearing deletes the old items; the new ones are collected first and added in one call,
    // after which the list owns them.
    clear();
    QList<QTreeWidgetItem*> items;
    for (const VolumeInfoRow& row : VolumeInfoRows(*volume))
        items.push_back(new QTreeWidgetItem({QString::fromStdString(row.name), QString::fromStdString(row.value)}));
    addTopLevelItems(items);
}

}  // namespace recovery::ui

/*
 * Chooses a picture index for a folder, file or drive and turns an index into an icon. FolderImage
 * lets the first matching rule decide, while in DriveImage the drive type can override what the
 * volume's kind gave. ExploreIcon loads the whole table at its first call and serves later calls
 * from it.
 */
#include "recovery/ui/explore/ExploreImages.h"

#include <QString>

#include <array>

#include "recovery/engine/volume/Volume.h"
#include "recovery/ui/app/AppFormat.h"

namespace recovery::ui {
namespace {

// Icon numbers of the indexes; 0 for the two the desktop may give.
constexpr std::array<int, kImageCount> kIconNumbers = {201, 202, 204, 203, 207, 208, 206, 205, 274, 275, 364,
                                                       365, 214, 307, 222, 223, 306, 224, 225, 236, 366};

QIcon loadIcon(int index)
{
    const auto own = [index] {
        return QIcon(QStringLiteral(":/icons/explore/ICON_%1.png").arg(kIconNumbers[static_cast<std::size_t>(index)]));
    };
    if (index == kImageMyComputer || index == kImageRecycleBin) {
        SpecialFolderInfo info;
        const int folder = index == kImageMyComputer ? kCsidlDrives : kCsidlBitBucket;
        // A failed query, or one that brings no icon, falls through to the program's own picture.
        if (GetSpecialFolderInfo(folder, info) == 0 && !info.icon.isNull()) return info.icon;
    }
    return own();
}

}  // namespace

const QIcon& ExploreIcon(int index)
{
    // Loaded once, so the references handed out stay valid until the program ends, and a desktop
    // icon changed later is not picked up.
    static const std::array<QIcon, kImageCount> icons = [] {
        std::array<QIcon, kImageCount> all;
        for (int i = 0; i < kImageCount; ++i) all[static_cast<std::size_t>(i)] = loadIcon(i);
        return all;
    }();
    static const QIcon none;
    return index >= 0 && index < kImageCount ? icons[static_cast<std::size_t>(index)] : none;
}

int FolderImage(const FoundObject& folder, std::int32_t rootFolderId, bool expanded)
{
    if (folder.id == rootFolderId) return kImageFolderOpen;
    if (folder.parentId == found_ids::kParentOfGroupFolders) return kImageDeletedFolder;
    int image = kImageFolder;
    // Tested before the deleted flag, so a deleted folder under the lost folders stays a lost one:
    // 8, or 9 when expanded.
    if (folder.id == found_ids::kParentOfLostFolders || folder.parentId == found_ids::kParentOfLostFolders)
        image = kImageLostFolder;
    else if (folder.Is(found_flags::kDeleted))
        image = kImageDeletedFolder;
    else if (folder.Is(found_flags::kLeadsToDeleted))
        image = kImageFolderWithDeleted;
    // Relies on each open picture having the index after its closed one, as 2 and 3 for a plain
    // folder.
    return expanded ? image + 1 : image;
}

int FileImage(const FoundObject& file)
{
    const bool confirmed = file.Is(found_flags::kConfirmed);
    if (file.Is(found_flags::kDeleted)) return confirmed ? kImageConfirmedDeletedFile : kImageDeletedFile;
    return confirmed ? kImageConfirmedFile : kImageFile;
}

// An unlisted kind keeps -1, for which ExploreIcon gives an empty icon. A confirmed logical drive
// of type 5 gets 15, not 20.
int DriveImage(const CVolume& volume, const FoundObject& object)
{
    int image = -1;
    switch (volume.kind) {
    case kPhysicalDrive: image = kImagePhysicalDrive; break;
    case kLogicalDrive:
        image = object.Is(found_flags::kConfirmed) ? kImageConfirmedLogicalDrive : kImageLogicalDrive;
        break;
    case kPartitionVolume: image = kImagePartition; break;
    case kImageVolume: image = kImageDriveImage; break;
    case kFoundVolume: image = kImageFoundVolume; break;
    case kMyComputerKind: image = kImageMyComputer; break;
    case kRecycleBinKind: image = kImageRecycleBin; break;
    default: break;
    }
    // The drive type wins: removable; remote, CD-ROM and RAM disks.
    switch (volume.driveType) {
    case 2: image = kImageRemovableDrive; break;
    case 4: case 5: case 6: image = kImageLogicalDrive; break;
    default: break;
    }
    return image;
}

}  // namespace recovery::ui

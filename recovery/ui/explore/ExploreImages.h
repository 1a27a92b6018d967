#pragma once

// The pictures of the folder tree and the files lists, by image index, and
// the rules that pick an object's picture. The tree and the lists share the
// indexes 0 to 13; the tree adds the drives (14 to 20).

#include <QIcon>

#include <cstdint>

#include "recovery/engine/common/FoundObject.h"

namespace recovery {
class CVolume;
}

namespace recovery::ui {

enum ExploreImage : int {
    kImageFile = 0,
    kImageDeletedFile = 1,
    kImageFolder = 2,
    kImageFolderOpen = 3,  // also a volume's root folder
    kImageFolderWithDeleted = 4,
    kImageDeletedFolder = 6,  // also a file-type group under "Lost files"
    kImageLostFolder = 8,
    kImageConfirmedFile = 10,
    kImageConfirmedDeletedFile = 11,
    kImageMyComputer = 12,
    kImageRecycleBin = 13,
    kImagePhysicalDrive = 14,
    kImageLogicalDrive = 15,
    kImagePartition = 16,
    kImageDriveImage = 17,
    kImageFoundVolume = 18,
    kImageRemovableDrive = 19,
    kImageConfirmedLogicalDrive = 20,
    kImageCount = 21,
};

// Kinds the tree gives the two built-in volumes.
inline constexpr std::int32_t kMyComputerKind = 32;
inline constexpr std::int32_t kRecycleBinKind = 64;

// The picture of an image index (an empty icon outside the table). My
// Computer and the Recycle Bin are the desktop's own where it has them.
const QIcon& ExploreIcon(int index);

// A folder's index: the volume's root folder, a file-type group, the "Lost
// folders" group and its folders, deleted, leading to deleted, plain; the
// expanded picture follows each of the last four.
int FolderImage(const FoundObject& folder, std::int32_t rootFolderId, bool expanded);
// A file's index: live or deleted, also found by the sector search.
int FileImage(const FoundObject& file);
// A drive item's index by the volume's kind, then by its drive type.
int DriveImage(const CVolume& volume, const FoundObject& object);

}  // namespace recovery::ui

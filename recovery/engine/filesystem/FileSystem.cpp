#include "recovery/engine/filesystem/FileSystem.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "recovery/engine/common/ByteRecord.h"

namespace recovery {
namespace {

constexpr std::size_t kNameUnits = 30;

bool labelAt(std::span<const std::uint8_t> sector, std::size_t offset, std::string_view label)
{
    return sector.size() >= offset + label.size() &&
           std::equal(label.begin(), label.end(), sector.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

CFileSystem::CFileSystem()
{
    root_.flags = found_flags::kFolder | found_flags::kOwnedName;
    root_.name = ".";
}

CFileSystem::~CFileSystem() = default;

std::int32_t CFileSystem::Analyse() { return 0; }

void CFileSystem::ScanFoundRecords(const FoundObject&) {}

std::optional<std::uint64_t> CFileSystem::ClusterOfOffset(std::uint64_t) const { return std::nullopt; }

void CFileSystem::BeginReadAhead() {}

void CFileSystem::EndReadAhead() {}

ReadAheadHold::ReadAheadHold(std::shared_ptr<CFileSystem> reader) : reader_(std::move(reader))
{
    if (reader_) reader_->BeginReadAhead();
}

ReadAheadHold::~ReadAheadHold()
{
    if (reader_) reader_->EndReadAhead();
}

std::uint32_t CFileSystem::FileRead(const FoundObject&, std::span<std::uint8_t>, std::uint64_t, std::uint32_t)
{
    return 0;
}

ObjectDataLimit CFileSystem::DataLimit(const FoundObject&)
{
    return {};
}

DataExtent CFileSystem::ExtentAt(const FoundObject&, std::uint64_t)
{
    return {};
}

std::optional<std::uint64_t> CFileSystem::UsedBytes(const FoundObject&, std::uint64_t)
{
    return std::nullopt;
}

std::optional<DataRecord> CFileSystem::DataRecordOf(const FoundObject&) const
{
    return std::nullopt;
}

void CFileSystem::SetFileSystemName(std::string_view name)
{
    // The record's field holds 29 units and its terminator.
    std::array<std::uint8_t, 2 * kNameUnits> field{};
    writeUtf16Field(field, 0, kNameUnits, name);
    name_ = readUtf16Field(field, 0, kNameUnits);
}

void CFileSystem::SetTypeName(std::int32_t partitionType)
{
    switch (partitionType) {
    case 1:
        name_ = "FAT12";
        break;
    case 4:
    case 6:
        name_ = "FAT16";
        break;
    case 7:
    case 128:
        name_ = "NTFS";
        break;
    case 11:
    case 12:
        name_ = "FAT32";
        break;
    default:
        name_ = "Unknown";
    }
}

std::int32_t CFileSystem::DetectType(std::span<const std::uint8_t> bootSector)
{
    std::int32_t type = 0;
    if (labelAt(bootSector, 3, "NTFS    ")) type = 7;
    if (labelAt(bootSector, 82, "FAT32   ")) type = 11;
    if (labelAt(bootSector, 54, "FAT16   ")) type = 4;
    if (labelAt(bootSector, 54, "FAT12   ")) type = 1;
    return type;
}

}  // namespace recovery

#pragma once

// The explore view's list of facts about the drive, partition, image or
// found volume chosen in the folder tree: name and value rows. The rows come
// from VolumeInfoRows, without widgets; the texts of sizes, serial numbers
// and states are shared with the volume information sheet.

#include <QTreeWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace recovery {
class CVolume;
}

namespace recovery::ui {

struct VolumeInfoRow {
    std::string name;
    std::string value;
    bool operator==(const VolumeInfoRow&) const = default;
};

// "N GB", "N MB" or "N KB" (nothing at 1024 bytes or less), then
// " (" the grouped byte count " bytes)".
std::string FormatTotalSpace(std::uint64_t bytes);
// The high half (when not 0) and the low half in hexadecimal; "" when the
// low half is 0.
std::string FormatSerialNumber(std::uint64_t serial);
// "Information request", "Ready", "Analyzing" or "Not Ready".
std::string VolumeStateText(std::int32_t state);
// The text of a disk's media type; "" for a number without one.
std::string MediaTypeText(std::uint32_t mediaType);

// The rows of the list for the volume, in order.
std::vector<VolumeInfoRow> VolumeInfoRows(CVolume& volume);

class CVolumeInfoView final : public QTreeWidget {
    Q_OBJECT
public:
    explicit CVolumeInfoView(QWidget* parent = nullptr);

    // Refills the rows; a null volume changes nothing.
    void FillVolumeInfo(const std::shared_ptr<CVolume>& volume);
};

}  // namespace recovery::ui

#pragma once

// The read-only sheet that Properties opens for a drive item: General
// (names, state, label, OEM identifier, serial number, sizes), Information
// (offset and cluster figures) and, for a volume with a recognised file
// system, Capabilities (one line per file-system flag).

#include <cstdint>
#include <memory>
#include <string>

#include "recovery/ui/controls/ResizablePropertySheet.h"

class QLabel;

namespace recovery {
class CVolume;
}

namespace recovery::ui {

class CVolumeInformationDlg;

// The byte offset of the volume from the start of its physical drive.
std::int64_t OffsetFromPhysicalDrive(const CVolume& volume);
// Bytes per cluster over bytes per sector (512 when that is 0); 0 without clusters.
std::uint32_t SectorsPerCluster(const CVolume& volume);
// The free space as far as it is known: never a 0 that only means "not yet".
std::string FreeSpaceText(const CVolume& volume);

class CVolumeInformationPage : public CResizablePropertyPageImpl {
    Q_OBJECT
public:
    CVolumeInformationPage(QString title, int dialogId, CVolumeInformationDlg& sheet);
    void SetVolume(std::shared_ptr<CVolume> volume) { volume_ = std::move(volume); }
    QLabel* Control(int id) const;

    void OnInitDialog() override;

protected:
    virtual void Build() = 0;
    virtual void Fill(CVolume& volume) = 0;
    void SetControlText(int id, const std::string& text);

    std::shared_ptr<CVolume> volume_;

private:
    CVolumeInformationDlg& sheet_;
    std::string section_;
};

class CVolumeInformationDlg_General final : public CVolumeInformationPage {
    Q_OBJECT
public:
    explicit CVolumeInformationDlg_General(CVolumeInformationDlg& sheet);

private:
    void Build() override;
    void Fill(CVolume& volume) override;
};

class CVolumeInformationDlg_Information final : public CVolumeInformationPage {
    Q_OBJECT
public:
    explicit CVolumeInformationDlg_Information(CVolumeInformationDlg& sheet);

private:
    void Build() override;
    void Fill(CVolume& volume) override;
};

class CVolumeInformationDlg_Capabilities final : public CVolumeInformationPage {
    Q_OBJECT
public:
    explicit CVolumeInformationDlg_Capabilities(CVolumeInformationDlg& sheet);

private:
    void Build() override;
    void Fill(CVolume& volume) override;
};

class CVolumeInformationDlg final : public CResizablePropertySheetImpl {
    Q_OBJECT
public:
    CVolumeInformationDlg(QString title, int startPage, QWidget* parent);

    // Adds General and Information, and Capabilities for a volume whose
    // reader has a partition type; hands every page the volume.
    void SetVolume(std::shared_ptr<CVolume> volume);
    const std::shared_ptr<CVolume>& Volume() const { return volume_; }

    // A page was made (0x813F): the first one centres the sheet on its parent.
    void OnPageInitialized();
    int TimesCentred() const { return timesCentred_; }

private:
    std::shared_ptr<CVolume> volume_;
    bool centred_ = false;
    int timesCentred_ = 0;
};

// Shows the sheet for the volume modally over `owner`.
void ShowVolumeInformation(QWidget* owner, const std::shared_ptr<CVolume>& volume, const std::string& title);

}  // namespace recovery::ui

#pragma once

// "Create Virtual Drive": marks a part of a drive with the range slider and
// adds that part as a found volume, so a file system starting there is read.

#include <QDialog>

#include <cstdint>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;

namespace recovery {
class CLocalComputer;
class CVolume;
}  // namespace recovery

namespace recovery::ui {

class CRangeCtrl;

// Tenths of a decimal gigabyte in `bytes`.
std::int64_t TenthsOfGigabyte(std::uint64_t bytes);
// "%d.%d" of a count of tenths.
QString TenthsText(std::int64_t tenths);

class CVolumeVirtualDlg final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kOk = 1;
    static constexpr int kCancel = 2;

    CVolumeVirtualDlg(CLocalComputer& computer, std::shared_ptr<CVolume> volume, QWidget* owner = nullptr);

    // Modal over the owner and centred on it; kOk once the drive is added, else kCancel.
    int DoModal(QWidget* owner);
    // The volume's frame seam: the dialog over `owner` for the process's computer.
    static void ShowFor(QWidget* owner, const std::shared_ptr<CVolume>& volume);

    CRangeCtrl& Range() const { return *range_; }
    // The byte range the slider marks, both ends on 512-byte boundaries.
    std::uint64_t StartOffset() const;
    std::uint64_t EndOffset() const;

    void OnOK();
    void OnCancel();
    void OnHelp();

protected:
    bool event(QEvent* event) override;
    void reject() override { OnCancel(); }

private:
    void OnInitDialog();
    void OnRangeChanged(int low, int high);

    CLocalComputer& computer_;
    std::shared_ptr<CVolume> volume_;
    CRangeCtrl* range_ = nullptr;
    QLineEdit* startEdit_ = nullptr;
    QLineEdit* sizeEdit_ = nullptr;
    QComboBox* startUnit_ = nullptr;
    QComboBox* sizeUnit_ = nullptr;
    QLabel* sizeLabel_ = nullptr;
    bool updating_ = false;
};

// Fills the main frame's "Create Virtual Drive" entry for every frame made afterwards.
void RegisterVirtualDriveDialog();

}  // namespace recovery::ui

#pragma once

// The signature editor's two hex views, one above the other: the shown
// fragment's 512 pattern bytes ("Signature Data") and its 512 mask bytes
// ("Signature Mask"), edited in place. Unprintable bytes show as blanks.

#include <QSplitter>

#include <cstdint>
#include <span>

namespace platform::ui {
class CPaneContainer;
}

namespace recovery {

class CHexEditorCtrl;

class CSignatureDataViewCtrl : public QSplitter {
    Q_OBJECT
public:
    explicit CSignatureDataViewCtrl(QWidget* parent = nullptr);

    // Shows the caller's bytes, which must outlive their use here; empty
    // spans show nothing.
    void SetData(std::span<std::uint8_t> pattern, std::span<std::uint8_t> mask);

    CHexEditorCtrl* DataView() const { return data_; }
    CHexEditorCtrl* MaskView() const { return mask_; }
    platform::ui::CPaneContainer* DataPane() const { return dataPane_; }
    platform::ui::CPaneContainer* MaskPane() const { return maskPane_; }

private:
    platform::ui::CPaneContainer* dataPane_;
    platform::ui::CPaneContainer* maskPane_;
    CHexEditorCtrl* data_;
    CHexEditorCtrl* mask_;
};

}  // namespace recovery

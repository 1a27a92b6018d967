#pragma once

// The signature editor (dialog 320), shared by the signature wizard's
// third page and the "Signature" property page: the shown fragment's
// pattern and mask, "+", "-", ">", "<", its index, the compared length and
// "Check by bits". It edits its own copy of the type's signatures; Store
// writes them into a type.

#include <QWidget>

#include <cstdint>
#include <memory>
#include <span>

#include "recovery/engine/filetypes/FileType.h"
#include "recovery/engine/filetypes/SignatureFragments.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace recovery {

class CSignatureDataViewCtrl;

// Identifiers (object names) of the form's controls.
namespace signature_stamp_ids {
inline constexpr int kDialog = 320;
inline constexpr int kDataView = 1300;
inline constexpr int kRemove = 1301;
inline constexpr int kPrevious = 1302;
inline constexpr int kIndex = 1303;
inline constexpr int kNext = 1304;
inline constexpr int kAdd = 1305;
inline constexpr int kLength = 1306;
inline constexpr int kByBits = 1307;
inline constexpr int kText = 1308;
}  // namespace signature_stamp_ids

class CSignatureStampForm : public QWidget {
    Q_OBJECT
public:
    explicit CSignatureStampForm(QWidget* parent = nullptr);
    ~CSignatureStampForm() override;

    // Takes a copy of the type's signatures and shows the first fragment.
    void Load(const CFileType& type);
    // Keeps the shown fragment, then gives the type the edited signatures.
    void Store(CFileType& type);
    // Keeps the shown fragment; false, with a beep and the focus in the
    // length field of the first fragment that compares no byte (shown).
    bool Validate();
    // A new analysis result (512 pattern bytes, 512 mask bytes) into the
    // first fragment, its length kept; "Check by bits" when the mask keeps
    // single bits of some byte.
    void PutIntoFirst(std::span<const std::uint8_t> patternAndMask);

    const CSignatureFragmentList& Fragments() const { return *list_; }
    CSignatureDataViewCtrl* DataView() const { return view_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* RemoveButton() const { return remove_; }
    QPushButton* NextButton() const { return next_; }
    QPushButton* PreviousButton() const { return previous_; }
    QLineEdit* IndexField() const { return index_; }
    QSpinBox* LengthBox() const { return length_; }
    QCheckBox* ByBitsBox() const { return byBits_; }

private:
    FragmentFields fields() const;
    void showFragment();
    void onAdd();
    void onRemove();
    void onNext();
    void onPrevious();

    CFileType edited_;
    std::unique_ptr<CSignatureFragmentList> list_;
    CSignatureDataViewCtrl* view_;
    QLabel* text_;
    QPushButton* remove_;
    QPushButton* previous_;
    QLineEdit* index_;
    QPushButton* next_;
    QPushButton* add_;
    QSpinBox* length_;
    QCheckBox* byBits_;
};

}  // namespace recovery

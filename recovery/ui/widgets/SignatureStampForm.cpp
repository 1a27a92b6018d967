/*
 * Edits a list of signature fragments, one shown at a time. The hex views work directly on the
 * list's bytes, while the length and the check box hold their values only in the controls until
 * fields() is passed to the list. So adding, stepping, validating, storing and taking a new
 * analysis result all pass fields() on first. Whatever changes the shown fragment ends in
 * showFragment, which refills the controls. Load copies a type's signatures into edited_ and
 * builds a new list from it; Store copies edited_ out again.
 */
#include "recovery/ui/widgets/SignatureStampForm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "platform/ui/MessageBox.h"
#include "recovery/ui/widgets/FormControls.h"
#include "recovery/ui/widgets/SignatureDataViewCtrl.h"

namespace recovery {
namespace {

using form_controls::named;

// In a dialog an auto-default button could be pressed by Enter typed in another field. The width
// is taken from the font, so the four buttons come out equal whatever their sign.
QPushButton* smallButton(const char* text, int id)
{
    auto* button = named(new QPushButton(QString::fromUtf8(text)), id);
    button->setAutoDefault(false);
    button->setFixedWidth(button->fontMetrics().horizontalAdvance(QStringLiteral("MM")) + 12);
    return button;
}

}  // namespace

// edited_ must stay declared before list_, which is built from it.
CSignatureStampForm::CSignatureStampForm(QWidget* parent)
    : QWidget(parent),
      list_(std::make_unique<CSignatureFragmentList>(edited_)),
      view_(named(new CSignatureDataViewCtrl, signature_stamp_ids::kDataView)),
      text_(named(new QLabel(QStringLiteral(
                      "The program has analyzed the files you submitted and has found some coinciding bits "
                      "shown above. Edit the data and the mask where needed, set how many bytes from the "
                      "beginning are compared, and add a fragment for every further form of the files.")),
                  signature_stamp_ids::kText)),
      remove_(smallButton("-", signature_stamp_ids::kRemove)),
      previous_(smallButton("<", signature_stamp_ids::kPrevious)),
      index_(named(new QLineEdit, signature_stamp_ids::kIndex)),
      next_(smallButton(">", signature_stamp_ids::kNext)),
      add_(smallButton("+", signature_stamp_ids::kAdd)),
      length_(named(new QSpinBox, signature_stamp_ids::kLength)),
      byBits_(named(new QCheckBox(QStringLiteral("Check by bits")), signature_stamp_ids::kByBits))
{
    setObjectName(QString::number(signature_stamp_ids::kDialog));
    text_->setWordWrap(true);
    index_->setReadOnly(true);
    index_->setAlignment(Qt::AlignCenter);
    index_->setFixedWidth(index_->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 12);
    // fields() narrows the value to 16 bits, so this upper bound must fit in them.
    length_->setRange(0, kMaxFragmentLength);

    auto* steps = new QHBoxLayout;
    steps->addWidget(remove_);
    steps->addWidget(previous_);
    steps->addWidget(index_);
    steps->addWidget(next_);
    steps->addWidget(add_);
    steps->addSpacing(16);
    auto* lengthLabel = new QLabel(QStringLiteral("Compare byte count from begin:"));
    lengthLabel->setBuddy(length_);
    steps->addWidget(lengthLabel);
    steps->addWidget(length_);
    steps->addSpacing(16);
    steps->addWidget(byBits_);
    steps->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_, 1);
    layout->addLayout(steps);
    layout->addWidget(text_);

    connect(add_, &QPushButton::clicked, this, &CSignatureStampForm::onAdd);
    connect(remove_, &QPushButton::clicked, this, &CSignatureStampForm::onRemove);
    connect(next_, &QPushButton::clicked, this, &CSignatureStampForm::onNext);
    connect(previous_, &QPushButton::clicked, this, &CSignatureStampForm::onPrevious);
    showFragment();
}

// list_ is destroyed before the QWidget base deletes the child widgets, so without this step view_
// would still hold spans into freed bytes.
CSignatureStampForm::~CSignatureStampForm()
{
    // The hex views show the list's working bytes: let them go first.
    view_->SetData({}, {});
}

FragmentFields CSignatureStampForm::fields() const
{
    return {static_cast<std::uint16_t>(length_->value()), byBits_->isChecked()};
}

// A negative Current() means there is no fragment: the index is blank, and the length and the
// check box are disabled.
void CSignatureStampForm::showFragment()
{
    view_->SetData(list_->Pattern(), list_->Mask());
    const FragmentFields shown = list_->Shown();
    length_->setValue(shown.length);
    byBits_->setChecked(shown.byBits);
    const bool any = list_->Current() >= 0;
    index_->setText(any ? QString::number(list_->Current()) : QString());
    length_->setEnabled(any);
    byBits_->setEnabled(any);
}

void CSignatureStampForm::Load(const CFileType& type)
{
    // The views must let go of the old list's bytes before that list is replaced. The new list is
    // made only after edited_ has its new signatures.
    view_->SetData({}, {});
    edited_.AssignSignatures(type);
    list_ = std::make_unique<CSignatureFragmentList>(edited_);
    showFragment();
}

void CSignatureStampForm::Store(CFileType& type)
{
    // Without this a length typed since the last step would be missing from what the type
    // receives.
    list_->Keep(fields());
    type.AssignSignatures(edited_);
}

// Keep comes first so that the check sees the values now in the controls. With lengths 16, 0 and
// 0, the fragment with index 1 is shown for correction.
bool CSignatureStampForm::Validate()
{
    list_->Keep(fields());
    const auto empty = list_->FirstComparingNothing();
    if (!empty) return true;
    list_->Show(*empty);
    showFragment();
    platform::ui::beep();
    length_->setFocus();
    length_->selectAll();
    return false;
}

// The span must hold at least kMaskedPatternSize bytes, the pattern, before the mask begins. Keep
// runs first so that a length just typed survives the refill. A mask byte such as 0xF0 keeps
// single bits and turns the check box on, while 0x00 and 0xFF do not.
void CSignatureStampForm::PutIntoFirst(std::span<const std::uint8_t> patternAndMask)
{
    list_->Keep(fields());
    const auto mask = patternAndMask.subspan(element_layout::kMaskedPatternSize);
    list_->PutIntoFirst(patternAndMask, MaskNeedsBits(mask));
    showFragment();
}

void CSignatureStampForm::onAdd()
{
    list_->Add(fields());
    showFragment();
}

// Remove takes no fields, unlike the other steps. When it returns false the controls are left
// alone, with any values not yet kept.
void CSignatureStampForm::onRemove()
{
    if (list_->Remove()) showFragment();
}

void CSignatureStampForm::onNext()
{
    list_->Next(fields());
    showFragment();
}

void CSignatureStampForm::onPrevious()
{
    list_->Previous(fields());
    showFragment();
}

}  // namespace recovery

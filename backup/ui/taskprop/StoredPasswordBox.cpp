#include "backup/ui/taskprop/StoredPasswordBox.h"

#include <QLineEdit>

#include "backup/model/widgets/WindowUtils.h"

namespace {

// A private-use character nobody types: whatever is left of the placeholder
// after an edit can be told from the typed text.
constexpr QChar kPlaceholderChar(0xE000);
constexpr int kPlaceholderLength = 8;

}  // namespace

TStoredPasswordBox::TStoredPasswordBox(QLineEdit* box) : QObject(box), box_(box)
{
    MaskPasswordBox(box_);
    connect(box_, &QLineEdit::textEdited, this, &TStoredPasswordBox::textEdited);
}

void TStoredPasswordBox::Load(bool passwordSet)
{
    box_->setText(passwordSet ? QString(kPlaceholderLength, kPlaceholderChar) : QString());
    edited_ = false;
}

void TStoredPasswordBox::textEdited(const QString& text)
{
    if (edited_) return;
    edited_ = true;
    if (!text.contains(kPlaceholderChar)) return;
    QString typed = text;
    typed.remove(kPlaceholderChar);
    box_->setText(typed);
}

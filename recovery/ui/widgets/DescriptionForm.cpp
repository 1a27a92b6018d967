/*
 * Puts four length-limited text fields in a form and moves three of them between the screen and a
 * file-type record. Load copies the record into the fields and Store copies the fields back, so
 * Load has to run first, or blank fields replace the record's texts.
 */
#include "recovery/ui/widgets/DescriptionForm.h"

#include <QFormLayout>
#include <QLineEdit>

#include <algorithm>

#include "recovery/engine/filetypes/FileType.h"
#include "recovery/ui/widgets/FormControls.h"

namespace recovery {
namespace {

using form_controls::lineEdit;

}  // namespace

CDescriptionForm::CDescriptionForm(QWidget* parent)
    : QWidget(parent),
      title_(lineEdit(description_ids::kTitle, kTitleLimit)),
      fullName_(lineEdit(description_ids::kFullName, kFullNameLimit)),
      url_(lineEdit(description_ids::kUrl, kUrlLimit)),
      category_(lineEdit(description_ids::kCategory, kFullNameLimit))
{
    setObjectName(QString::number(description_ids::kDialog));
    // Built on this widget, the layout makes the form the parent, and so the owner, of the added
    // fields.
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(QStringLiteral("Title:"), title_);
    form->addRow(QStringLiteral("Short description:"), fullName_);
    form->addRow(QStringLiteral("Desctiption url:"), url_);
    form->addRow(QStringLiteral("Category:"), category_);
}

void CDescriptionForm::Load(const CFileType& type)
{
    title_->setText(QString::fromStdString(type.ShortName()));
    fullName_->setText(QString::fromStdString(type.FullName()));
    // A longer stored address is shown whole, so that storing keeps it.
    const QString url = QString::fromStdString(type.DescriptionUrl());
    // The limit is raised before the text is set, because QLineEdit cuts text at its maximum
    // length: 300 units raise it to 300, while 40 leave it at 260.
    url_->setMaxLength(std::max<int>(kUrlLimit, static_cast<int>(url.size())));
    url_->setText(url);
}

void CDescriptionForm::Store(CFileType& type) const
{
    type.SetShortName(title_->text().toStdString());
    type.SetFullName(fullName_->text().toStdString());
    type.SetDescriptionUrl(url_->text().toStdString());
}

}  // namespace recovery

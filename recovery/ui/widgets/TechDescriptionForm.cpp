/*
 * Copies a file type's technical fields into widgets and back. Load has to come first: it fills
 * the group list, sets the id's range and remembers the database record whose id does not count as
 * taken. Store writes into the caller's type without any check, so a caller that must avoid
 * duplicate ids calls Validate before it. Both take the enabled state of the id box as the sign
 * that the id may change.
 */
#include "recovery/ui/widgets/TechDescriptionForm.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/ui/MessageBox.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/ui/widgets/FormControls.h"

namespace recovery {
namespace {

using form_controls::lineEdit;
using form_controls::named;

// A spin box clamps the values it is given. With the size's lower bound of 1, a type of size 0
// shows as 1, and Store then writes 1.
QSpinBox* spinBox(int id, int low, int high)
{
    auto* box = named(new QSpinBox, id);
    box->setRange(low, high);
    return box;
}

}  // namespace

// The form keeps a reference to the database, which must outlive it.
CTechDescriptionForm::CTechDescriptionForm(const CFileTypeDB& types, QWidget* parent)
    : QWidget(parent),
      types_(types),
      group_(named(new QComboBox, tech_description_ids::kGroup)),
      newGroup_(named(new QPushButton(QStringLiteral("New...")), tech_description_ids::kNewGroup)),
      extensions_(lineEdit(tech_description_ids::kExtensions, kExtensionsLimit)),
      namePrefix_(lineEdit(tech_description_ids::kNamePrefix, kNamePrefixLimit)),
      size_(spinBox(tech_description_ids::kSize, 1, std::numeric_limits<std::int32_t>::max())),
      searchOrder_(spinBox(tech_description_ids::kSearchOrder, 0, 100)),
      typeId_(spinBox(tech_description_ids::kTypeId, kFirstUserTypeId, kLastUserTypeId)),
      coincidence_(spinBox(tech_description_ids::kCoincidence, 0, 100))
{
    setObjectName(QString::number(tech_description_ids::kDialog));
    newGroup_->setAutoDefault(false);  // offered, but adds no group

    auto* groupRow = new QHBoxLayout;
    groupRow->addWidget(group_, 1);
    groupRow->addWidget(newGroup_);

    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    // Texts take the width; numbers keep their own.
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form->addRow(QStringLiteral("Group:"), groupRow);
    form->addRow(QStringLiteral("File extentions:"), extensions_);
    form->addRow(QStringLiteral("Recovered name prefix:"), namePrefix_);
    form->addRow(QStringLiteral("Typically file size (Kb):"), size_);
    form->addRow(QStringLiteral("Search Order:"), searchOrder_);
    form->addRow(QStringLiteral("Coincidence (%):"), coincidence_);
    form->addRow(QStringLiteral("Internal Format ID:"), typeId_);
}

void CTechDescriptionForm::Load(const CFileType& type, const CFileType* inDatabase)
{
    // Held until the next Load for Validate, so the record must stay in place that long.
    inDatabase_ = inDatabase;
    group_->clear();
    const std::vector<FileTypeGroup*> groups = types_.Groups();
    {
        // The names and ids are read from the database's own group records, hence the shared lock.
        // The inner block ends it before the other fields are filled.
        auto lock = types_.LockShared();
        for (const FileTypeGroup* group : groups)
            group_->addItem(QString::fromStdString(group->ShortName()), group->GroupId());
    }
    // findData gives -1 for a group that is not listed, which max turns into the first entry. With
    // no groups at all the index stays -1, and Store then leaves the type's group as it was.
    group_->setCurrentIndex(std::max(group_->findData(type.GroupId()), 0));
    extensions_->setText(QString::fromStdString(type.Extensions()));
    namePrefix_->setText(QString::fromStdString(type.NamePrefix()));
    size_->setValue(type.DefaultSizeKb());
    searchOrder_->setValue(type.SearchOrder());
    coincidence_->setValue(type.Coincidence());
    // A built-in type's id shows as it is and cannot change.
    const bool userType = type.TypeId() >= kFirstUserTypeId;
    // The range must be set before the value, which would otherwise be clamped to the range left
    // by the previous type. A built-in id of 12, say, gets the range 12 to 12.
    typeId_->setRange(userType ? kFirstUserTypeId : type.TypeId(), userType ? kLastUserTypeId : type.TypeId());
    typeId_->setValue(type.TypeId());
    typeId_->setEnabled(userType);
}

void CTechDescriptionForm::Store(CFileType& type) const
{
    if (group_->currentIndex() >= 0) type.SetGroupId(group_->currentData().toInt());
    type.SetExtensions(extensions_->text().toStdString());
    type.SetNamePrefix(namePrefix_->text().toStdString());
    type.SetDefaultSizeKb(size_->value());
    type.SetSearchOrder(searchOrder_->value());
    type.SetCoincidence(coincidence_->value());
    // A built-in type keeps its id, since its box is disabled by Load.
    if (typeId_->isEnabled()) type.SetTypeId(typeId_->value());
}

// An id that cannot be edited passes without a look at the database, as the user could not correct
// it here. Nothing is changed on failure; the id is only selected for retyping.
bool CTechDescriptionForm::Validate()
{
    if (!typeId_->isEnabled() || !types_.TypeIdInUse(typeId_->value(), inDatabase_)) return true;
    platform::ui::beep();
    typeId_->setFocus();
    typeId_->selectAll();
    return false;
}

}  // namespace recovery

#pragma once

// A type's technical information (dialog 321), shared by the signature
// wizard's fourth page and the "Technical Info" property page: its group,
// extensions, name prefix, typical size, search order, coincidence and id.

#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace recovery {

class CFileType;
class CFileTypeDB;

namespace tech_description_ids {
inline constexpr int kDialog = 321;
inline constexpr int kGroup = 1310;
inline constexpr int kNewGroup = 1311;
inline constexpr int kExtensions = 1312;
inline constexpr int kNamePrefix = 1313;
inline constexpr int kSize = 1314;
inline constexpr int kSearchOrder = 1315;
inline constexpr int kTypeId = 1316;
inline constexpr int kCoincidence = 1317;
}  // namespace tech_description_ids

class CTechDescriptionForm : public QWidget {
    Q_OBJECT
public:
    // Text limits in UTF-16 units: the record's fields less their terminator.
    static constexpr int kExtensionsLimit = 99;
    static constexpr int kNamePrefixLimit = 29;

    explicit CTechDescriptionForm(const CFileTypeDB& types, QWidget* parent = nullptr);

    // Shows the type's fields, the database's groups by short name with
    // the type's group selected (else the first). The id is disabled below
    // the first user id. `inDatabase` is the record the type was copied
    // from, whose own id is not another type's.
    void Load(const CFileType& type, const CFileType* inDatabase = nullptr);
    void Store(CFileType& type) const;
    // False, with a beep and the focus in the id, when another type of the
    // database has the id.
    bool Validate();

    QComboBox* GroupBox() const { return group_; }
    QPushButton* NewGroupButton() const { return newGroup_; }
    QLineEdit* ExtensionsField() const { return extensions_; }
    QLineEdit* NamePrefixField() const { return namePrefix_; }
    QSpinBox* SizeBox() const { return size_; }
    QSpinBox* SearchOrderBox() const { return searchOrder_; }
    QSpinBox* TypeIdBox() const { return typeId_; }
    QSpinBox* CoincidenceBox() const { return coincidence_; }

private:
    const CFileTypeDB& types_;
    const CFileType* inDatabase_ = nullptr;
    QComboBox* group_;
    QPushButton* newGroup_;
    QLineEdit* extensions_;
    QLineEdit* namePrefix_;
    QSpinBox* size_;
    QSpinBox* searchOrder_;
    QSpinBox* typeId_;
    QSpinBox* coincidence_;
};

}  // namespace recovery

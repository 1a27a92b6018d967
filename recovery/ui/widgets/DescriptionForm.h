#pragma once

// A type's description (dialog 322), shared by the signature wizard's fifth
// page and the "Description" property page: title (the short name), short
// description (the full name), description address and a category that is
// not stored.

#include <QWidget>

class QLineEdit;

namespace recovery {

class CFileType;

namespace description_ids {
inline constexpr int kDialog = 322;
inline constexpr int kTitle = 1320;
inline constexpr int kFullName = 1321;
inline constexpr int kUrl = 1322;
inline constexpr int kCategory = 1323;
}  // namespace description_ids

class CDescriptionForm : public QWidget {
    Q_OBJECT
public:
    // Text limits in UTF-16 units, within the record's fields less their terminator.
    static constexpr int kTitleLimit = 99;
    static constexpr int kFullNameLimit = 259;
    static constexpr int kUrlLimit = 260;

    explicit CDescriptionForm(QWidget* parent = nullptr);

    void Load(const CFileType& type);
    void Store(CFileType& type) const;
    // Every text fits its field: nothing to refuse.
    bool Validate() { return true; }

    QLineEdit* TitleField() const { return title_; }
    QLineEdit* FullNameField() const { return fullName_; }
    QLineEdit* UrlField() const { return url_; }
    QLineEdit* CategoryField() const { return category_; }

private:
    QLineEdit* title_;
    QLineEdit* fullName_;
    QLineEdit* url_;
    QLineEdit* category_;
};

}  // namespace recovery

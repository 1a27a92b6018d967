#pragma once

// "File Format Properties": the tabbed sheet that edits one file type or
// group: "Description", "Technical Info" and, for the types users make (id
// 1000 or more), "Signature". The pages edit a copy of the record; OK puts
// the copy into the database under its exclusive lock, Cancel leaves the
// record as it was. The database is written at its next save.

#include <memory>

#include "platform/ui/widgets/PropertySheet.h"
#include "recovery/engine/filetypes/FileType.h"

namespace recovery {

class CFileTypeDB;
class CDescriptionForm;
class CTechDescriptionForm;
class CSignatureStampForm;

// The pages, each around its form.
class CObjectInformationView_Decription : public platform::ui::PropertyPage {
    Q_OBJECT
public:
    explicit CObjectInformationView_Decription(CFileType& record);
    CDescriptionForm* Form() const { return form_; }
    void OnInitDialog() override;
    int OnApply() override;

private:
    CFileType& record_;
    CDescriptionForm* form_;
};

class CObjectInformationView_TechDecription : public platform::ui::PropertyPage {
    Q_OBJECT
public:
    CObjectInformationView_TechDecription(CFileTypeDB& types, CFileType& record, const CFileType* inDatabase);
    CTechDescriptionForm* Form() const { return form_; }
    void OnInitDialog() override;
    int OnApply() override;

private:
    CFileType& record_;
    const CFileType* inDatabase_;
    CTechDescriptionForm* form_;
};

class CObjectInformationView_SignatureStamp : public platform::ui::PropertyPage {
    Q_OBJECT
public:
    explicit CObjectInformationView_SignatureStamp(CFileType& record);
    CSignatureStampForm* Form() const { return form_; }
    void OnInitDialog() override;
    int OnApply() override;

private:
    CFileType& record_;
    CSignatureStampForm* form_;
};

class CObjectInformationView : public platform::ui::PropertySheet {
    Q_OBJECT
public:
    CObjectInformationView(CFileTypeDB& types, QWidget* parent);
    ~CObjectInformationView() override;

    // Gives the sheet the record to edit (once, before it shows).
    void SetRecord(CFileType& type);
    // The copy the pages edit.
    const CFileType& Edited() const { return *edited_; }

    // Shows the properties of a type modally over `owner`; IDOK or IDCANCEL.
    static int ShowModal(QWidget* owner, CFileTypeDB& types, CFileType& type);

protected:
    void showEvent(QShowEvent* event) override;

private:
    CFileTypeDB& types_;
    std::unique_ptr<CFileType> edited_;
    CFileType* record_ = nullptr;
    bool sized_ = false;
};

// Makes the file-type trees' "Properties..." and double click open the sheet.
void RegisterFileTypeProperties();

}  // namespace recovery

#pragma once

// The signature creation wizard: sample files in, a learned file type out.
// Page 1 lists the samples, page 2 finds the bits they share, pages 3 to 5
// edit the new type's fragments, settings and texts, and Finish adds the
// type to the database, writes it to a ".filesig" file or mails it.
//
// The wizard is a modeless sheet; it ends on Finish, Cancel or its close
// box (sheetEnded), and whoever runs its mode ends the mode then.

#include <QPointer>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/widgets/PropertySheet.h"
#include "recovery/engine/filetypes/FileType.h"
#include "recovery/engine/filetypes/SignatureCreate.h"

class QCheckBox;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace recovery {

class CDescriptionForm;
class CFileTypeDB;
class CSignatureStampForm;
class CTechDescriptionForm;

namespace signature_pages {
inline constexpr int kSamples = 0;
inline constexpr int kAnalysis = 1;
inline constexpr int kFragments = 2;
inline constexpr int kTechnical = 3;
inline constexpr int kDescription = 4;
inline constexpr int kFinish = 5;
}  // namespace signature_pages

class CSignatureCreateWizard : public platform::ui::PropertySheet {
    Q_OBJECT
public:
    static constexpr const char* kSaveBoxText = "Save to file";
    static constexpr const char* kMailBoxText = "Send to Fern Wright by e-mail";
    static constexpr const char* kAddBoxText = "Add to signatures list";
    static constexpr const char* kWriteErrorText = "Error write a file!";
    static constexpr const char* kMailTooLargeText = "The signature is too large to send by e-mail (%d bytes of text).";
    static constexpr const char* kSignatureFileSuffix = "filesig";

    // `fileTypes`: where Finish adds the new type, whose groups and ids
    // page 4 shows; `mailRecipient`: where the send box mails it.
    CSignatureCreateWizard(CFileTypeDB& fileTypes, std::string mailRecipient, QWidget* parent = nullptr);
    ~CSignatureCreateWizard() override;

    // Picture 317, our own.
    static QPixmap HeaderPicture();

    CFileTypeDB& FileTypes() const { return fileTypes_; }
    const std::string& MailRecipient() const { return mailRecipient_; }
    CFileType& NewType() { return newType_; }
    SignatureAnalysis& Analysis() { return analysis_; }
    const std::vector<SignatureSample>& Samples() const { return samples_; }
    // Reads a sample of every path, in order.
    void RebuildSamples(const std::vector<std::string>& paths);
    // Grows with every analysis run and every Skip: page 3 takes the result
    // into the first fragment when it changed.
    int ResultGeneration() const { return resultGeneration_; }
    void NoteNewResult() { ++resultGeneration_; }

    // Finish's steps in order; true keeps the wizard open.
    bool RunFinish(bool addToList, bool saveToFile, bool sendByMail);

protected:
    // Pages keep a margin from the sheet's edges and dividers.
    void PlacePage(platform::ui::PropertyPage* page) override;

private:
    CFileTypeDB& fileTypes_;
    std::string mailRecipient_;
    CFileType newType_;
    SignatureAnalysis analysis_;
    std::vector<SignatureSample> samples_;
    int resultGeneration_ = 0;
};

class CNewSignaturePage : public platform::ui::PropertyPage {
    Q_OBJECT
public:
    CNewSignaturePage(int dialogId, const QString& title);
    CSignatureCreateWizard* Wizard() const;
    int DialogId() const { return dialogId_; }

private:
    int dialogId_;
};

// Page 1: the sample files.
class CNewSignature_Step1 final : public CNewSignaturePage {
    Q_OBJECT
public:
    CNewSignature_Step1();
    void OnInitDialog() override;
    bool OnSetActive() override;
    bool OnKillActive() override;

    std::vector<std::string> Paths() const;
    void SelectFiles();
    void RemoveSelected();
    void Skip();

private:
    void updateButtons();

    QListWidget* list_ = nullptr;
};

// Page 2: the analysis, run once the page shows.
class CNewSignature_Step2 final : public CNewSignaturePage {
    Q_OBJECT
public:
    CNewSignature_Step2();
    bool OnSetActive() override;
    bool IsRunning() const { return running_; }

private:
    void runAnalysis();

    QProgressBar* progress_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    bool running_ = false;
};

// Pages 3 to 5 hold the type's forms and store them into the new type
// whenever they are left.

// Page 3: the fragments. Each new analysis result goes into the first
// fragment, its length kept; nothing else changes on arrival.
class CNewSignature_Step3 final : public CNewSignaturePage {
    Q_OBJECT
public:
    CNewSignature_Step3();
    void OnInitDialog() override;
    bool OnSetActive() override;
    bool OnKillActive() override;
    platform::ui::PageTurn OnWizardNext() override;
    CSignatureStampForm* Form() const { return form_; }

private:
    CSignatureStampForm* form_ = nullptr;
    int takenGeneration_ = 0;
};

// Page 4: the settings, filled with their defaults on the first arrival.
class CNewSignature_Step4 final : public CNewSignaturePage {
    Q_OBJECT
public:
    CNewSignature_Step4();
    void OnInitDialog() override;
    bool OnSetActive() override;
    bool OnKillActive() override;
    platform::ui::PageTurn OnWizardNext() override;
    CTechDescriptionForm* Form() const { return form_; }

    // The defaults, from the samples and the database, written into the type.
    void FillDefaults();

private:
    CTechDescriptionForm* form_ = nullptr;
    bool filled_ = false;
};

// Page 5: the texts.
class CNewSignature_Step5 final : public CNewSignaturePage {
    Q_OBJECT
public:
    CNewSignature_Step5();
    void OnInitDialog() override;
    bool OnSetActive() override;
    bool OnKillActive() override;
    CDescriptionForm* Form() const { return form_; }

private:
    CDescriptionForm* form_ = nullptr;
};

// Page 6: what Finish does.
class CNewSignature_Step_Finish final : public CNewSignaturePage {
    Q_OBJECT
public:
    CNewSignature_Step_Finish();
    bool OnSetActive() override;
    bool OnWizardFinish() override;

private:
    QCheckBox* save_ = nullptr;
    QCheckBox* mail_ = nullptr;
    QCheckBox* add_ = nullptr;
};

}  // namespace recovery

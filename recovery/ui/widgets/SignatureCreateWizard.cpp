/*
 * Runs a six-page wizard that turns sample files into a new file type. The pages meet in the
 * wizard object: leaving the first rebuilds the samples, the second analyses them, and the next
 * three edit one shared type through forms that store into it when left. A counter raised by each
 * analysis and each Skip tells the fragments page when to take over the analysis bytes. RunFinish
 * then adds, saves or mails the type as the last page's boxes say. Pages must be added in the
 * order of the signature_pages constants, because Skip jumps by index.
 */
#include "recovery/ui/widgets/SignatureCreateWizard.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <filesystem>

#include "platform/shell/Shell.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/widgets/QtWindowHandle.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/common/MessageFormat.h"
#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/common/SafeName.h"
#include "recovery/ui/widgets/DescriptionForm.h"
#include "recovery/ui/widgets/SignatureStampForm.h"
#include "recovery/ui/widgets/TechDescriptionForm.h"

namespace recovery {
namespace {

namespace pui = platform::ui;

constexpr int kPageMargin = 11;
constexpr int kStartWidth = 680;
constexpr int kStartHeight = 600;

QPushButton* pageButton(QWidget* page, const QString& text, const char* name)
{
    auto* button = new QPushButton(text, page);
    button->setObjectName(name);
    // In a dialog, push buttons are auto-default otherwise, and Enter could press this one instead
    // of the sheet's own button.
    button->setAutoDefault(false);
    return button;
}

QLabel* pageText(QWidget* page, const QString& text)
{
    auto* label = new QLabel(text, page);
    label->setWordWrap(true);
    return label;
}

}  // namespace

CSignatureCreateWizard::CSignatureCreateWizard(CFileTypeDB& fileTypes, std::string mailRecipient, QWidget* parent)
    : PropertySheet(QString(), 0, parent, pui::PSH_WIZARD | pui::PSH_WIZARD97 | pui::PSH_HEADER),
      fileTypes_(fileTypes),
      mailRecipient_(std::move(mailRecipient))
{
    setObjectName("SignatureCreateWizard");
    AddPage(new CNewSignature_Step1);
    AddPage(new CNewSignature_Step2);
    AddPage(new CNewSignature_Step3);
    AddPage(new CNewSignature_Step4);
    AddPage(new CNewSignature_Step5);
    AddPage(new CNewSignature_Step_Finish);
    SetHeaderPixmap(HeaderPicture());
    resize(kStartWidth, kStartHeight);
    // It can grow, never below the size its pages were laid out for.
    setMinimumSize(kStartWidth, kStartHeight);
}

CSignatureCreateWizard::~CSignatureCreateWizard() = default;

QPixmap CSignatureCreateWizard::HeaderPicture()
{
    // A page with rows of bits and a stamp: a signature taken from files.
    QPixmap pixmap(49, 49);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(60, 60, 80), 1.2));
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(6, 3, 28, 38));
    for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 5; ++col) {
            // The sum is 36 * row + 7 * col, which leaves the same remainder by 3 as col. Columns
            // 0 and 3 are therefore light and columns 1, 2 and 4 dark in each row, and the picture
            // is the same on every call.
            const bool set = ((row * 5 + col) * 7 + row) % 3 != 0;
            painter.fillRect(QRectF(10 + col * 4.5, 8 + row * 5.5, 3, 3.5),
                             set ? QColor(40, 90, 160) : QColor(200, 205, 215));
        }
    painter.setPen(QPen(QColor(150, 30, 30), 2));
    // The fill is partly transparent, so the page shows through where the stamp overlaps it.
    painter.setBrush(QColor(220, 60, 60, 200));
    painter.drawEllipse(QRectF(26, 27, 18, 18));
    painter.setPen(QPen(Qt::white, 2));
    painter.drawLine(QPointF(30.5, 36), QPointF(34, 40));
    painter.drawLine(QPointF(34, 40), QPointF(40, 31));
    return pixmap;
}

void CSignatureCreateWizard::PlacePage(pui::PropertyPage* page)
{
    // Integer division makes the top and bottom margins 5 pixels, against 11 at the sides.
    page->setGeometry(PageArea().adjusted(kPageMargin, kPageMargin / 2, -kPageMargin, -kPageMargin / 2));
}

void CSignatureCreateWizard::RebuildSamples(const std::vector<std::string>& paths)
{
    // The old samples go first, so the vector matches the given list exactly; an empty list leaves
    // no samples.
    samples_.clear();
    samples_.reserve(paths.size());
    for (const std::string& path : paths) samples_.push_back(ReadSignatureSample(path));
}

// Returns true only when the mail link cannot be made. A cancelled file chooser or a failed write
// still ends the wizard, and a type already added to the list stays there.
bool CSignatureCreateWizard::RunFinish(bool addToList, bool saveToFile, bool sendByMail)
{
    // The mail link is made first: when it cannot be sent the wizard stays
    // open with nothing done, so a second Finish adds the type only once.
    std::optional<std::string> link;
    if (sendByMail) {
        link = MakeSignatureMailLink(newType_, mailRecipient_);
        if (!link) {
            // Without a current log, the beep is the only sign of the failure. The size is cast
            // because the text formats it with %d.
            if (ProgramLog* log = ProgramLog::Current())
                log->Error(kMailTooLargeText, static_cast<std::int32_t>(SignatureMailText(newType_).size()));
            pui::beep();
            return true;
        }
    }
    if (addToList) {
        // The database gets its own copy, so newType_ stays whole for the file written below.
        CFileType* added = fileTypes_.AddTypeRecord(std::make_unique<CFileType>(newType_));
        // A value that cannot be written leaves the type in the list; the
        // next save of the database writes it.
        fileTypes_.SaveTypeValue(*added);
    }
    if (saveToFile) {
        pui::ChooserRequest request;
        request.kind = pui::ChooserKind::Save;
        request.filters = {{"Signature files (*.filesig)", {"*.filesig"}}, {"All files (*)", {"*"}}};
        request.defaultName = SafeFileName(newType_.ShortName());
        request.defaultSuffix = kSignatureFileSuffix;
        request.confirmOverwrite = true;
        request.owner = pui::windowHandle(this);
        const std::vector<std::string> chosen = pui::currentFileChooser()->choose(request);
        // An empty choice means the user cancelled: nothing is written and no error is shown. Only
        // a failed write to a chosen path brings up the message.
        if (!chosen.empty() && !newType_.WriteSignatureFile(chosen.front()))
            pui::showMessage("", kWriteErrorText, pui::MessageIcon::Error, pui::MessageButtons::Ok,
                             pui::windowHandle(this));
    }
    // The link was made before the type was added or saved, but it is opened last. It is empty
    // when the mail box was not ticked.
    if (link) platform::shell::currentShell()->open(*link);
    return false;
}

CNewSignaturePage::CNewSignaturePage(int dialogId, const QString& title) : PropertyPage(title), dialogId_(dialogId)
{
    setObjectName(QString::number(dialogId));
    SetHeader(title, QString());
}

// Looked up on each call, since a page is constructed before AddPage puts it into a sheet. The
// result is null when the page is in no sheet or in one of another class, so callers test it.
CSignatureCreateWizard* CNewSignaturePage::Wizard() const
{
    return qobject_cast<CSignatureCreateWizard*>(Sheet());
}

// Page 1

CNewSignature_Step1::CNewSignature_Step1() : CNewSignaturePage(311, "Add files for analysis") {}

// Creates the list, so list_ is null until this has run; Paths and updateButtons allow for that.
void CNewSignature_Step1::OnInitDialog()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pageText(this, "Add sample files of the file type the program should learn to find."));
    auto* row = new QHBoxLayout;
    list_ = new QListWidget(this);
    list_->setObjectName("Files");
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    row->addWidget(list_, 1);
    auto* buttons = new QVBoxLayout;
    QPushButton* select = pageButton(this, "Select files...", "SelectFiles");
    QPushButton* remove = pageButton(this, "Remove", "Remove");
    QPushButton* skip = pageButton(this, "Skip", "Skip");
    buttons->addWidget(select);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    buttons->addWidget(skip);
    row->addLayout(buttons);
    layout->addLayout(row, 1);
    layout->addWidget(pageText(this, "1. The files must be of the same type."));
    layout->addWidget(pageText(this, "2. The more files, the better; two is the minimum"));
    connect(select, &QPushButton::clicked, this, &CNewSignature_Step1::SelectFiles);
    connect(remove, &QPushButton::clicked, this, &CNewSignature_Step1::RemoveSelected);
    connect(skip, &QPushButton::clicked, this, &CNewSignature_Step1::Skip);

    // The sheet is placed in the middle of the screen once, as it first shows.
    if (pui::PropertySheet* sheet = Sheet()) {
        const QScreen* screen = sheet->parentWidget() ? sheet->parentWidget()->screen() : QGuiApplication::primaryScreen();
        const QRect area = sheet->parentWidget() ? sheet->parentWidget()->frameGeometry()
                                                 : (screen ? screen->availableGeometry() : QRect());
        // With a parent, the area is the parent's frame; without one, it is the free part of the
        // primary screen. For a free area of 1920x1040 at the origin, the centre is (959, 519),
        // and a sheet of 680x600 moves to (619, 219). With neither parent nor screen the rectangle
        // is invalid and the sheet stays where it is.
        if (area.isValid()) sheet->move(area.center() - QPoint(sheet->width() / 2, sheet->height() / 2));
    }
}

bool CNewSignature_Step1::OnSetActive()
{
    updateButtons();
    return true;
}

bool CNewSignature_Step1::OnKillActive()
{
    // The files are read again each time the page is left, so the analysis and the defaults of
    // page 4 work from the list as it stands now.
    if (CSignatureCreateWizard* wizard = Wizard()) wizard->RebuildSamples(Paths());
    return true;
}

std::vector<std::string> CNewSignature_Step1::Paths() const
{
    std::vector<std::string> paths;
    if (!list_) return paths;
    // The item texts are the only store of the paths. They go in and come out as UTF-8, so names
    // outside ASCII survive.
    for (int i = 0; i < list_->count(); ++i) paths.push_back(list_->item(i)->text().toStdString());
    return paths;
}

void CNewSignature_Step1::SelectFiles()
{
    pui::ChooserRequest request;
    request.kind = pui::ChooserKind::Open;
    request.multiple = true;
    request.filters = {{"All files (*)", {"*"}}};
    request.owner = pui::windowHandle(this);
    for (const std::string& path : pui::currentFileChooser()->choose(request)) {
        std::error_code error;
        // The error_code overload does not throw; a path that is missing or cannot be checked is
        // left out.
        if (std::filesystem::exists(path, error)) list_->addItem(QString::fromStdString(path));
    }
    updateButtons();
}

void CNewSignature_Step1::RemoveSelected()
{
    // selectedItems() returns a separate list, so deleting while looping is sound. Deleting an
    // item also takes it out of the widget.
    for (QListWidgetItem* item : list_->selectedItems()) delete item;
    updateButtons();
}

void CNewSignature_Step1::Skip()
{
    CSignatureCreateWizard* wizard = Wizard();
    if (!wizard) return;
    // The counter must rise before the jump, because page 3 compares it on arrival. On a first
    // Skip it goes from 0 to 1, which differs from the 0 page 3 starts with, so that page takes
    // over the bytes the analysis object holds without a run.
    wizard->NoteNewResult();
    wizard->SetActivePage(signature_pages::kFragments);
}

void CNewSignature_Step1::updateButtons()
{
    // The buttons belong to the sheet, so this page sets them only while it is the current one.
    // Too few files turn Next off, and Back is never offered here.
    if (Sheet() && Sheet()->GetCurrentPage() == this) {
        const bool enough = list_ && static_cast<std::size_t>(list_->count()) >= kMinSignatureSamples;
        Sheet()->SetWizardButtons(enough ? pui::PSWIZB_NEXT : 0u);
    }
}

// Page 2

CNewSignature_Step2::CNewSignature_Step2() : CNewSignaturePage(312, "Scanning for matching fragments")
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    progress_ = new QProgressBar(this);
    progress_->setObjectName("Progress");
    progress_->setTextVisible(false);
    log_ = new QPlainTextEdit(this);
    log_->setObjectName("Log");
    log_->setReadOnly(true);
    layout->addWidget(progress_);
    layout->addWidget(log_, 1);
}

bool CNewSignature_Step2::OnSetActive()
{
    CSignatureCreateWizard* wizard = Wizard();
    if (!wizard) return true;
    // One step for each sample and one more: three samples give a range of 0 to 4. Each step the
    // analysis reports moves the bar by one.
    progress_->setRange(0, static_cast<int>(wizard->Samples().size()) + 1);
    progress_->setValue(0);
    log_->clear();
    // Back and Next stay off until runAnalysis turns them on at its end, so the user does not page
    // away from a pending analysis.
    wizard->SetWizardButtons(0);
    running_ = true;
    // The page shows before the analysis runs.
    QMetaObject::invokeMethod(this, &CNewSignature_Step2::runAnalysis, Qt::QueuedConnection);
    return true;
}

void CNewSignature_Step2::runAnalysis()
{
    running_ = false;
    CSignatureCreateWizard* wizard = Wizard();
    // The call was queued, so the page may no longer be the current one when it arrives; then
    // nothing runs and no new result is noted.
    if (!wizard || wizard->GetCurrentPage() != this) return;
    SignatureAnalysisProgress report;
    report.step = [this] { progress_->setValue(progress_->value() + 1); };
    report.log = [this](const std::string& text) {
        QString shown = QString::fromStdString(text);
        shown.replace("\r\n", "\n");
        // Text goes in at the cursor, which the user can move by clicking in the log, so each
        // piece is sent to the end first.
        log_->moveCursor(QTextCursor::End);
        log_->insertPlainText(shown);
    };
    wizard->Analysis().Run(wizard->Samples(), report);
    // Raised after the run, so that page 3 takes the finished bytes on its next arrival.
    wizard->NoteNewResult();
    QTextCursor caret = log_->textCursor();
    // characterCount() includes the closing paragraph mark, so an empty log counts 1 and the caret
    // goes to 0. With any text it goes to 1, which brings the view back to the top of the log.
    caret.setPosition(std::min(1, log_->document()->characterCount() - 1));
    log_->setTextCursor(caret);
    wizard->SetWizardButtons(pui::PSWIZB_BACK | pui::PSWIZB_NEXT);
}

// Pages 3 to 5

namespace {

// A page's form fills the page.
template <class Form>
Form* placeForm(QWidget* page, Form* form)
{
    auto* layout = new QVBoxLayout(page);
    // PlacePage already keeps the page away from the sheet's edges, so the form needs no margin of
    // its own.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);
    return form;
}

}  // namespace

CNewSignature_Step3::CNewSignature_Step3() : CNewSignaturePage(320, "Edit detected matches") {}

void CNewSignature_Step3::OnInitDialog()
{
    // The form is made here rather than in the constructor because loading it needs the wizard.
    // This is its only full load; later arrivals change just the first fragment.
    form_ = placeForm(this, new CSignatureStampForm(this));
    if (CSignatureCreateWizard* wizard = Wizard()) form_->Load(wizard->NewType());
}

bool CNewSignature_Step3::OnSetActive()
{
    Sheet()->SetWizardButtons(pui::PSWIZB_BACK | pui::PSWIZB_NEXT);
    CSignatureCreateWizard* wizard = Wizard();
    // Coming back from a later page finds the numbers equal and keeps the user's edits. A new
    // analysis or Skip makes them differ once, and the bytes then replace those of the first
    // fragment.
    if (wizard && wizard->ResultGeneration() != takenGeneration_) {
        takenGeneration_ = wizard->ResultGeneration();
        wizard->NewType().SetCoincidence(0);
        form_->PutIntoFirst(wizard->Analysis().Bytes());
    }
    return true;
}

bool CNewSignature_Step3::OnKillActive()
{
    // Stores without a check, because Back leaves the page too; only Next validates.
    if (CSignatureCreateWizard* wizard = Wizard()) form_->Store(wizard->NewType());
    return true;
}

pui::PageTurn CNewSignature_Step3::OnWizardNext()
{
    // A fragment that compares no byte would match every sector.
    return form_->Validate() ? pui::PageTurn::GoOn() : pui::PageTurn::Stay();
}

CNewSignature_Step4::CNewSignature_Step4() : CNewSignaturePage(321, "Enter additional information") {}

void CNewSignature_Step4::OnInitDialog()
{
    // The form needs the database, so without a wizard there is none. The other methods of this
    // page therefore test form_ before using it.
    if (CSignatureCreateWizard* wizard = Wizard())
        form_ = placeForm(this, new CTechDescriptionForm(wizard->FileTypes(), this));
}

bool CNewSignature_Step4::OnSetActive()
{
    Sheet()->SetWizardButtons(pui::PSWIZB_BACK | pui::PSWIZB_NEXT);
    CSignatureCreateWizard* wizard = Wizard();
    // Defaults are filled once, since filling them again would overwrite what the user typed. They
    // go into the type first, and Load then shows them; later arrivals leave the form as it is.
    if (!filled_ && wizard && form_) {
        filled_ = true;
        FillDefaults();
        form_->Load(wizard->NewType());
    }
    return true;
}

void CNewSignature_Step4::FillDefaults()
{
    if (CSignatureCreateWizard* wizard = Wizard())
        FillNewSignatureTypeDefaults(wizard->NewType(), wizard->FileTypes(), wizard->Samples());
}

bool CNewSignature_Step4::OnKillActive()
{
    if (CSignatureCreateWizard* wizard = Wizard(); wizard && form_) form_->Store(wizard->NewType());
    return true;
}

// With no form there is nothing to check, and Next goes on.
pui::PageTurn CNewSignature_Step4::OnWizardNext()
{
    // An id another type has would hide that type or be replaced by it.
    return !form_ || form_->Validate() ? pui::PageTurn::GoOn() : pui::PageTurn::Stay();
}

CNewSignature_Step5::CNewSignature_Step5() : CNewSignaturePage(322, "Provide description") {}

void CNewSignature_Step5::OnInitDialog()
{
    form_ = placeForm(this, new CDescriptionForm(this));
}

bool CNewSignature_Step5::OnSetActive()
{
    Sheet()->SetWizardButtons(pui::PSWIZB_BACK | pui::PSWIZB_NEXT);
    // Loaded on every arrival, unlike pages 3 and 4. No edits are lost, because leaving the page
    // has stored them in the type.
    if (CSignatureCreateWizard* wizard = Wizard()) form_->Load(wizard->NewType());
    return true;
}

bool CNewSignature_Step5::OnKillActive()
{
    if (CSignatureCreateWizard* wizard = Wizard()) form_->Store(wizard->NewType());
    return true;
}

// Page 6

CNewSignature_Step_Finish::CNewSignature_Step_Finish() : CNewSignaturePage(315, "Good luck!")
{
    // Saving and adding start ticked, mailing does not. The boxes are built once, so the choices
    // survive going back and returning.
    auto* layout = new QVBoxLayout(this);
    save_ = new QCheckBox(CSignatureCreateWizard::kSaveBoxText, this);
    save_->setObjectName("SaveToFile");
    save_->setChecked(true);
    mail_ = new QCheckBox(CSignatureCreateWizard::kMailBoxText, this);
    mail_->setObjectName("SendByMail");
    add_ = new QCheckBox(CSignatureCreateWizard::kAddBoxText, this);
    add_->setObjectName("AddToList");
    add_->setChecked(true);
    layout->addWidget(save_);
    layout->addWidget(mail_);
    layout->addWidget(add_);
    layout->addStretch(1);
}

bool CNewSignature_Step_Finish::OnSetActive()
{
    Sheet()->SetWizardButtons(pui::PSWIZB_BACK | pui::PSWIZB_FINISH);
    return true;
}

bool CNewSignature_Step_Finish::OnWizardFinish()
{
    CSignatureCreateWizard* wizard = Wizard();
    // True from RunFinish keeps the wizard open for another try, for example with the mail box
    // cleared.
    return wizard && wizard->RunFinish(add_->isChecked(), save_->isChecked(), mail_->isChecked());
}

}  // namespace recovery

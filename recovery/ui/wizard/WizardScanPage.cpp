// The two scan pages: the file-system analysis (page 5) and the sector
// search (page 7) of the current volume, with live counters, progress bar
// and log, and the auto pilot that recovers what a finished scan found.

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/ui/widgets/QtWindowHandle.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/recovery/Recovery.h"
#include "recovery/ui/explore/VolumeExploreRules.h"
#include "recovery/ui/wizard/WizardMode_Main.h"
#include "recovery/ui/wizard/WizardModePages.h"

namespace recovery::ui {
namespace {

namespace pui = platform::ui;

constexpr int kBusyId = 161;
constexpr int kIdleId = 162;
constexpr int kRestartQuestionId = 223;
constexpr int kAnalysisAbortedId = 57113;
constexpr int kUnknownId = 57116;
// The file-system page's bar runs from 0 to 99; the sector page keeps the
// control's own range.
constexpr int kFileSystemBarMaximum = 99;
constexpr int kSectorBarMaximum = 100;
constexpr int kRecoveryPollMs = 50;

QLabel* counter(QWidget* parent, int id)
{
    auto* label = new QLabel("0", parent);
    label->setObjectName(QString::number(id));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

void setCounter(QWidget& page, int id, const QString& text)
{
    if (auto* label = page.findChild<QLabel*>(QString::number(id))) label->setText(text);
}

// The files a finished scan found that the object filter lets through: the
// file-system page takes the listed files, the sector page the raw finds.
std::vector<FoundObject*> filesOfScan(CLocalComputer& computer, const CVolume& volume, CWizardScanPage::Scan scan)
{
    std::vector<FoundObject*> files;
    const CFileTypeDB* types = &computer.FileTypes();
    auto lock = volume.store.LockShared();
    for (std::size_t i = 0; i < volume.store.CountWhileLocked(); ++i) {
        FoundObject* object = volume.store.AtWhileLocked(i);
        if (!object || object->Is(found_flags::kFolder) || object->Is(found_flags::kVolumeItem)) continue;
        const bool raw = object->Is(found_flags::kRawFind);
        if (raw != (scan == CWizardScanPage::Scan::Sectors)) continue;
        if (computer.Filter().IsFilteredOut(*object, types)) continue;
        // The file system's own files are no user's.
        if (IsFileSystemMetadataWhileLocked(volume, *object)) continue;
        files.push_back(object);
    }
    return files;
}

}  // namespace

CWizardScanPage::CWizardScanPage(int dialogId, int titleId, std::string section, Scan scan)
    : CWizardPage(dialogId, titleId, std::move(section)), scan_(scan)
{
    timer_.setInterval(kTimerMs);
    connect(&timer_, &QTimer::timeout, this, &CWizardScanPage::UpdateCounters);
}

CWizardScanPage::~CWizardScanPage() = default;

CWizardMode_Step5::CWizardMode_Step5() : CWizardScanPage(331, 148, "Wizard.Step5", Scan::FileSystem) {}
CWizardMode_Step7::CWizardMode_Step7() : CWizardScanPage(336, 150, "Wizard.Step7", Scan::Sectors) {}

void CWizardScanPage::BuildControls(QVBoxLayout& layout)
{
    const bool fileSystem = scan_ == Scan::FileSystem;
    auto* driveRow = new QHBoxLayout;
    driveRow->addWidget(new QLabel(fileSystem ? "Selected drive:" : "Selected drive", this));
    driveText_ = new QLabel(this);
    driveText_->setObjectName(QString::number(fileSystem ? 1274 : 1275));
    driveText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    driveText_->setTextFormat(Qt::PlainText);  // the name may come from the disk
    driveRow->addWidget(driveText_, 1);
    layout.addLayout(driveRow);

    layout.addWidget(new QLabel("Total progress:", this));
    progress_ = new QProgressBar(this);
    progress_->setObjectName("1035");
    progress_->setTextVisible(false);
    progress_->setRange(0, fileSystem ? kFileSystemBarMaximum : kSectorBarMaximum);
    progress_->setValue(0);
    layout.addWidget(progress_);

    auto* counters = new QGridLayout;
    counters->setHorizontalSpacing(12);
    const auto add = [&](int row, int column, const char* text, int id) {
        counters->addWidget(new QLabel(text, this), row, column * 2);
        counters->addWidget(counter(this, id), row, column * 2 + 1);
    };
    if (fileSystem) {
        add(0, 0, "Current record:", 1174);
        add(1, 0, "Total records:", 1175);
    } else {
        add(0, 0, "Current cluster:", 1192);
        add(1, 0, "Total clusters:", 1191);
        add(2, 0, "Free clusters:", 1190);
    }
    add(0, 1, "Files found:", 1172);
    add(1, 1, "Read errors:", 1173);
    counters->addWidget(new QLabel("Status:", this), 2, 2);
    status_ = new QLabel(QString::fromStdString(GetTranslatedString(kIdleId)), this);
    status_->setObjectName("1197");
    counters->addWidget(status_, 2, 3);
    counters->setColumnStretch(1, 1);
    counters->setColumnStretch(3, 1);

    auto* buttons = new QVBoxLayout;
    start_ = new QPushButton("Start", this);
    start_->setObjectName("1187");
    stop_ = new QPushButton("Stop", this);
    stop_->setObjectName("1188");
    buttons->addWidget(start_);
    buttons->addWidget(stop_);
    buttons->addStretch(1);
    auto* countersRow = new QHBoxLayout;
    countersRow->addLayout(counters, 1);
    countersRow->addLayout(buttons);
    layout.addLayout(countersRow);

    layout.addWidget(new QLabel("Progress Log:", this));
    log_ = new QPlainTextEdit(this);
    log_->setObjectName("1171");
    log_->setReadOnly(true);
    log_->setLineWrapMode(QPlainTextEdit::NoWrap);
    log_->setMaximumBlockCount(0);  // no limit
    layout.addWidget(log_, 1);

    showFileNames_ = new QCheckBox("Show filenames (this will decrease scanning speed)", this);
    showFileNames_->setObjectName("1218");
    layout.addWidget(showFileNames_);
    AddText(layout, 1182, "Click Start and wait. Then click Next to preview found files...");

    connect(start_, &QPushButton::clicked, this, &CWizardScanPage::StartAnalysis);
    connect(stop_, &QPushButton::clicked, this, &CWizardScanPage::StopAnalysis);
    connect(showFileNames_, &QCheckBox::clicked, this, &CWizardScanPage::storeShowFileNames);
}

void CWizardScanPage::LoadData()
{
    // Both pages edit the option: the search reads it for its finds too.
    if (CApp* app = CApp::Current())
        showFileNames_->setChecked(app->Settings().Get(SettingsInt::LogEachFoundFile) != 0);
}

void CWizardScanPage::AfterInit()
{
    driveLabel_ = std::make_unique<CLabel>();
    driveLabel_->SubclassWindow(driveText_);
    driveLabel_->SetFontBold(true);
    UpdateState();
    ResetProgress();
}

void CWizardScanPage::storeShowFileNames()
{
    if (CApp* app = CApp::Current())
        app->Settings().Set(SettingsInt::LogEachFoundFile, showFileNames_->isChecked() ? 1 : 0);
}

const MessageMap& CWizardScanPage::PageMessageMap() const
{
    static const MessageMap map = [this] {
        MessageMap m(&CResizablePropertyPageImpl::PageMessageMap());
        m.On(kMsgLogLine, &CWizardScanPage::onLogLine);
        return m;
    }();
    return map;
}

bool CWizardScanPage::onLogLine(const AppMessage& message)
{
    if (!log_) return true;
    // At the end, whatever the user selected, and scrolled into view.
    log_->moveCursor(QTextCursor::End);
    log_->insertPlainText(QString::fromStdString(message.text) + '\n');
    log_->moveCursor(QTextCursor::End);
    log_->ensureCursorVisible();
    return true;
}

void CWizardScanPage::showDriveName()
{
    if (!driveLabel_) return;
    const auto volume = Computer().CurrentVolume();
    driveLabel_->SetText(volume ? QString::fromStdString(volume->GetDisplayName()) : QString());
    driveLabel_->SetFontBold(true);
    driveLabel_->Redraw();
}

bool CWizardScanPage::OnSetActive()
{
    showDriveName();
    if (CApp* app = CApp::Current()) app->LogWindow(this);
    if (startFlag_) StartAnalysis();
    else UpdateState();
    timer_.start();
    return true;
}

bool CWizardScanPage::OnKillActive()
{
    timer_.stop();
    return true;
}

void CWizardScanPage::ResetProgress()
{
    startFlag_ = true;
    if (log_) log_->clear();
    if (!progress_) return;
    if (scan_ == Scan::FileSystem) resetBar();
    else showDriveName();
}

void CWizardScanPage::resetBar()
{
    progressMode_ = true;
    const auto volume = Computer().CurrentVolume();
    // A FAT walk has no count to follow: a marquee until it ends.
    if (volume && volume->GetFileSystemKind() == 0) progress_->setRange(0, 0);
    else progress_->setRange(0, kFileSystemBarMaximum);
    progress_->setValue(0);
}

void CWizardScanPage::StartAnalysis()
{
    startFlag_ = false;
    stoppedByUser_ = false;
    // The bar is the previous run's until this one starts.
    progressMode_ = false;
    UpdateState();
    CLocalComputer& computer = Computer();
    if (const auto volume = computer.CurrentVolume()) {
        if (scan_ == Scan::FileSystem) {
            // The drive page resets the bar before the volume is chosen:
            // the marquee follows the volume scanned now.
            if (progress_) resetBar();
            ProgramSettingsBlock& settings = computer.App().Settings();
            settings.Set(SettingsInt::SectorSearchAfterAnalysis, 0);
            settings.Set(SettingsInt::AnalyseQueuedVolumes, 0);
            volume->StartFileSystemAnalysis();
        } else {
            if (progress_) progress_->setValue(0);
            progressMode_ = true;
            volume->StartSectorAnalysis(false);
        }
    }
    UpdateState();
}

void CWizardScanPage::StopAnalysis()
{
    CLocalComputer& computer = Computer();
    // The line only when the user let the run be stopped.
    if (computer.StopAnalysis(computer.CurrentVolume(), false)) {
        stoppedByUser_ = true;
        computer.Log().InfoRes(kAnalysisAbortedId);
    }
    UpdateState();
}

void CWizardScanPage::UpdateState()
{
    UpdateCounters();
    if (!start_) return;
    const bool running = Computer().App().Analysis().running.load() != 0;
    pui::PropertySheet* sheet = Sheet();
    const bool active = sheet && sheet->GetCurrentPage() == this;
    if (running) {
        if (active) sheet->SetWizardButtons(0);
        status_->setText(QString::fromStdString(GetTranslatedString(kBusyId)));
    } else {
        if (active) sheet->SetWizardButtons(pui::PSWIZB_BACK | pui::PSWIZB_NEXT);
        status_->setText(QString::fromStdString(GetTranslatedString(kIdleId)));
    }
    start_->setEnabled(!running);
    stop_->setEnabled(running);
}

void CWizardScanPage::UpdateCounters()
{
    if (!progress_) return;
    const auto volume = Computer().CurrentVolume();
    const AnalysisState& state = Computer().App().Analysis();
    const std::uint64_t current = state.currentUnit.load();
    const std::uint64_t total = state.totalUnits.load();
    const bool fileSystem = scan_ == Scan::FileSystem;
    setCounter(*this, fileSystem ? 1174 : 1192, QString::number(current));
    setCounter(*this, fileSystem ? 1175 : 1191, QString::number(total));
    if (!fileSystem) {
        // The free clusters as far as they are known (a FAT analysis counts
        // them): a 0 would claim a full volume.
        QString freeClusters = QString::fromStdString(GetTranslatedString(kUnknownId));
        if (volume && volume->bytesPerCluster != 0 && volume->freeSpaceKnown.load())
            freeClusters = QString::number(volume->freeBytes.load() / volume->bytesPerCluster);
        setCounter(*this, 1190, freeClusters);
    }
    std::int32_t files = 0;
    std::int32_t readErrors = 0;
    if (volume) {
        files = fileSystem ? volume->filesByFileSystem.load() : volume->filesBySearch.load();
        readErrors = volume->readErrors.load();
    }
    setCounter(*this, 1172, QString::number(files));
    setCounter(*this, 1173, QString::number(readErrors));
    if (volume) updateProgressBar(*volume, state.running.load() != 0, current, total);
    if (!fileSystem) showDriveName();
}

void CWizardScanPage::setPosition(std::uint64_t position)
{
    // Qt ignores a value outside the range: keep it inside.
    const auto clamped = std::clamp<std::uint64_t>(position, static_cast<std::uint64_t>(progress_->minimum()),
                                                   static_cast<std::uint64_t>(progress_->maximum()));
    progress_->setValue(static_cast<int>(clamped));
}

void CWizardScanPage::updateProgressBar(const CVolume& volume, bool running, std::uint64_t current,
                                        std::uint64_t total)
{
    const bool counts = current != 0 && total != 0 && total / 100 != 0;
    // The run's flag, not the volume's state: the thread sets that only
    // once it has begun, after the page's first look.
    if (running) {
        if (counts) setPosition(current / (total / 100));
        progressMode_ = true;
        return;
    }
    if (!progressMode_) return;
    progressMode_ = false;
    // A FAT walk's marquee ends.
    if (progress_->maximum() == 0) progress_->setRange(0, kFileSystemBarMaximum);
    // A run that ended by itself covered the whole volume, whatever its
    // counts last said; a stopped one keeps where it got to.
    if (volume.runFinished.load() && !stoppedByUser_) progress_->setValue(progress_->maximum());
}

pui::PageTurn CWizardScanPage::OnWizardBack()
{
    if (scan_ != Scan::FileSystem) return pui::PageTurn::GoOn();
    const auto answer = Computer().App().Prompt()->ShowMessageBox(
        {.caption = GetTranslatedString(kConfirmationId),
         .text = GetTranslatedString(kRestartQuestionId),
         .icon = pui::MessageIcon::None,
         .buttons = pui::MessageButtons::YesNo,
         .owner = pui::windowHandle(this)});
    if (answer != pui::MessageAnswer::Yes) return pui::PageTurn::Stay();
    startFlag_ = true;
    return pui::PageTurn::To(wizard_pages::kDrive);
}

void CWizardScanPage::OnAnalysisDone()
{
    UpdateState();
    if (stoppedByUser_) return;
    if (Computer().App().Settings().Get(SettingsInt::AutoRecoverFoundFiles) == 0) return;
    if (!Sheet() || Sheet()->GetCurrentPage() != this) return;
    // Out of the message's handler: the progress dialog runs a loop of its own.
    QTimer::singleShot(0, this, &CWizardScanPage::recoverFoundFiles);
}

void CWizardScanPage::recoverFoundFiles()
{
    CLocalComputer& computer = Computer();
    const int next = scan_ == Scan::FileSystem ? wizard_pages::kSectorScan : wizard_pages::kFinish;
    // An abort ends the auto pilot: no deep scan of its own after it.
    const auto moveOn = [this, next](bool aborted) {
        if (Sheet() && Sheet()->GetCurrentPage() == this) Sheet()->SetActivePage(aborted ? wizard_pages::kFinish : next);
    };
    const auto volume = computer.CurrentVolume();
    std::vector<FoundObject*> files;
    if (volume) files = filesOfScan(computer, *volume, scan_);
    if (files.empty() ||
        !RunRecovery(computer, std::move(files), RegisteredExploreDialogs(), pui::windowHandle(this), true, true)) {
        moveOn(false);
        return;
    }
    // The run may outlast its dialog by its last steps, or have none.
    auto* poll = new QTimer(this);
    poll->setInterval(kRecoveryPollMs);
    connect(poll, &QTimer::timeout, this, [poll, moveOn, &computer] {
        if (computer.Recovery().Running()) return;
        poll->stop();
        poll->deleteLater();
        moveOn(computer.Recovery().LastRunStopped());
    });
    poll->start();
}

}  // namespace recovery::ui

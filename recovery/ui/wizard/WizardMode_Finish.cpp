// The last page: what was found on the chosen drive and how many files were
// recovered from it, the destination folder, another drive, feedback.

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "platform/core/TextEncoding.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/recovery/Recovery.h"
#include "recovery/ui/wizard/WizardMode_Main.h"
#include "recovery/ui/wizard/WizardModePages.h"

namespace recovery::ui {
namespace {

namespace pui = platform::ui;

// The button ids serve both as object names and as the cases of OnCommand.
constexpr int kExploreRecovered = 1223;
constexpr int kAnotherDrive = 1030;
constexpr int kFeedback = 1031;
constexpr int kTestimonialsCommand = 32838;
constexpr int kNotRecoveredLabel = 1196;
// The title of a run that is neither aborted nor incomplete. takeCounts looks it up again on each
// visit, because an earlier visit may have set one of the titles below.
constexpr int kCompletedTitleId = 152;
constexpr const char* kAbortedTitle = "Step 9 of 9: Recovery aborted";
constexpr const char* kIncompleteTitle = "Step 9 of 9: Recovery did not complete";
// Lines of files left out the page shows; the log has them all.
constexpr std::size_t kNotRecoveredShown = 8;

}  // namespace

CWizardMode_Finish::CWizardMode_Finish() : CWizardPage(335, kCompletedTitleId, "Wizard.Finish") {}

CWizardMode_Finish::~CWizardMode_Finish() = default;

void CWizardMode_Finish::BuildControls(QVBoxLayout& layout)
{
    auto* counts = new QGridLayout;
    // The QLabel belongs to the page, while the returned CLabel wrapper belongs to the member it
    // is stored in. Later texts go through that wrapper.
    const auto count = [&](int row, const char* text, int id) {
        counts->addWidget(new QLabel(text, this), row, 0);
        auto* label = new QLabel("0", this);
        label->setObjectName(QString::number(id));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        counts->addWidget(label, row, 1);
        auto bold = std::make_unique<CLabel>();
        bold->SubclassWindow(label);
        bold->SetFontBold(true);
        return bold;
    };
    found_ = count(0, "Files found:", 1181);
    recovered_ = count(1, "Files Recovered:", 1180);
    counts->setColumnStretch(1, 1);
    layout.addLayout(counts);
    notRecovered_ = new QLabel(this);
    notRecovered_->setObjectName(QString::number(kNotRecoveredLabel));
    // File names go into this label, and as plain text a name that looks like markup is shown as
    // it is written.
    notRecovered_->setTextFormat(Qt::PlainText);
    notRecovered_->setWordWrap(true);
    notRecovered_->hide();
    layout.addWidget(notRecovered_);
    layout.addSpacing(12);

    const auto action = [&](int textId, const char* text, int buttonId, const char* caption) {
        AddText(layout, textId, text);
        auto* button = new QPushButton(caption, this);
        button->setObjectName(QString::number(buttonId));
        // The id is captured by value because the click comes long after this function and its
        // locals are gone.
        connect(button, &QPushButton::clicked, this, [this, buttonId] { OnCommand(buttonId); });
        layout.addWidget(button, 0, Qt::AlignLeft);
        layout.addSpacing(8);
    };
    action(1193, "Open the file manager to see the recovered files.", kExploreRecovered, "Explore Recovered Files");
    action(1194, "If you have not found the file you were looking for, try searching another drive.", kAnotherDrive,
           "Process Another Drive");
    action(1195,
           "We put great effort in our work and we would really like to know you impressions and advice. Please "
           "feel free to leave your comment!",
           kFeedback, "Send your feedback to us!");
    layout.addStretch(1);
}

// Counts only what was done since the current drive was chosen: the wizard noted the totals at
// that moment, and the lists are read from there on. Without a wizard the starting points are 0,
// so everything counts. The outcome is then told in three places: the counts, the title and the
// list of damaged and left out files.
void CWizardMode_Finish::takeCounts()
{
    CLocalComputer& computer = Computer();
    // Stays 0 when no volume is current; otherwise it is the sum of both kinds of scan.
    std::int32_t found = 0;
    if (const auto volume = computer.CurrentVolume())
        found = volume->filesByFileSystem.load() + volume->filesBySearch.load();
    const CWizardMode_Main* wizard = Wizard();
    // The files this drive's runs wrote that the destination still holds.
    std::set<std::string> held;
    // Clamped at 0 before the cast, since a negative total would become a huge unsigned start.
    const auto since = static_cast<std::size_t>(std::max(wizard ? wizard->RecoveredAtDriveChoice() : 0, 0));
    for (const std::string& path : computer.Recovery().RecoveredPathsSince(since)) {
        struct stat st {};
        // The set counts a path once however often it was written, and lstat does not follow
        // links, so a link at that path is not counted. Five recorded paths with one repeated and
        // one since deleted give 3.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) held.insert(path);
    }
    found_->SetText(QString::number(found));
    recovered_->SetText(QString::number(held.size()));

    const auto left = computer.Recovery().NotRecoveredSince(wizard ? wizard->NotRecoveredAtDriveChoice() : 0);
    const auto damaged = computer.Recovery().DamagedSince(wizard ? wizard->DamagedAtDriveChoice() : 0);
    using By = CRecovery::LeftOutBy;
    const auto leftOutBy = [&](By by) { return std::ranges::any_of(left, [by](const auto& l) { return l.by == by; }); };
    // A run the user aborted after its last file left nothing out, and was aborted all the same.
    const bool aborted =
        leftOutBy(By::Stop) || computer.Recovery().AbortedTotal() > (wizard ? wizard->AbortedAtDriveChoice() : 0);
    QString text;
    QString title = QString::fromStdString(GetTranslatedString(kCompletedTitleId));
    // The first case that holds picks the title and the opening line: an abort outranks a
    // destination that failed, which outranks damaged files. The lists below still name the files
    // of the other cases. Each opening line ends with a line break, so that a list heading starts
    // on its own line.
    if (aborted) {
        text = "The recovery was aborted.\n";
        title = kAbortedTitle;
    } else if (leftOutBy(By::Destination)) {
        text = "The recovery did not complete: the destination folder could not take every file.\n";
        title = kIncompleteTitle;
    } else if (!damaged.empty()) {
        text = "The recovery did not complete: some files could not be read whole.\n";
        title = kIncompleteTitle;
    }
    // Set on every visit, so that the title of an earlier drive's run does not remain.
    SetHeader(title, QString());
    // Kept, but with zeros where the disk gave nothing: each named with those bytes.
    if (!damaged.empty()) text += QString("Kept with unreadable bytes written as zeros (%1):").arg(damaged.size());
    for (std::size_t i = 0; i < damaged.size() && i < kNotRecoveredShown; ++i) {
        QString ranges;
        // The end of a range is exclusive, so the last byte shown is to - 1: the ranges 0 to 512
        // and 1024 to 1536 read "bytes 0-511, 1024-1535". Only the first range carries the word
        // "bytes".
        for (const ByteRange& range : damaged[i].unreadable)
            ranges += QString(ranges.isEmpty() ? "bytes %1-%2" : ", %1-%2").arg(range.from).arg(range.to - 1);
        text += "\n" + QString::fromStdString(platform::escapeForOneLine(damaged[i].path)) + ": " + ranges;
    }
    // The heading gives the full number and this line the rest: of 11 files, 8 are named and "and
    // 3 more" follows.
    if (damaged.size() > kNotRecoveredShown)
        text += "\n" + QString("and %1 more: see the log.").arg(damaged.size() - kNotRecoveredShown);
    // Entries begin with a line break but do not end with one, so the second heading needs its
    // own.
    if (!damaged.empty() && !left.empty()) text += "\n";
    if (!left.empty()) text += QString("Not recovered (%1):").arg(left.size());
    for (std::size_t i = 0; i < left.size() && i < kNotRecoveredShown; ++i)
        text += "\n" + QString::fromStdString(platform::escapeForOneLine(left[i].name)) + ": " +
                QString::fromStdString(left[i].reason);
    if (left.size() > kNotRecoveredShown)
        text += "\n" + QString("and %1 more: see the log.").arg(left.size() - kNotRecoveredShown);
    // An abort with no file to list leaves only the opening line, whose final line break is
    // trimmed here. The label is shown in that case too, to tell of the abort.
    notRecovered_->setText(text.trimmed());
    notRecovered_->setVisible(!left.empty() || !damaged.empty() || aborted);
}

bool CWizardMode_Finish::OnSetActive()
{
    // Counted anew on each arrival, because more files may have been recovered, or removed from
    // the destination, since the last one.
    takeCounts();
    if (Sheet()) Sheet()->SetWizardButtons(pui::PSWIZB_BACK | pui::PSWIZB_FINISH);
    return true;
}

bool CWizardMode_Finish::OnWizardFinish()
{
    // The application decides; the sheet never closes by itself.
    if (CApp* app = CApp::Current()) app->QuitApplication();
    return true;
}

// Takes the ids of the page's three buttons and ignores others. The application and the sheet may
// each be absent, and then the command does nothing.
void CWizardMode_Finish::OnCommand(int id)
{
    CApp* app = CApp::Current();
    switch (id) {
    case kExploreRecovered:
        if (app) app->ExploreOutputFolder();
        return;
    case kAnotherDrive:
        // Goes back to the drive page within the same sheet, so another recovery can start without
        // leaving the wizard.
        if (Sheet()) Sheet()->SetActivePage(wizard_pages::kDrive);
        return;
    case kFeedback:
        if (app) app->OnHelpCommand(kTestimonialsCommand);
        return;
    default:
        return;
    }
}

}  // namespace recovery::ui

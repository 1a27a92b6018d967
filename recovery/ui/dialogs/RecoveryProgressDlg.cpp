/*
 * Shows the progress of a running recovery and lets the user abort it. DoModal takes the recovery
 * and starts a timer; each tick UpdateProgress polls the run and, once it has ended, either shows
 * the finished state or closes. The flags asking_, ended_, aborting_ and finished_ settle what
 * happens when the run ends while the abort question is open. The closing paths go through
 * closeWith, which stops the run and the timer before ending the dialog.
 */
#include "recovery/ui/dialogs/RecoveryProgressDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

#include "platform/core/TextEncoding.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/widgets/QtWindowHandle.h"
#include "recovery/engine/common/App.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/MessageFormat.h"
#include "recovery/engine/recovery/Recovery.h"
#include "recovery/ui/app/App.h"
#include "recovery/ui/dialogs/RecoveryDialogSupport.h"

namespace recovery::ui {
namespace {

constexpr int kConfirmationCaptionId = 157;
constexpr int kStopRecoveryQuestionId = 217;

// The name as the dialog shows it: at most so many characters, cut on a
// character boundary.
std::string cutName(const std::string& name, int characters)
{
    // The limit counts UTF-16 units. If the last unit kept is the first half of a surrogate pair,
    // it is dropped too: with a limit of 10 and a pair at units 9 and 10, nine units remain. The
    // limit must be at least 1.
    const QString text = QString::fromStdString(name);
    if (text.size() <= characters) return name;
    qsizetype end = characters;
    if (text[end - 1].isHighSurrogate()) --end;
    return text.left(end).toStdString();
}

QString itemText(const RecoveryItemText& item)
{
    // The name is escaped before it is cut, so the limit holds for the text actually shown, and
    // the size is added afterwards so that a long name cannot push it out.
    return QString::fromStdString(Format("%s [size: %I64d]", cutName(platform::escapeForOneLine(item.name), CRecoveryProgressDlg::kMaxNameLength), item.size));
}

}  // namespace

CRecoveryProgressDlg::CRecoveryProgressDlg(CLocalComputer& computer, QWidget* owner)
    : QDialog(owner), computer_(computer)
{
    setObjectName("239");
    setWindowTitle("Recovering files...");
    setMinimumWidth(440);

    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Total progress:", this), 0, 0);
    count_ = new QLabel("0 of 0", this);
    count_->setObjectName("1038");
    count_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(count_, 0, 1);
    total_ = new QProgressBar(this);
    total_->setObjectName("1035");
    total_->setTextVisible(false);
    grid->addWidget(total_, 1, 0, 1, 2);
    grid->addWidget(new QLabel("Current file:", this), 2, 0, 1, 2);
    current_ = new QLabel(this);
    current_->setObjectName("1039");
    current_->setTextFormat(Qt::PlainText);  // names come from the disk
    current_->setMinimumWidth(400);
    // The label's width hint is ignored, so a long file name does not widen the dialog while files
    // go by.
    current_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    grid->addWidget(current_, 3, 0, 1, 2);
    file_ = new QProgressBar(this);
    file_->setObjectName("1036");
    file_->setRange(0, 100);
    file_->setTextVisible(false);
    grid->addWidget(file_, 4, 0, 1, 2);
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    explore_ = new QPushButton("Go to Recovered...", this);
    explore_->setObjectName("1044");
    explore_->setAutoDefault(false);
    // This button and OK stay hidden until OnRecoveryFinished swaps them for Abort.
    explore_->hide();
    buttons->addWidget(explore_);
    ok_ = new QPushButton("OK", this);
    ok_->setObjectName("1");
    ok_->setAutoDefault(false);
    ok_->hide();
    buttons->addWidget(ok_);
    abort_ = new QPushButton("Abort", this);
    abort_->setObjectName("2");
    abort_->setDefault(true);
    buttons->addWidget(abort_);
    layout->addLayout(buttons);

    connect(abort_, &QPushButton::clicked, this, &CRecoveryProgressDlg::OnAbort);
    connect(ok_, &QPushButton::clicked, this, &CRecoveryProgressDlg::OnOK);
    connect(explore_, &QPushButton::clicked, this, &CRecoveryProgressDlg::OnGoToRecovered);
    timer_.setInterval(kTimerPeriodMs);
    connect(&timer_, &QTimer::timeout, this, &CRecoveryProgressDlg::UpdateProgress);
    TranslateRecoveryDialog("RecoveryProgressDlg", this);
}

// Does not start the recovery: a tick that finds it not running takes it as ended. The dialog
// keeps a pointer to the recovery, which must live until the dialog has closed.
int CRecoveryProgressDlg::DoModal(QWidget* owner, CRecovery& recovery)
{
    recovery_ = &recovery;
    asking_ = ended_ = aborting_ = finished_ = false;
    timer_.start();
    // OnRecoveryFinished reads this maximum back as the file count.
    total_->setRange(0, static_cast<int>(recovery.Items().size()));
    total_->setValue(0);
    file_->setValue(0);
    PlaceOverOwner(*this, owner);
    return exec();
}

// Runs on each timer tick, also while the abort question is open. Failures while updating the
// display are logged and swallowed so that the check for the end of the run is still reached.
void CRecoveryProgressDlg::UpdateProgress()
{
    if (!recovery_ || finished_) return;
    auto& log = computer_.Log();
    const auto count = static_cast<std::int32_t>(recovery_->Items().size());
    const std::int32_t index = recovery_->CurrentIndex();
    try {
        count_->setText(QString::fromStdString(Format("%d of %d", index, count)));
        total_->setValue(index);
    } catch (const std::exception&) {
        log.Log("RecoveryDlg::UpdateProgress exept1", LogLevel::Error);
    }
    try {
        // The index can equal the count once all items are done. There is no item to describe
        // then, so the name is cleared and the file bar shown full.
        const auto item = index < count ? recovery_->DescribeItem(index) : std::nullopt;
        if (item) {
            current_->setText(itemText(*item));
            file_->setValue(recovery_->CurrentFile().percentDone.load());
        } else {
            current_->clear();
            file_->setValue(100);
        }
    } catch (const std::exception&) {
        log.Log("RecoveryDlg::UpdateProgress exept2", LogLevel::Error);
    }
    if (recovery_->Running()) return;
    // Remembered for OnAbort: the timer stops here, so no later tick would report the end once the
    // question is answered.
    ended_ = true;
    timer_.stop();
    // An open abort question gets its answer first.
    if (asking_) return;
    if (aborting_) closeWith(kAborted);
    else OnRecoveryFinished();
}

// Reached from the last tick, or from OnAbort when the run ended during the question and the user
// chose not to abort.
void CRecoveryProgressDlg::OnRecoveryFinished()
{
    finished_ = true;
    timer_.stop();
    if (recovery_) recovery_->Stop();
    // In this mode the dialog closes by itself and skips the finished state with its two buttons.
    if (closeWhenDone_) {
        closeWith(kClosed);
        return;
    }
    abort_->hide();
    ok_->show();
    explore_->show();
    ok_->setDefault(true);
    ok_->setFocus();
    const int count = total_->maximum();
    count_->setText(QString::fromStdString(Format("%d of %d", count, count)));
    // The last poll may have come before the last file: the name shown
    // goes with the count.
    const auto last = recovery_ && count > 0 ? recovery_->DescribeItem(count - 1) : std::nullopt;
    if (last) {
        current_->setText(itemText(*last));
    } else {
        current_->clear();
    }
    file_->setValue(100);
    total_->setValue(count);
}

// Asks for confirmation if the setting demands it, then aborts. While the run is still active the
// dialog stays open, and the tick that sees the run end closes it with kAborted.
void CRecoveryProgressDlg::OnAbort()
{
    if (finished_) {
        closeWith(kAborted);
        return;
    }
    // A second request is ignored while the question is open or an abort is under way.
    if (asking_ || aborting_) return;
    if (computer_.App().Settings().Get(SettingsInt::ConfirmRecoveryAbort) != 0) {
        asking_ = true;
        // No file begins while the user decides.
        if (recovery_) recovery_->Hold();
        const auto answer = platform::ui::showMessage(
            GetTranslatedString(kConfirmationCaptionId), GetTranslatedString(kStopRecoveryQuestionId),
            platform::ui::MessageIcon::Question, platform::ui::MessageButtons::YesNo, platform::ui::windowHandle(this));
        asking_ = false;
        if (answer != platform::ui::MessageAnswer::Yes) {
            // Undoes the Hold made before the question. If the run had already ended, the finish
            // that UpdateProgress put off is done now.
            if (recovery_) recovery_->Resume();
            if (ended_) OnRecoveryFinished();
            return;
        }
    }
    aborting_ = true;
    abort_->setEnabled(false);
    // Aborted even when the run ended while the question was open.
    if (recovery_) recovery_->Abort();
    // With the run already over, the timer may have stopped, so the dialog has to be closed here.
    if (ended_ || !recovery_ || !recovery_->Running()) closeWith(kAborted);
}

void CRecoveryProgressDlg::OnOK()
{
    closeWith(kOk);
}

// Opens the output folder if there is a program object, and closes the dialog either way.
void CRecoveryProgressDlg::OnGoToRecovered()
{
    if (CApp* app = CApp::Current()) app->ExploreOutputFolder();
    closeWith(kClosed);
}

void CRecoveryProgressDlg::closeWith(int result)
{
    // After a normal finish this is the second Stop() on the same recovery, so Stop() has to allow
    // repeated calls.
    if (recovery_) recovery_->Stop();
    timer_.stop();
    done(result);
}

}  // namespace recovery::ui

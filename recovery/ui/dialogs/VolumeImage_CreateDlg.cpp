/*
 * Asks for a target file, starts a writer on a context the dialog owns and follows it until it
 * ends. Two channels link them: the timer polls the context's counters, while application messages
 * report the end or an error. ChooseImageFile has to succeed before DoModal, because it fills the
 * context and starts the thread. Cancelling merely clears the shared running flag; the end message
 * then closes the dialog.
 */
#include "recovery/ui/dialogs/VolumeImage_CreateDlg.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "platform/core/DateTime.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/widgets/QtWindowHandle.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/SafeName.h"
#include "recovery/engine/volume/Volume.h"
#include "recovery/ui/app/AppFormat.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/dialogs/RecoveryDialogSupport.h"
#include "recovery/ui/explore/DriveImageFiles.h"

namespace recovery::ui {
namespace {

// A FILETIME counts steps of 100 ns, so ten million of them make one second.
constexpr std::uint64_t kFileTimeTicksPerSecond = 10'000'000;
constexpr std::uint64_t kSecondsPerDay = 24 * 60 * 60;

// Splits the time since the Unix epoch into whole seconds and the nanoseconds left over: 1.5 s
// becomes 1 and 500,000,000.
std::uint64_t systemFileTime()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return platform::unixToFileTime(std::chrono::duration_cast<std::chrono::seconds>(now).count(),
                                    static_cast<std::uint32_t>(
                                        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1'000'000'000));
}

// Strips blanks but not tabs. Text of blanks alone gives an empty string. For two blanks, "AB" and
// one blank, the first non-blank is at 2 and the last at 3, so the length is 3 - 2 + 1 = 2.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The id becomes the object name, which is what Control searches for. Plain text format keeps a
// path with angle brackets from being taken for markup.
QLabel* valueLabel(QWidget* parent, const char* text, int id)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::number(id));
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

CVolumeImage_CreateDlg::CVolumeImage_CreateDlg(CLocalComputer& computer, QWidget* owner)
    : QDialog(owner), computer_(computer), context_(std::make_unique<ImageCreateContext>()),
      self_(QtMessageTarget::For(this)), clock_(systemFileTime)
{
    setObjectName("279");
    setWindowTitle("Creating Drive Image");
    setMinimumWidth(520);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Image file name:", this), 0, 0);
    path_ = valueLabel(this, "unknown_file.dsk", 1216);
    // With its width hint ignored, a long path cannot force the layout wide; fitToPath chooses the
    // width instead.
    path_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    grid->addWidget(path_, 0, 1);
    grid->addWidget(new QLabel("Time:", this), 1, 0);
    time_ = valueLabel(this, "--.--.--", 1162);
    grid->addWidget(time_, 1, 1);
    grid->addWidget(new QLabel("Transfer speed:", this), 2, 0);
    speed_ = valueLabel(this, "0 KB\\s", 1161);
    grid->addWidget(speed_, 2, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    bar_ = new QProgressBar(this);
    bar_->setObjectName("1035");
    bar_->setTextVisible(false);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    layout->addWidget(bar_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setObjectName("2");
    cancel_->setDefault(true);
    buttons->addWidget(cancel_);
    auto* help = new QPushButton("Help", this);
    help->setObjectName("9");
    help->setAutoDefault(false);
    buttons->addWidget(help);
    layout->addLayout(buttons);
    // The connection stays the same when onDone renames the button to OK, so reject has to handle
    // both uses.
    connect(cancel_, &QPushButton::clicked, this, &CVolumeImage_CreateDlg::reject);
    connect(help, &QPushButton::clicked, this, &CVolumeImage_CreateDlg::onHelp);

    timer_.setInterval(kTimerPeriodMs);
    connect(&timer_, &QTimer::timeout, this, &CVolumeImage_CreateDlg::OnTimer);
    TranslateRecoveryDialog("VolumeImage_CreateDlg", this);
}

CVolumeImage_CreateDlg::~CVolumeImage_CreateDlg()
{
    // The context's destructor stops and joins a writer that still runs.
    context_.reset();
}

std::string CVolumeImage_CreateDlg::DefaultImageName(const CVolume& volume)
{
    // The kernel's device name stands where a drive letter stood; an image
    // file has none and goes by its own name.
    const std::string drive = volume.deviceName.empty() ? volume.GetDisplayName() : volume.deviceName;
    // Trimmed first, so that a label padded to blanks counts as none. A device "sdb1" labelled
    // "DATA  " gives "Image from drive sdb1 (DATA)".
    const std::string label = trimmed(volume.Label());
    return label.empty() ? "Image from drive " + drive : "Image from drive " + drive + " (" + label + ")";
}

int CVolumeImage_CreateDlg::ChooseImageFile(const std::shared_ptr<CVolume>& volume)
{
    if (!volume) return 0;
    platform::ui::ChooserRequest request;
    request.kind = platform::ui::ChooserKind::Save;
    request.defaultName = SafeFileName(DefaultImageName(*volume));
    request.defaultSuffix = "dsk";
    request.filters = DriveImageFilters();
    request.confirmOverwrite = true;
    request.owner = platform::ui::windowHandle(QApplication::activeWindow());
    const auto chosen = platform::ui::currentFileChooser()->choose(request);
    if (chosen.empty()) return 0;

    const std::filesystem::path image = chosen.front();
    // Checked before anything starts: an image never goes onto the storage it copies.
    if (computer_.WritesOntoVolume(*volume, image.parent_path(), {image})) {
        platform::ui::showMessage("Error", CLocalComputer::kSameDriveText, platform::ui::MessageIcon::Error,
                                  platform::ui::MessageButtons::Ok, request.owner);
        // Neither this return nor the earlier ones have touched the context, so no thread exists
        // and CreateDriveImage skips DoModal.
        return 0;
    }
    context_->imagePath = image;
    context_->volume = volume;
    // Set before the writer starts, so none of its messages is lost.
    context_->window = self_;
    return computer_.StartImageCreation(*context_) ? 1 : 0;
}

int CVolumeImage_CreateDlg::DoModal(QWidget* owner)
{
    PlaceOverOwner(*this, owner);
    // Cleared before exec starts handling messages; cleared any later, this could wipe out the end
    // of a writer that finished quickly.
    done_ = cancelled_ = ended_ = false;
    bar_->setValue(0);
    showPath();
    timer_.start();
    const int result = exec();
    timer_.stop();
    // The writer has posted its end; its thread is let go of here.
    if (context_->thread.joinable()) context_->thread.join();
    // The result does not tell success from failure, since closeDialog passes 0 in every case.
    // Callers have to ask Done().
    return result;
}

void CVolumeImage_CreateDlg::showPath()
{
    const QString path = QString::fromStdString(context_->imagePath.string());
    path_->setText(path);
    path_->setToolTip(path);
    path_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pathLabel_.SubclassWindow(path_);
    pathLabel_.SetText(path).SetFontBold(true);
    // While the dialog is hidden the measuring is left to showEvent.
    if (isVisible()) fitToPath();
}

void CVolumeImage_CreateDlg::fitToPath()
{
    // Measured once laid out: before that the label's width is not its own.
    layout()->activate();
    QFont bold = path_->font();
    bold.setBold(true);
    // Everything beside the label, plus the bold text and 8 spare pixels. A 520-pixel dialog with
    // a 380-pixel label and a 600-pixel path needs 520 - 380 + 600 + 8 = 748.
    const int wanted = width() - path_->width() + QFontMetrics(bold).horizontalAdvance(path_->text()) + 8;
    const int room = screen() ? screen()->availableGeometry().width() * 4 / 5 : wanted;
    if (wanted <= width()) return;
    // Grown about its middle, so it stays centred over its owner.
    const QPoint centre = frameGeometry().center();
    resize(std::min(wanted, room), height());
    // Read again after the resize, because the frame now has its new size; move then takes the
    // frame's corner, not that of the client area.
    QRect frame = frameGeometry();
    frame.moveCenter(centre);
    move(frame.topLeft());
}

void CVolumeImage_CreateDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    fitToPath();
}

// Finds labels alone: the id of a button or of the bar gives null.
QLabel* CVolumeImage_CreateDlg::Control(int id) const
{
    return findChild<QLabel*>(QString::number(id));
}

void CVolumeImage_CreateDlg::OnTimer()
{
    // A tick after the end would otherwise recompute the bar that onDone has set to 100.
    if (done_) return;
    const ImageCreateContext& context = *context_;
    // reject clears this flag too, so after Cancel the bar falls back to 0 while the dialog waits
    // for the writer.
    if (context.running == 0) {
        bar_->setValue(0);
        return;
    }
    // Each counter is copied once, so that the tests and the arithmetic below use the same value
    // while the writer moves on.
    const std::uint64_t total = context.totalSectors;
    const std::uint64_t current = context.currentSector;
    if (total != 0 && current != 0) {
        // 128 bits: sector counts times 100 may pass 64 bits.
        __extension__ typedef unsigned __int128 Wide;
        const Wide percent = static_cast<Wide>(current) * 100 / total;
        // 1,500 of 4,000 sectors show as 37. The cap keeps the value in the bar's range should the
        // current sector pass the total.
        bar_->setValue(static_cast<int>(std::min<Wide>(percent, 100)));
    }
    const std::uint64_t start = context.startTime;
    const std::uint64_t now = clock_();
    // Without a start time there is nothing to measure. A clock set back below the start would
    // make the unsigned difference wrap to a huge time.
    if (start == 0 || now < start) return;
    const std::uint64_t seconds = (now - start) / kFileTimeTicksPerSecond;
    // A time of day, so it wraps after 24 hours.
    time_->setText(QString::fromStdString(FormatTimeOfDay(static_cast<int>(seconds % kSecondsPerDay))));
    // At least one full second is needed, as the speed divides by it.
    if (current != 0 && seconds >= 1) {
        // The average since the start, not the momentary rate. If a sector has 512 bytes, 204,800
        // sectors in 10 seconds give 10,240 KB per second.
        std::string speed = std::to_string(current * kSectorSize / seconds / 1024);
        FormatGroupedNumber(speed);
        speed_->setText(QString::fromStdString(speed + " KB\\s"));
    }
}

// Consumes every application message, known or not, and leaves all other events to QDialog.
bool CVolumeImage_CreateDlg::event(QEvent* event)
{
    if (const AppMessage* message = AppMessageEvent::messageOf(event)) {
        switch (message->id) {
        case kMsgImageDone:
            onDone();
            return true;
        case kMsgImageError:
            onError();
            return true;
        default:
            // The per-chunk 0x80D5 is not needed: the timer reads the context.
            return true;
        }
    }
    return QDialog::event(event);
}

void CVolumeImage_CreateDlg::onDone()
{
    ended_ = true;
    // Cancel wins even if the writer completed just before it saw the request: done_ stays false,
    // and CreateDriveImage returns no path.
    if (cancelled_) {
        // A stopped image stays on disk but is not opened.
        closeDialog();
        return;
    }
    // From here the dialog stays open until the user closes it, and Done() reports success however
    // that happens.
    done_ = true;
    bar_->setValue(100);
    cancel_->setText("OK");
    cancel_->setEnabled(true);
}

void CVolumeImage_CreateDlg::onError()
{
    // done_ is left false, so a failed image is not handed back to be opened.
    ended_ = true;
    platform::ui::showMessage("", "Error", platform::ui::MessageIcon::None, platform::ui::MessageButtons::Ok,
                              platform::ui::windowHandle(this));
    closeDialog();
}

void CVolumeImage_CreateDlg::reject()
{
    // Closes at once if the writer has ended or never started. Closing while it runs would leave
    // DoModal blocked in join, with no dialog on screen, until the writer ended.
    if (ended_ || done_ || !context_->thread.joinable()) {
        closeDialog();
        return;
    }
    // The writer stops after its current chunk and posts its end, which closes the dialog.
    cancelled_ = true;
    context_->running = 0;
    // Stops further clicks. Esc still arrives here, but just sets the same values again.
    cancel_->setEnabled(false);
}

void CVolumeImage_CreateDlg::closeDialog()
{
    timer_.stop();
    done(0);
}

void CVolumeImage_CreateDlg::onHelp()
{
    if (QWidget* parent = parentWidget())
        PostAppMessage(parent, {.id = kMsgCommand, .wParam = static_cast<std::uint64_t>(kHelpContentsCommand)});
}

// Returns no path alike for a cancelled choice, a refused target, a writer that did not start, a
// cancelled run and an error. The path is copied into the result, because the context holding it
// dies with the dialog.
std::optional<std::filesystem::path> CreateDriveImage(CLocalComputer& computer, QWidget* owner,
                                                      const std::shared_ptr<CVolume>& volume)
{
    CVolumeImage_CreateDlg dialog(computer);
    if (!dialog.ChooseImageFile(volume)) return std::nullopt;
    dialog.DoModal(owner ? owner : ActiveOwner());
    if (!dialog.Done()) return std::nullopt;
    return dialog.ImagePath();
}

}  // namespace recovery::ui

#pragma once

// Create Drive Image: asks for the image file, starts the engine's writer
// and shows its progress in "Creating Drive Image". The writer's context
// belongs to the dialog, which never goes before the writer has ended:
// Cancel asks the writer to stop and closes the dialog at its end message,
// and the thread is joined before DoModal returns.

#include <QDialog>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "recovery/engine/ImageCreate.h"
#include "recovery/ui/controls/Label.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace recovery {
class CLocalComputer;
class CVolume;
}  // namespace recovery

namespace recovery::ui {

class QtMessageTarget;

class CVolumeImage_CreateDlg final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTimerPeriodMs = 250;
    // The current time as a FILETIME (UTC).
    using Clock = std::function<std::uint64_t()>;

    explicit CVolumeImage_CreateDlg(CLocalComputer& computer, QWidget* owner = nullptr);
    ~CVolumeImage_CreateDlg() override;

    // "Image from drive %C", with " (%s)" and the label when there is one.
    static std::string DefaultImageName(const CVolume& volume);

    // Asks for the image file and starts the writer: 1 when it runs, 0 when
    // the user cancelled, the file lies on the storage being read, or no
    // writer could start.
    int ChooseImageFile(const std::shared_ptr<CVolume>& volume);
    // Shows the progress modally over `owner` until it is closed; the
    // writer has ended when it returns.
    int DoModal(QWidget* owner);

    // The image was finished while the dialog was open.
    bool Done() const { return done_; }
    const std::filesystem::path& ImagePath() const { return context_->imagePath; }
    ImageCreateContext& Context() { return *context_; }

    void SetClock(Clock clock) { clock_ = std::move(clock); }
    // One tick of the 250 ms timer.
    void OnTimer();

    QLabel* Control(int id) const;
    QProgressBar* Bar() const { return bar_; }
    QPushButton* CancelButton() const { return cancel_; }
    const QTimer& Timer() const { return timer_; }

protected:
    bool event(QEvent* event) override;
    // Widened for the path once laid out.
    void showEvent(QShowEvent* event) override;
    // Cancel, Esc and the close box.
    void reject() override;

private:
    // The image path left-aligned in bold, the whole of it as tooltip.
    void showPath();
    // As wide as the path needs, within 4/5 of the screen, so a long path is
    // cut at its end at most.
    void fitToPath();
    void onDone();
    void onError();
    void closeDialog();
    void onHelp();

    CLocalComputer& computer_;
    std::unique_ptr<ImageCreateContext> context_;
    std::shared_ptr<QtMessageTarget> self_;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* path_ = nullptr;
    QLabel* time_ = nullptr;
    QLabel* speed_ = nullptr;
    CLabel pathLabel_;
    QTimer timer_;
    Clock clock_;
    bool done_ = false;
    bool cancelled_ = false;  // Cancel asked the writer to stop
    bool ended_ = false;      // the writer's end message arrived
};

// The explore view's Create Drive Image: the image to open afterwards.
std::optional<std::filesystem::path> CreateDriveImage(CLocalComputer& computer, QWidget* owner,
                                                      const std::shared_ptr<CVolume>& volume);

}  // namespace recovery::ui

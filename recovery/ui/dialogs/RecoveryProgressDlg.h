#pragma once

// "Recovering files...": polls a running recovery or "Try to open" four
// times a second and lets the user abort it. An aborted run ends the
// dialog only once its thread has ended, so that the counts read afterwards
// are final and the next run never meets the old thread.

#include <QDialog>
#include <QTimer>

class QLabel;
class QProgressBar;
class QPushButton;

namespace recovery {
class CLocalComputer;
class CRecovery;
}

namespace recovery::ui {

class CRecoveryProgressDlg final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTimerPeriodMs = 250;
    static constexpr int kMaxNameLength = 1025;
    // Results: closed by itself (close when done) or "Go to Recovered...",
    // OK, aborted.
    static constexpr int kClosed = 0;
    static constexpr int kOk = 1;
    static constexpr int kAborted = 2;

    explicit CRecoveryProgressDlg(CLocalComputer& computer, QWidget* owner = nullptr);

    // On: the dialog ends by itself when the run ends ("Try to open").
    void SetCloseWhenDone(bool closeWhenDone) { closeWhenDone_ = closeWhenDone; }
    // Shows the started run modally over `owner` until it is closed.
    int DoModal(QWidget* owner, CRecovery& recovery);

    // One poll of the run: counts, current object, bars; the end of the run.
    void UpdateProgress();
    void OnRecoveryFinished();
    void OnAbort();
    void OnOK();
    void OnGoToRecovered();

    const QTimer& Timer() const { return timer_; }
    // Abort was confirmed and the dialog waits for the run's thread.
    bool Aborting() const { return aborting_; }

protected:
    // Esc and the close box are Abort.
    void reject() override { OnAbort(); }

private:
    void closeWith(int result);

    CLocalComputer& computer_;
    CRecovery* recovery_ = nullptr;
    QTimer timer_;
    QLabel* count_ = nullptr;
    QLabel* current_ = nullptr;
    QProgressBar* total_ = nullptr;
    QProgressBar* file_ = nullptr;
    QPushButton* abort_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* explore_ = nullptr;
    bool closeWhenDone_ = false;
    bool asking_ = false;    // the abort question is open
    bool ended_ = false;     // the run's thread has ended
    bool aborting_ = false;  // stopped by the user; closes when the thread ends
    bool finished_ = false;  // OnRecoveryFinished ran
};

}  // namespace recovery::ui

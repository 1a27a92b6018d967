#pragma once

// The alert dialog: task name, event headline and picture at the top, the
// message in the middle, and the buttons the caller asked for, by letter,
// centred at the bottom. Main thread only.

#include <QDialog>

#include <array>
#include <string>

#include "backup/runner/log/TaskAlerts.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

// Where the last alert dialog stood; -1 before the first one closed. Not
// kept between program runs.
struct TAlertPosition {
    int AlertLeft = -1;
    int AlertTop = -1;
};
TAlertPosition& AlertPosition();

class TAlertsForm : public QDialog {
    Q_OBJECT

public:
    static constexpr int kClientWidth = 450;
    static constexpr int kClientHeight = 160;

    explicit TAlertsForm(QWidget* parent = nullptr);

    // Fills the dialog for one alert; buttons are letters, left to right.
    void Setup(const std::string& taskName, TAlertKind kind, const std::string& buttons, const std::string& message);

    // The button a letter shows, or null.
    QPushButton* ButtonFor(char letter) const;
    QLabel* PictureFor(TAlertKind kind) const;
    QWidget* BottomPanel() const { return bottomPanel_; }

public slots:
    // The close box.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct ButtonSlot {
        char letter;
        QPushButton* button;
    };

    void buildTopPanel();
    void buildMessageBox();
    void buildBottomPanel();

    QLabel* topProjectLabel_ = nullptr;
    QLabel* topActionLabel_ = nullptr;
    std::array<QLabel*, kLastAlertKind + 1> pictures_{};
    QScrollArea* messageScrollBox_ = nullptr;
    QLabel* messageLabel_ = nullptr;
    QWidget* bottomPanel_ = nullptr;
    std::array<ButtonSlot, 7> buttons_{};
    QPushButton* escapeButton_ = nullptr;
};

// Shows one alert dialog modally, where the last one stood (centred on the
// screen the first time), and returns the button's answer: 2 for the close box.
int ShowAlertDialog(const std::string& taskName, TAlertKind kind, const std::string& buttons,
                    const std::string& message);

// Lets the program-wide alerter show this dialog.
void InstallAlertDialog();

#pragma once

// The initialization wizard: a handful of choices (how the program starts,
// default performance, the alert style with a sound theme, e-mail details)
// turned into program-wide settings, and whether to import tasks or make a
// first one next, which the caller does.

#include <QDialog>

#include <array>
#include <memory>
#include <string>

#include "backup/ui/taskprop/TaskPropStateRules.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QToolButton;
class TSoundThemePreviewForm;
struct TGlobalSettings;

// The page at step s (from 1) of route r is entry s of row r; -1 ends a
// route. Route 0 with e-mail alerts, 1 without.
using TInitWizardRoute = std::array<int, 10>;
inline constexpr std::array<TInitWizardRoute, 2> kInitWizardRoutes = {{
    {0, 1, 2, 3, 4, 5, -1, -1, -1, -1},
    {0, 1, 2, 3, 5, -1, -1, -1, -1, -1},
}};

// The wizard's result codes.
inline constexpr int kInitWizardFinished = 1;
inline constexpr int kInitWizardClosed = 2;
inline constexpr int kInitWizardMaintenance = 5;

// What the pages chose.
struct TInitWizardChoices {
    bool launchAtStartup = true;
    bool oneTaskAtATime = false;
    int priorityRow = 2;  // 0 idle to 6 realtime, -1 none
    bool bandwidthUse = false;
    int bandwidthValue = 1;
    int bandwidthMeasureRow = 1;  // 0 "KBits", 1 "MBits", -1 none
    bool balloons = false;
    bool audio = false;
    int themeRow = 0;  // into SoundThemes(), -1 none
    bool email = false;
    TTaskPropEmailBoxes emailBoxes;
};

// Applies the choices to the settings, in the wizard's order (the autostart
// entry included); the silent run kind's alerts never change.
void ApplySettingsInitChoices(const TInitWizardChoices& choices, TGlobalSettings& settings);

class TSettingsInitWizardForm : public QDialog {
public:
    explicit TSettingsInitWizardForm(QWidget* parent = nullptr);
    ~TSettingsInitWizardForm() override;

    // Fills the pages from GlobalSettings() and the autostart entry.
    void Fill();
    TInitWizardChoices Choices() const;

    int Step() const { return step_; }
    int Route() const { return route_; }
    int PageAtStep(int step) const;

    void CheckState();
    void BottomNextButtonClick();
    void BottomBackButtonClick();
    void BottomFinishButtonClick();
    void BottomHelpButtonClick();
    void AlertsStyleEmailCheckBoxClick();
    void AlertsStyleAudioCheckBoxClick();
    void AlertsStyleAudioPlayButtonClick();
    void AlertsStyleAudioStopButtonClick();
    void PerformanceBandwidthCheckBoxClick();
    void EmailSMTPAuthCheckBoxClick();
    void EmailTestButtonClick();

    // How long the theme preview waits after each sound (tests shorten it).
    int PreviewWaitMs;
    // The theme preview while one plays.
    TSoundThemePreviewForm* Preview() const { return preview_.get(); }

    QStackedWidget* PageControl = nullptr;
    QRadioButton* LaunchYesRadioButton = nullptr;
    QRadioButton* LaunchNoRadioButton = nullptr;
    QCheckBox* PerformanceOneThreadCheckBox = nullptr;
    QCheckBox* PerformanceBandwidthCheckBox = nullptr;
    QSpinBox* PerformanceBandwidthLimitValueEdit = nullptr;
    QComboBox* PerformanceBandwidthLimitMeasureComboBox = nullptr;
    QComboBox* PerformanceThreadPriorityComboBox = nullptr;
    QCheckBox* AlertsStyleBalloonCheckBox = nullptr;
    QCheckBox* AlertsStyleAudioCheckBox = nullptr;
    QComboBox* AlertsStyleAudioComboBox = nullptr;
    QToolButton* AlertsStyleAudioPlayButton = nullptr;
    QToolButton* AlertsStyleAudioStopButton = nullptr;
    QCheckBox* AlertsStyleEmailCheckBox = nullptr;
    QLineEdit* EmailSMTPServerEdit = nullptr;
    QSpinBox* EmailSMTPPortEdit = nullptr;
    QCheckBox* EmailSMTPAuthCheckBox = nullptr;
    QLineEdit* EmailSMTPAuthUserEdit = nullptr;
    QLineEdit* EmailSMTPAuthPasswordEdit = nullptr;
    QLineEdit* EmailToEdit = nullptr;
    QLineEdit* EmailFromEdit = nullptr;
    QLineEdit* EmailSubjectEdit = nullptr;
    QPushButton* EmailTestButton = nullptr;
    QCheckBox* FinishImportCheckBox = nullptr;
    QCheckBox* FinishCreateCheckBox = nullptr;
    QPushButton* WelcomeRunMaintenanceButton = nullptr;
    QPushButton* BottomCloseButton = nullptr;
    QPushButton* BottomHelpButton = nullptr;
    QPushButton* BottomBackButton = nullptr;
    QPushButton* BottomNextButton = nullptr;
    QPushButton* BottomFinishButton = nullptr;

    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildPages();
    void showStep();
    void stopPreview();

    int step_ = 1;
    int route_ = 0;
    std::unique_ptr<TSoundThemePreviewForm> preview_;
};

// Runs the wizard modally: 1 after "&Finish" (the choices applied to
// GlobalSettings() and published, both out values set), 2 after "&Close" or
// the close box, 5 after "Settings Maintenance"; nothing is applied for 2
// and 5. Nothing is saved here.
int RunSettingsInitWizard(bool& importWanted, bool& newTaskWanted, QWidget* parent = nullptr);

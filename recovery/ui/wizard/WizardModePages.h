#pragma once

// The ten pages of the recovery wizard. The first five gather what a
// recovery needs (welcome, drive, file types, scan mode, destination); the
// scan and result pages follow.

#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <string_view>

#include "recovery/ui/explore/VolumeExploreView.h"
#include "recovery/ui/widgets/FileTypeTreeView.h"
#include "recovery/ui/app/ProgramVersion.h"
#include "recovery/ui/controls/HyperLink.h"
#include "recovery/ui/controls/Label.h"
#include "recovery/ui/wizard/WizardPage.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace recovery {
class CVolume;
}

namespace recovery::ui {

class CWizardMode_Step0 final : public CWizardPage {
    Q_OBJECT
public:
    CWizardMode_Step0();
    bool OnSetActive() override;
    CHyperLink& SupportLink() { return *support_; }
    CHyperLink& ProductLink() { return *product_; }

protected:
    void BuildControls(QVBoxLayout& layout) override;
    void AfterInit() override;

private:
    std::unique_ptr<CHyperLink> support_;
    std::unique_ptr<CHyperLink> product_;
};

class CWizardMode_Step1 final : public CWizardPage {
    Q_OBJECT
public:
    CWizardMode_Step1();
    ~CWizardMode_Step1() override;

    CVolumeExploreView* ExploreView() const override { return view_; }
    void TakeSelectedVolume();
    void UpdateButtons();
    // A volume is selected that can be read: Next, and "Select", go on with it.
    bool SelectedVolumeUsable();

    bool OnSetActive() override;
    platform::ui::PageTurn OnWizardNext() override;

protected:
    void BuildControls(QVBoxLayout& layout) override;
    void AfterInit() override;
    const MessageMap& PageMessageMap() const override;
    bool event(QEvent* event) override;

private:
    bool onCommand(const AppMessage& message);
    bool onSelectionChanged(const AppMessage& message);

    QFrame* frame_ = nullptr;
    QPointer<CVolumeExploreView> view_;
};

class CWizardMode_Step2 final : public CWizardPage {
    Q_OBJECT
public:
    static constexpr int kMaskLength = 255;

    CWizardMode_Step2();
    ~CWizardMode_Step2() override;

    CSearchFileTypeTreeView& TypeTree() { return *tree_; }
    bool OnSetActive() override;
    platform::ui::PageTurn OnWizardNext() override;

protected:
    void BuildControls(QVBoxLayout& layout) override;
    void LoadData() override;

private:
    // A click on a button of the page or a menu command.
    void onClick();
    void storeFilter();

    std::unique_ptr<CSearchFileTypeTreeView> tree_;
    QTreeWidget* treeControl_ = nullptr;
    QCheckBox* maskOn_ = nullptr;
    QLineEdit* mask_ = nullptr;
};

class CWizardMode_Step3 final : public CWizardPage {
    Q_OBJECT
public:
    CWizardMode_Step3();
    platform::ui::PageTurn OnWizardNext() override;

protected:
    void BuildControls(QVBoxLayout& layout) override;
    void LoadData() override;

private:
    QRadioButton* wholeDrive_ = nullptr;
    QRadioButton* freeSpace_ = nullptr;
};

class CWizardMode_Step4 final : public CWizardPage {
    Q_OBJECT
public:
    CWizardMode_Step4();
    void OnBrowse();
    platform::ui::PageTurn OnWizardNext() override;

protected:
    void BuildControls(QVBoxLayout& layout) override;
    void LoadData() override;

private:
    void store();

    QCheckBox* autoPilot_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QCheckBox* keepStructure_ = nullptr;
};

// A scan page: runs the file-system analysis (page 5) or the sector search
// (page 7) of the current volume, polls its counters every 200 ms and shows
// the program log while it is the log window. The sheet resets it when the
// drive page becomes active and tells it when its analysis has ended.
class CWizardScanPage : public CWizardPage {
    Q_OBJECT
public:
    enum class Scan { FileSystem, Sectors };
    static constexpr int kTimerMs = 200;

    CWizardScanPage(int dialogId, int titleId, std::string section, Scan scan);
    ~CWizardScanPage() override;

    Scan Kind() const { return scan_; }
    bool StartFlag() const { return startFlag_; }

    virtual void ResetProgress();
    virtual void UpdateState();
    void UpdateCounters();
    void StartAnalysis();
    // Stop: the run ends unless the user keeps it going.
    void StopAnalysis();
    // The engine announced the end of this page's scan (0x806B, 0x806C).
    void OnAnalysisDone();

    QProgressBar* ProgressBar() const { return progress_; }
    QPlainTextEdit* LogControl() const { return log_; }
    const QTimer& Timer() const { return timer_; }

    bool OnSetActive() override;
    bool OnKillActive() override;
    platform::ui::PageTurn OnWizardBack() override;

protected:
    void BuildControls(QVBoxLayout& layout) override;
    void LoadData() override;
    void AfterInit() override;
    const MessageMap& PageMessageMap() const override;

private:
    bool onLogLine(const AppMessage& message);
    void showDriveName();
    void resetBar();
    void updateProgressBar(const CVolume& volume, bool running, std::uint64_t current, std::uint64_t total);
    void setPosition(std::uint64_t position);
    void storeShowFileNames();
    // The auto pilot after a scan that ended by itself.
    void recoverFoundFiles();

    Scan scan_;
    bool startFlag_ = true;
    bool progressMode_ = false;
    bool stoppedByUser_ = false;
    QTimer timer_;
    std::unique_ptr<CLabel> driveLabel_;
    QLabel* driveText_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QCheckBox* showFileNames_ = nullptr;
    QLabel* status_ = nullptr;
};

// A page that shows what a scan found in an explore view and recovers it.
class CWizardResultPage : public CWizardPage {
    Q_OBJECT
public:
    CWizardResultPage(int dialogId, int titleId, std::string section, CWizardScanPage::Scan scan, QString hint);
    ~CWizardResultPage() override;

    CVolumeExploreView* ExploreView() const override { return view_; }
    // The recovered total when the page was reached from its scan page.
    std::int32_t RecoveredAtArrival() const { return recoveredAtArrival_; }

    bool OnSetActive() override;
    platform::ui::PageTurn OnWizardNext() override;

protected:
    void BuildControls(QVBoxLayout& layout) override;
    void AfterInit() override;
    bool event(QEvent* event) override;

private:
    void onButton(int id);
    std::int32_t filesFound() const;

    CWizardScanPage::Scan scan_;
    QString hint_;
    QFrame* frame_ = nullptr;
    QPointer<CVolumeExploreView> view_;
    std::int32_t recoveredAtArrival_ = 0;
};

class CWizardMode_Step5 final : public CWizardScanPage {
    Q_OBJECT
public:
    CWizardMode_Step5();
};

class CWizardMode_Step6 final : public CWizardResultPage {
    Q_OBJECT
public:
    CWizardMode_Step6();
};

class CWizardMode_Step7 final : public CWizardScanPage {
    Q_OBJECT
public:
    CWizardMode_Step7();
};

class CWizardMode_Step8 final : public CWizardResultPage {
    Q_OBJECT
public:
    CWizardMode_Step8();
};

class CWizardMode_Finish final : public CWizardPage {
    Q_OBJECT
public:
    CWizardMode_Finish();
    ~CWizardMode_Finish() override;

    bool OnSetActive() override;
    bool OnWizardFinish() override;
    void OnCommand(int id);

protected:
    void BuildControls(QVBoxLayout& layout) override;

private:
    void takeCounts();

    std::unique_ptr<CLabel> found_;
    std::unique_ptr<CLabel> recovered_;
    QLabel* notRecovered_ = nullptr;  // the files left out and why; hidden when none
};

}  // namespace recovery::ui

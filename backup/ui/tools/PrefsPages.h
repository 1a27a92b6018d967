#pragma once

// The first four sheets of the preferences dialog: Startup and Shutdown,
// Global Performance, Log Display and Interface Language. Each fills its
// controls from the settings and copies them back after OK; the dialog runs
// their enabling rules from its shared CheckState.

#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTreeWidget;
class THotKeyEdit;
class TColorButton;
class TLogGridDelegate;
struct TGlobalSettings;

// Page 0.
class TPrefsStartupPage : public QWidget {
public:
    // checkState: the dialog's CheckState, run by the hot-key tick.
    TPrefsStartupPage(QWidget* parent, const std::function<void()>& checkState);

    // The run-at-start-up tick shows whether the autostart entry exists.
    void Fill(const TGlobalSettings& settings);
    // Every setting but the autostart entry.
    void CopyBack(TGlobalSettings& settings) const;
    bool RunAtSystemStartup() const;
    void CheckState();
    void StartupHotkeyResetButtonClick();

private:
    QCheckBox* runAtStartup_;
    QCheckBox* runMinimized_;
    QCheckBox* hideTrayIcon_;
    QCheckBox* showSplash_;
    QCheckBox* shutDownAtClose_;
    QCheckBox* confirmShutDown_;
    QCheckBox* hotKeyUse_;
    THotKeyEdit* hotKey_;
    QPushButton* hotKeyReset_;
    QLabel* hotKeyRefused_;  // why a key typed was not taken
};

// Page 1.
class TPrefsPerformancePage : public QWidget {
public:
    // cpuLink: a click on the CPU link.
    TPrefsPerformancePage(QWidget* parent, const std::function<void()>& checkState,
                          const std::function<void()>& cpuLink);

    void Fill(const TGlobalSettings& settings);
    void CopyBack(TGlobalSettings& settings) const;
    void CheckState();
    void PerformanceTempDirCustomButtonClick();
    void PerformanceCpuLinkLabelClick();
    void PerformanceCpuLinkLabelMouseMove();
    void PerformanceCpuLinkLabelMouseLeave();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> cpuLink_;
    QRadioButton* simultaneousEnable_;
    QRadioButton* simultaneousDisable_;
    QCheckBox* idle_;
    QLabel* idlePauseLabel_;
    QSpinBox* idlePause_;
    QLabel* idleMinutesLabel_;
    QRadioButton* tempDirDefault_;
    QRadioButton* tempDirCustom_;
    QLineEdit* tempDirEdit_;
    QPushButton* tempDirButton_;
    QLabel* cpuLinkLabel_;
};

// Page 2.
class TPrefsLogDisplayPage : public QWidget {
public:
    static constexpr int kColorKinds = 8;

    TPrefsLogDisplayPage(QWidget* parent, const std::function<void()>& checkState);

    void Fill(const TGlobalSettings& settings);
    void CopyBack(TGlobalSettings& settings) const;
    void CheckState();
    // Ten numbered rows, each with today's date and time and its event.
    void FillSample();
    // Colours, font and grid of the sample from the page's controls.
    void LogDisplayUpdateSample();
    void LogDisplayFontButtonClick();
    void LogDisplayTabSheetShow() { LogDisplayUpdateSample(); }

    TColorButton* ColorButton(int kind, bool background) const;
    QTreeWidget* Sample() const { return sample_; }

private:
    std::array<TColorButton*, kColorKinds * 2> colors_{};
    // The family as stored; the label shows the one the desktop draws for it.
    std::string fontFamily_;
    QLabel* fontName_;
    QLabel* fontSize_;
    QPushButton* fontButton_;
    QCheckBox* grid_;
    QTreeWidget* sample_;
    TLogGridDelegate* sampleGrid_;
};

// Page 3.
class TPrefsLanguagePage : public QWidget {
public:
    explicit TPrefsLanguagePage(QWidget* parent);

    // "English (Default)", then the program folder's language files; the
    // row of the stored language is selected and remembered as the opening row.
    void Fill(const TGlobalSettings& settings);
    // Only a changed row: English clears the setting and drops the file,
    // another row stores its file name and loads it at once.
    void CopyBack(TGlobalSettings& settings) const;

    QTreeWidget* List() const { return list_; }
    // The flag picture index of a language shown under that caption.
    static int FlagIndex(const std::string& caption);

private:
    QTreeWidget* list_;
};

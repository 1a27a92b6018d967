#pragma once

// The preferences dialog: the program-wide settings on seven sheets. It is
// modal, made for one showing and freed afterwards. It changes
// GlobalSettings() in memory only; its caller saves after OK.

#include <QDialog>

#include <string>
#include <string_view>


class QPushButton;
class QTabWidget;
class TrayIconService;
class TExtDefinitionsPage;
class TPrefsLanguagePage;
class TPrefsLogDisplayPage;
class TPrefsPerformancePage;
class TPrefsStartupPage;
class TTaskDefaultsPage;

// The page numbers callers pass.
enum TPrefsPageIndex : int {
    ppStartup,
    ppPerformance,
    ppLogDisplay,
    ppLanguage,
    ppExtCompress,
    ppExtCrypt,
    ppTaskDefaults,
};
inline constexpr int kPrefsPageCount = 7;

// The main window's show-window hot key, registered afresh after OK.
class TMainWindowHotKeys {
public:
    virtual ~TMainWindowHotKeys() = default;
    virtual void MainWindowHoyKeysActivate() = 0;
};

// Kept while the program runs, never stored: the page and the Task Defaults
// node of the last accepted dialog, and the language row of the last filling.
int& PrefsLastPage();
int& PrefsLastTaskNode();
int& PrefsOpenLanguageIndex();
// Back to the program's start (tests).
void ResetPrefsState();
// Where the tab pictures and the Task Defaults navigator pictures are read
// (resource paths to which the index is appended); tests point them elsewhere.
void SetPrefsImagesPrefixes(std::string tabs, std::string navigator);
void ResetPrefsImagesPrefixes();

class TPrefsForm : public QDialog {
public:
    explicit TPrefsForm(QWidget* parent = nullptr);
    ~TPrefsForm() override;

    QSize sizeHint() const override;

    // Translation, the sheets' creation steps, the pictures; false (after the
    // error box) when the pictures are missing.
    bool FormCreate();
    // Fills the controls and chooses the page (-1: the last accepted one).
    void Open(int page, int preselect);
    // OK pressed: the password check and the storing of what the sheets
    // show; closes the dialog unless the check refuses.
    void OkButtonClick();
    void HelpButtonClick();
    // The enabling rules of every sheet.
    void CheckState();
    // After OK: every control into GlobalSettings(), in order.
    void CopyBack(TrayIconService* tray, TMainWindowHotKeys* hotKeys);
    // Brings the Task Defaults page to the front.
    void ShowTaskDefaultsSheet();
    void PerformanceCpuLinkLabelClick();

    QTabWidget* MainPageControl() const { return pages_; }
    // A control by objectName; an up-down also by its own name.
    QWidget* Control(std::string_view name) const;
    template <class T>
    T* ControlAs(std::string_view name) const
    {
        return qobject_cast<T*>(Control(name));
    }

    TPrefsStartupPage& StartupPage() const { return *startup_; }
    TPrefsPerformancePage& PerformancePage() const { return *performance_; }
    TPrefsLogDisplayPage& LogDisplayPage() const { return *logDisplay_; }
    TPrefsLanguagePage& LanguagePage() const { return *language_; }
    TExtDefinitionsPage& CompressorsPage() const { return *compressors_; }
    TExtDefinitionsPage& EncryptorsPage() const { return *encryptors_; }
    TTaskDefaultsPage& TaskDefaultsPage() const { return *taskDefaults_; }

private:
    bool loadImageLists();

    QTabWidget* pages_;
    TPrefsStartupPage* startup_;
    TPrefsPerformancePage* performance_;
    TPrefsLogDisplayPage* logDisplay_;
    TPrefsLanguagePage* language_;
    TExtDefinitionsPage* compressors_;
    TExtDefinitionsPage* encryptors_;
    TTaskDefaultsPage* taskDefaults_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
    QPushButton* helpButton_;
    int tabsWidth_ = 0;  // the whole row of tabs
};

// Shows the dialog on a page (0 to 6, -1 for the last accepted one); with
// page 4 or 5 `preselect` picks a definition (-1 none). After OK the tray
// icon's visibility follows the settings and the hot key is registered
// afresh; the settings are published however the dialog ends. True after OK.
bool ShowPreferencesDialog(int page, TrayIconService* tray, int preselect, TMainWindowHotKeys* hotKeys);

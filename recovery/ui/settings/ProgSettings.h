#pragma once

// The recovery program's settings: a modal tabbed sheet over the active
// window with seven pages, opened by CApp::ShowSettings on the page the
// command names. Each page edits a copy of its settings-block fields and
// writes it back on OK; the idle handler then saves the block.

#include <QString>

#include <string>

#include "recovery/ui/controls/ResizablePropertySheet.h"
#include "recovery/ui/settings/SettingsExchange.h"

class QHBoxLayout;
class QLabel;
class QCheckBox;
class QSpinBox;
class QVBoxLayout;

namespace recovery::ui {

// Page indexes in the order the sheet shows them.
namespace settings_pages {
inline constexpr int kCommon = 0;
inline constexpr int kConfirms = 1;
inline constexpr int kSearchFileTypes = 2;
inline constexpr int kTemporary = 3;
inline constexpr int kDriveAccess = 4;
inline constexpr int kLogging = 5;
inline constexpr int kLanguage = 6;
inline constexpr int kCount = 7;
}  // namespace settings_pages

class CProgSettings final : public CResizablePropertySheetImpl {
    Q_OBJECT
public:
    static constexpr const char* kSection = "ProgramSettings";

    // Adds the seven pages; `startPage` is the index shown first.
    CProgSettings(const QString& title, int startPage, QWidget* parent);

    bool IsCentred() const { return centred_; }

    // What CApp::ShowSettings opens: the sheet, modal over `parent`.
    static void ShowModal(CApp& app, QWidget* parent, const std::string& title, int page);

protected:
    void OnSheetInitialized() override;
    bool event(QEvent* event) override;

private:
    bool centred_ = false;
};

// What every settings page shares: its first showing centres the sheet
// (once), shows its picture, builds and loads its controls and registers it
// with the languages under its section; OK stores its copy into the block;
// Help opens the help file.
class CProgSettingsPage : public CResizablePropertyPageImpl {
    Q_OBJECT
public:
    static constexpr int kIconControl = 1241;
    static constexpr int kIconSize = 48;

    CProgSettingsPage(int dialogId, QString caption, std::string section, int iconId,
                      int iconControl = kIconControl);

    const std::string& Section() const { return section_; }
    int DialogId() const { return dialogId_; }
    int IconId() const { return iconId_; }

    void OnInitDialog() override;
    int OnApply() override;
    void OnHelp() override;

protected:
    // Makes the page's controls (each named by its identifier) and binds
    // the ones that show settings fields.
    virtual void BuildControls(QVBoxLayout& layout) = 0;
    // After the bound controls were loaded from the block.
    virtual void AfterLoad() {}
    // OK: the controls into the copy and the copy into the block. False
    // keeps the sheet open on the page.
    virtual bool Store();

    static ProgramSettingsBlock& Block();
    SettingsExchange& Exchange() { return exchange_; }

    // Helpers for building controls.
    QLabel* AddText(QVBoxLayout& layout, int id, const QString& text);
    QCheckBox* AddCheck(QVBoxLayout& layout, int id, const QString& text);
    QSpinBox* MakeSpin(int id, int minimum, int maximum);

private:
    int dialogId_;
    std::string section_;
    int iconId_;
    int iconControl_;
    SettingsExchange exchange_;
};

// The picture of an icon number (our own, 48 by 48).
QPixmap SettingsIcon(int iconId);

}  // namespace recovery::ui

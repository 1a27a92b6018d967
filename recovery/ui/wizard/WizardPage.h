#pragma once

// What every page of the recovery wizard shares: its first showing tells the
// sheet (centring once, title), builds and loads the page's controls and
// registers the page with the interface languages under its section; Help
// opens the help file.

#include <QPointer>
#include <QString>
#include <QTimer>

#include <string>

#include "recovery/ui/controls/ResizablePropertySheet.h"

class QFrame;
class QLabel;
class QVBoxLayout;

namespace recovery {
class CLocalComputer;
}

namespace recovery::ui {

class CVolumeExploreView;
class CWizardMode_Main;

// WM_CLEAR as the drive page sends it to the sheet: reset both scan pages.
inline constexpr std::uint32_t kMsgClear = 0x0303;

class CWizardPage : public CResizablePropertyPageImpl {
    Q_OBJECT
public:
    // Width of the tree pane of an embedded explore view.
    static constexpr int kTreeWidth = 120;
    // The caption of the pages' questions.
    static constexpr int kConfirmationId = 157;

    // `titleId`: the string of the page's header title; `section`: its
    // language section; `dialogId`: the page's resource number (its object name).
    CWizardPage(int dialogId, int titleId, std::string section);

    const std::string& Section() const { return section_; }
    int DialogId() const { return dialogId_; }
    CWizardMode_Main* Wizard() const;
    // The explore view a page embeds, if any.
    virtual CVolumeExploreView* ExploreView() const { return nullptr; }

    void OnInitDialog() override;
    void OnHelp() override;

protected:
    // Makes the page's controls (each named by its identifier).
    virtual void BuildControls(QVBoxLayout& layout) = 0;
    // The controls from the data.
    virtual void LoadData() {}
    // Steps after the common ones.
    virtual void AfterInit() {}

    // The computer the wizard works on.
    static CLocalComputer& Computer();

    // Helpers for building controls.
    QLabel* AddText(QVBoxLayout& layout, int id, const QString& text);
    QLabel* AddHint(QVBoxLayout& layout);
    // An explore view filling the frame (less one pixel at the left and top
    // and two at the right and bottom), its tree pane 120 pixels wide. As
    // items arrive the pane (and the sheet, as far as the screen allows)
    // grows to show their names whole; it never shrinks.
    CVolumeExploreView* EmbedExploreView(QFrame& frame);

private:
    void fitTreeToContent();

    int dialogId_;
    std::string section_;
    QPointer<CVolumeExploreView> embedded_;
    // Many items arrive at once: one fit after them.
    QTimer fitTimer_;
};

}  // namespace recovery::ui

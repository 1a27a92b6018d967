/*
 * Lets the user pick the drive to scan in an embedded explore view. A change of selection only
 * updates the Next button; the selected volume becomes the computer's current one when Next is
 * pressed or the view's Select command arrives, and both ways go through TakeSelectedVolume.
 * Coming back to the page drops the selection, so Next stays off until a usable drive is picked
 * again.
 */
#include <QFrame>
#include <QVBoxLayout>

#include "recovery/engine/LocalComputer.h"
#include "recovery/ui/explore/FilesTreeView.h"
#include "recovery/ui/explore/VolumeExploreView.h"
#include "recovery/ui/wizard/WizardMode_Main.h"
#include "recovery/ui/wizard/WizardModePages.h"

namespace recovery::ui {

namespace pui = platform::ui;

CWizardMode_Step1::CWizardMode_Step1() : CWizardPage(324, 144, "Wizard.Step1") {}

CWizardMode_Step1::~CWizardMode_Step1() = default;

void CWizardMode_Step1::BuildControls(QVBoxLayout& layout)
{
    AddText(layout, -1,
            "Select the device of your card reader, digital camera or hard drive, or a drive image "
            "(right-click Computer to load one):");
    frame_ = new QFrame(this);
    frame_->setObjectName("1220");
    frame_->setFrameShape(QFrame::StyledPanel);
    frame_->setMinimumSize(360, 200);
    layout.addWidget(frame_, 1);
    AddText(layout, 1182, "Click Next to continue...");
}

void CWizardMode_Step1::AfterInit()
{
    // The frame comes from BuildControls, which OnInitDialog has run before this.
    view_ = EmbedExploreView(*frame_);
    view_->SetTreeOption(true);
    view_->RefreshTree();
}

const MessageMap& CWizardMode_Step1::PageMessageMap() const
{
    // Built on the first call and shared by later pages of this type. The qualified call takes the
    // base class's map; an unqualified one would come back into this override.
    static const MessageMap map = [this] {
        MessageMap m(&CResizablePropertyPageImpl::PageMessageMap());
        m.On(kMsgCommand, &CWizardMode_Step1::onCommand);
        m.On(kMsgSelectionChanged, &CWizardMode_Step1::onSelectionChanged);
        return m;
    }();
    return map;
}

bool CWizardMode_Step1::event(QEvent* event)
{
    const AppMessage* message = AppMessageEvent::messageOf(event);
    if (!message) return CWizardPage::event(event);
    // Select has to stay with the page because it turns to the next one; the view alone could not
    // do that.
    const bool own = message->id == kMsgSelectionChanged ||
                     (message->id == kMsgCommand &&
                      (message->wParam == explore_commands::kSelect || message->wParam == explore_commands::kRescanDrives ||
                       message->wParam == explore_commands::kRefreshTree));
    // Everything else is the explore view's first.
    if (!own && view_ && view_->HandleMessage(*message)) return true;
    return ProcessWindowMessage(*message);
}

bool CWizardMode_Step1::onCommand(const AppMessage& message)
{
    const int id = static_cast<int>(message.wParam);
    if (id == explore_commands::kSelect) {
        // An unusable selection uses up the command without turning the page, by the same test
        // that governs the Next button.
        if (!SelectedVolumeUsable()) return true;
        TakeSelectedVolume();
        // This jump does not go through OnWizardNext, so the volume has to be taken before it.
        if (Sheet()) Sheet()->SetActivePage(Sheet()->GetActiveIndex() + 1);
        return true;
    }
    // Rescan Drives, and the rebuild the sheet posts when drives change.
    return view_ && view_->HandleCommand(id);
}

bool CWizardMode_Step1::onSelectionChanged(const AppMessage&)
{
    UpdateButtons();
    return true;
}

void CWizardMode_Step1::TakeSelectedVolume()
{
    CLocalComputer& computer = Computer();
    const auto volume = computer.SelectedVolume();
    // With nothing selected, the current volume becomes null too, and there are no objects to
    // clear.
    computer.SetCurrentVolume(volume);
    if (volume) volume->ClearObjects();
    if (CWizardMode_Main* wizard = Wizard()) wizard->NoteDriveChosen();
}

bool CWizardMode_Step1::SelectedVolumeUsable()
{
    const auto volume = Computer().SelectedVolume();
    return volume && volume->state.load() != kStateNotAvailable;
}

void CWizardMode_Step1::UpdateButtons()
{
    if (!Sheet()) return;
    Sheet()->SetWizardButtons(SelectedVolumeUsable() ? pui::PSWIZB_BACK | pui::PSWIZB_NEXT : pui::PSWIZB_BACK);
}

bool CWizardMode_Step1::OnSetActive()
{
    if (Sheet()) {
        SendAppMessage(Sheet(), AppMessage{.id = kMsgClear});
        // Next goes off without a look at the selection, since that is dropped just below.
        Sheet()->SetWizardButtons(pui::PSWIZB_BACK);
    }
    // Back here, the drive is picked again: a drive left highlighted would
    // not answer a click on it, and Next would stay off beside it.
    Computer().SetSelectedVolume(nullptr);
    if (auto* tree = view_ ? view_->findChild<CFilesTreeView*>() : nullptr) tree->clearSelection();
    return true;
}

pui::PageTurn CWizardMode_Step1::OnWizardNext()
{
    // No check of the volume here: UpdateButtons offers Next only for a usable one.
    TakeSelectedVolume();
    return pui::PageTurn::GoOn();
}

}  // namespace recovery::ui

/*
 * Connects a table of callbacks to the recovery dialogs, so code holding the table can open them
 * without knowing their classes. The callbacks turn the owner handle into a widget and run a
 * dialog over it. Those that need the computer model look it up when called, not when the table is
 * filled, and end without a dialog if there is none.
 */
#include "recovery/ui/dialogs/ExploreRecoveryDialogs.h"

#include "platform/ui/widgets/QtWindowHandle.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/recovery/Recovery.h"
#include "recovery/ui/dialogs/DlgTryOpen.h"
#include "recovery/ui/dialogs/FileInformationViewDlg.h"
#include "recovery/ui/dialogs/OnRecoveryDlg.h"
#include "recovery/ui/dialogs/ProbableFileSizeDlg.h"
#include "recovery/ui/dialogs/RecoveryProgressDlg.h"
#include "recovery/ui/dialogs/VolumeImage_CreateDlg.h"
#include "recovery/ui/dialogs/VolumeInformationDlg.h"
#include "recovery/ui/explore/ExploreSeams.h"

namespace recovery::ui {

// Replaces just the entries assigned here, so a second call does no harm. The lambdas capture
// nothing and thus keep no reference to the table.
void SetRecoveryDialogs(ExploreDialogs& dialogs)
{
    using Owner = ExploreDialogs::Owner;
    dialogs.recoverOptions = [](Owner owner) {
        CLocalComputer* computer = CLocalComputer::Current();
        // Without a computer the answer is the same as a user's Cancel, so the caller needs no
        // extra case.
        if (!computer) return COnRecoveryDlg::kCancel;
        COnRecoveryDlg dialog(*computer);
        return dialog.DoModal(platform::ui::widgetOf(owner));
    };
    dialogs.recoveryProgress = [](Owner owner, CRecovery& recovery, bool closeWhenDone) {
        CLocalComputer* computer = CLocalComputer::Current();
        if (!computer) return CRecoveryProgressDlg::kClosed;
        CRecoveryProgressDlg dialog(*computer);
        // Set before DoModal, which does not return until the dialog has ended.
        dialog.SetCloseWhenDone(closeWhenDone);
        return dialog.DoModal(platform::ui::widgetOf(owner), recovery);
    };
    dialogs.tryOpenWarning = [](Owner owner) {
        CLocalComputer* computer = CLocalComputer::Current();
        if (!computer) return CDlgTryOpen::kCancel;
        CDlgTryOpen dialog(computer->App());
        return dialog.DoModal(platform::ui::widgetOf(owner));
    };
    // Needs no computer lookup and so runs even when there is no current one.
    dialogs.probableFileSize = [](Owner owner, const ProbableSizeQuestion& question) {
        return AskProbableSizeOver(platform::ui::widgetOf(owner), question);
    };
    dialogs.fileInformation = [](Owner owner, const FoundObjectHandle& object) {
        CLocalComputer* computer = CLocalComputer::Current();
        if (!computer) return;
        CFileInformationViewDlg dialog(*computer, object);
        dialog.DoModal(platform::ui::widgetOf(owner));
    };
    // The return type is spelled out because a lambda cannot deduce one type from both nullopt and
    // a path result.
    dialogs.createDriveImage = [](Owner owner,
                                  const std::shared_ptr<CVolume>& volume) -> std::optional<std::filesystem::path> {
        CLocalComputer* computer = CLocalComputer::Current();
        if (!computer) return std::nullopt;
        return CreateDriveImage(*computer, platform::ui::widgetOf(owner), volume);
    };
    dialogs.volumeInformation = [](Owner owner, const std::shared_ptr<CVolume>& volume, const std::string& title) {
        ShowVolumeInformation(platform::ui::widgetOf(owner), volume, title);
    };
}

void RegisterRecoveryDialogs()
{
    SetRecoveryDialogs(RegisteredExploreDialogs());
}

}  // namespace recovery::ui

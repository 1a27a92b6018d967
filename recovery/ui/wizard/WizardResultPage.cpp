// The two result pages: what the file-system analysis (page 6) and the
// sector search (page 8) found, in an explore view, with Recover, Try to
// Open, Information and Filters; Next asks first when files were found and
// none has been recovered since the scan.

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/widgets/QtWindowHandle.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/recovery/Recovery.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/explore/FilesTreeView.h"
#include "recovery/ui/explore/VolumeExploreView.h"
#include "recovery/ui/frame/FrameSeams.h"
#include "recovery/ui/wizard/WizardMode_Main.h"
#include "recovery/ui/wizard/WizardModePages.h"

namespace recovery::ui {
namespace {

namespace pui = platform::ui;

constexpr int kFiltersTitleId = 141;
// The question Next asks, one text for each kind of scan.
constexpr int kNothingRecoveredAfterFileSystemId = 221;
constexpr int kNothingRecoveredAfterSectorsId = 222;
constexpr int kFiltersButton = 1276;

// The page's buttons and the view commands they stand for.
struct ViewButton {
    // Names the button object and is also the key by which onButton finds the command.
    int id;
    const char* text;
    int command;
};
// A row here is all a new button needs: BuildControls makes the buttons from it, left to right,
// and onButton looks the command up in it. Filters is not listed, as it opens a dialog instead of
// sending the view a command.
constexpr ViewButton kViewButtons[] = {
    {1177, "&Recover...", explore_commands::kRecover},
    {1178, "&Try to Open...", explore_commands::kTryOpen},
    {1179, "&Information...", explore_commands::kInformation},
};

}  // namespace

// The scan kind given here decides which counter filesFound reads, what the view shows when the
// page opens and which question Next asks.
CWizardResultPage::CWizardResultPage(int dialogId, int titleId, std::string section, CWizardScanPage::Scan scan,
                                     QString hint)
    : CWizardPage(dialogId, titleId, std::move(section)), scan_(scan), hint_(std::move(hint))
{
}

CWizardResultPage::~CWizardResultPage() = default;

CWizardMode_Step6::CWizardMode_Step6()
    : CWizardResultPage(332, 149, "Wizard.Step6", CWizardScanPage::Scan::FileSystem,
                        "If you can't see the file(s) you were looking for, press Next to carry out the deep scan. "
                        "The program will scan every sector on your drive (it may take some time).")
{
}

CWizardMode_Step8::CWizardMode_Step8()
    : CWizardResultPage(337, 151, "Wizard.Step8", CWizardScanPage::Scan::Sectors,
                        "Click Next to view recovery summary...")
{
}

void CWizardResultPage::BuildControls(QVBoxLayout& layout)
{
    AddText(layout, -1, "Found files:");
    frame_ = new QFrame(this);
    frame_->setObjectName("1220");
    frame_->setFrameShape(QFrame::StyledPanel);
    frame_->setMinimumSize(360, 200);
    layout.addWidget(frame_, 1);

    auto* buttons = new QHBoxLayout;
    // The click handler copies the id, because this helper and its arguments are gone by the time
    // a button is clicked.
    const auto add = [&](int id, const char* text) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(QString::number(id));
        connect(button, &QPushButton::clicked, this, [this, id] { onButton(id); });
        buttons->addWidget(button);
    };
    for (const ViewButton& button : kViewButtons) add(button.id, button.text);
    // The stretch sets Filters apart at the right end of the row.
    buttons->addStretch(1);
    add(kFiltersButton, "Filters");
    layout.addLayout(buttons);
    AddText(layout, 1182, hint_);
}

void CWizardResultPage::AfterInit()
{
    view_ = EmbedExploreView(*frame_);
    // Drives have no menu here: the drive was chosen on the drive page.
    if (auto* tree = view_->findChild<CFilesTreeView*>()) tree->SetVolumeMenu(false);
}

bool CWizardResultPage::event(QEvent* event)
{
    // Every message is the explore view's first.
    if (const AppMessage* message = AppMessageEvent::messageOf(event); message && view_ &&
                                                                       view_->HandleMessage(*message))
        return true;
    // Reached by messages the view declines, by those that come before AfterInit has made the
    // view, and by ordinary Qt events, for which messageOf gives null.
    return CWizardPage::event(event);
}

void CWizardResultPage::onButton(int id)
{
    if (id == kFiltersButton) {
        // The sheet the main frame opens too, registered once for both.
        if (const auto& filters = RegisteredFrameDialogs().filters) {
            // The page's own window stands in as owner when the application has no active window.
            QWidget* owner = QApplication::activeWindow() ? QApplication::activeWindow() : window();
            filters(owner, QString::fromStdString(GetTranslatedString(kFiltersTitleId)));
        }
        return;
    }
    // Posted, not sent, so the click handler has returned before the view acts. Button 1177, for
    // example, posts kMsgCommand with kRecover in wParam. Without a view the click does nothing.
    for (const ViewButton& button : kViewButtons) {
        if (button.id == id && view_)
            PostAppMessage(view_, AppMessage{.id = kMsgCommand, .wParam = static_cast<std::uint64_t>(button.command)});
    }
}

// Counts the finds of this page's own scan only. Without a current volume the answer is 0, which
// lets Next pass without a question.
std::int32_t CWizardResultPage::filesFound() const
{
    const auto volume = Computer().CurrentVolume();
    if (!volume) return 0;
    return scan_ == CWizardScanPage::Scan::FileSystem ? volume->filesByFileSystem.load() : volume->filesBySearch.load();
}

bool CWizardResultPage::OnSetActive()
{
    // Say the recovery total is 3 on arrival from the scan page, and two files are then recovered.
    // Going on a page and coming back leaves the mark at 3 against a total of 5, so Next does not
    // ask again. A fresh mark of 5 would make those two files look as if nothing had been
    // recovered. Without a wizard the mark is taken each time.
    CWizardMode_Main* wizard = Wizard();
    // Counted from each arrival after the scan, not from a return from the page after.
    if (!wizard || wizard->ArrivedFrom() != wizard->PageIndex(this) + 1)
        recoveredAtArrival_ = Computer().Recovery().RecoveredTotal();
    // The mark above is set even without a view, since OnWizardNext depends on it.
    if (!view_) return true;
    if (scan_ == CWizardScanPage::Scan::FileSystem) {
        view_->ShowVolumeRoot(true);
    } else {
        if (Sheet()) Sheet()->SetWizardButtons(pui::PSWIZB_BACK | pui::PSWIZB_NEXT);
        view_->ShowTypeGroups(true);
    }
    return true;
}

pui::PageTurn CWizardResultPage::OnWizardNext()
{
    // Any change of the total since the mark is enough, however few files it covers. With 12 files
    // found and a mark of 3, a total still at 3 brings up the question, and a total of 4 goes
    // straight on.
    if (filesFound() == 0 || Computer().Recovery().RecoveredTotal() != recoveredAtArrival_)
        return pui::PageTurn::GoOn();
    const int question = scan_ == CWizardScanPage::Scan::FileSystem ? kNothingRecoveredAfterFileSystemId
                                                                    : kNothingRecoveredAfterSectorsId;
    const auto answer = Computer().App().Prompt()->ShowMessageBox({.caption = GetTranslatedString(kConfirmationId),
                                                                   .text = GetTranslatedString(question),
                                                                   .icon = pui::MessageIcon::None,
                                                                   .buttons = pui::MessageButtons::YesNo,
                                                                   .owner = pui::windowHandle(this)});
    // Only a clear Yes leaves the page; any other answer stays, with the found files still at
    // hand.
    return answer == pui::MessageAnswer::Yes ? pui::PageTurn::GoOn() : pui::PageTurn::Stay();
}

}  // namespace recovery::ui

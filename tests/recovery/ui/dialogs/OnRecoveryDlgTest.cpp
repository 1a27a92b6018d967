// The recovery options dialog: browsing, the destination check and the
// start of recovery it posts.

#include "recovery/ui/dialogs/OnRecoveryDlg.h"

#include <QCheckBox>
#include <QLineEdit>

#include "platform/files/MountTable.h"
#include "tests/recovery/ui/dialogs/DialogTestSupport.h"
#include "tests/support/FakeBlockDevices.h"

namespace {

namespace fs = std::filesystem;
using recovery::SettingsInt;
using recovery::SettingsText;
using recovery::ui::COnRecoveryDlg;

// Drives the recovery dialog against faked block devices, so whether a destination shares the
// source's storage depends on a lookup table rather than real mounts. The constructor opens an
// image as the current volume. Each test then registers a callback with whenShown and calls
// DoModal, and the callback clicks through the dialog while it is modal. What the dialog did is
// read back from the settings, the recorded message boxes, the shell requests and the messages
// posted to the main window.
class OnRecoveryDlgTest : public fwtest::RecoveryDialogTest {
protected:
    OnRecoveryDlgTest()
    {
        // The image being recovered backs loop2; "on-loop" lies on loop2,
        // everything else on a file system of its own.
        fs::create_directories(dir / "on-loop");
        fwtest::writeFile(dir / "source.img", std::string(1 << 20, 's'));
        fake.addDisk("loop2", 7, 2, 2048);
        fake.setLoopBacking("loop2", dir / "source.img");
        auto sources = fake.sources();
        const fs::path onLoop = dir / "on-loop";
        // Captures onLoop by value because the function outlives this constructor. The pair 7, 2
        // matches the numbers given to loop2 above, so on-loop/rec counts as the source's storage
        // even though that folder doesn't exist yet; 0, 60 matches no disk added here.
        sources.deviceOfPath = [onLoop](const fs::path& path) -> std::optional<std::pair<unsigned, unsigned>> {
            if (platform::files::isPathPrefix(onLoop, path)) return std::pair{7u, 2u};
            return std::pair{0u, 60u};
        };
        // Installed before the image is opened, so lookups made while opening already go to the
        // fake.
        computer->Volumes().SetSources(sources);
        volume = computer->OpenImageFile(dir / "source.img");
        computer->SetCurrentVolume(volume);
    }

    fwtest::FakeBlockDevices fake{dir.path() / "root"};
    std::shared_ptr<recovery::CVolume> volume;
};

TEST_F(OnRecoveryDlgTest, BrowseCheckAndStartAsATable)
{
    // Checked here because a fatal assertion can't be used in a constructor.
    ASSERT_NE(volume, nullptr);
    fwtest::writeFile(dir / "a-file", "x");
    struct Case {
        const char* name;
        bool browse;
        // nullopt stands for a cancelled browser; rows that don't browse carry it as a filler.
        std::optional<std::string> browsed;  // the folder browser's answer
        std::string typed;                   // typed over the edit afterwards, when not empty
        int button;                          // 1 OK, 2 Cancel
        bool stays;                          // OK refused: the dialog is still open
        std::string boxText;                 // the refusal's message
        int result;
        // Browsing writes the setting at once, so "/" survives a Cancel. A browsed folder gains a
        // trailing slash ("elsewhere" becomes "elsewhere/"), while the root stays "/" and typed
        // text is kept as it is. A refused path stays stored too.
        std::string destination;             // the setting afterwards
        bool posted;
    } cases[] = {
        {"browse to the root", true, "/", "", 2, false, "", 2, "/", false},
        {"browse to a folder, OK", true, (dir / "elsewhere").string(), "", 1, false, "", 1, (dir / "elsewhere/").string(), true},
        {"browse cancelled", true, std::nullopt, "", 2, false, "", 2, (dir / "out").string(), false},
        {"on the source's storage", false, std::nullopt, (dir / "on-loop" / "rec").string(), 1, true,
         "The distination folder is on the same drive with the source. You should change the destination location "
         "for recovered files.",
         2, (dir / "on-loop" / "rec").string(), false},
        {"a file in its place", false, std::nullopt, (dir / "a-file").string(), 1, true,
         "\nCan't create folder:\n\"" + (dir / "a-file").string() + "\"\n\nError code: 20 (Not a directory)", 2,
         (dir / "a-file").string(), false},
        {"typed and accepted", false, std::nullopt, (dir / "typed").string(), 1, false, "", 1, (dir / "typed").string(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& settings = app->Settings();
        // Rows share one fixture, so each starts from known settings and empty records.
        // KeepFolderStructure starts at 0 and the callback ticks its box, so a 1 afterwards can
        // only come from OK.
        settings.SetText(SettingsText::DestinationFolder, (dir / "out").string());
        settings.Set(SettingsInt::KeepFolderStructure, 0);
        settings.Set(SettingsInt::AutoRecoverFoundFiles, 1);
        mainWindow->Clear();
        boxes->shown.clear();
        if (c.browse) folders->QueueFolder(c.browsed);

        COnRecoveryDlg dialog(*computer);
        // Must be registered before DoModal, which returns only once the dialog has closed.
        fwtest::whenShown("237", [&](QDialog& shown) {
            auto* edit = fwtest::child<QLineEdit>(shown, 1032);
            EXPECT_EQ(edit->text().toStdString(), (dir / "out").string());
            fwtest::child<QCheckBox>(shown, 1113)->setChecked(true);
            if (c.browse) {
                fwtest::click(shown, 1034);
                EXPECT_EQ(folders->FolderRequests().back().initialFolder, (dir / "out").string());
                EXPECT_EQ(folders->FolderRequests().back().title, "");
                // Holds before any button closes the dialog: after a choice both have the new
                // folder, after a cancelled browse both still have "out".
                EXPECT_EQ(edit->text().toStdString(), settings.GetText(SettingsText::DestinationFolder));
            }
            if (!c.typed.empty()) edit->setText(QString::fromStdString(c.typed));
            fwtest::click(shown, c.button);
            EXPECT_EQ(shown.isVisible(), c.stays);
            // A refused OK leaves the dialog open, so Cancel ends it; that is why those rows
            // expect result 2.
            if (c.stays) fwtest::click(shown, 2);
        });
        EXPECT_EQ(dialog.DoModal(nullptr), c.result);
        EXPECT_EQ(settings.GetText(SettingsText::DestinationFolder), c.destination);
        // OK stores the check box even when the folder is refused; Cancel stores nothing.
        EXPECT_EQ(settings.Get(SettingsInt::KeepFolderStructure), c.button == 1 ? 1 : 0);
        EXPECT_EQ(settings.Get(SettingsInt::AutoRecoverFoundFiles), 1);
        const auto posted = mainWindow->MessagesWithId(recovery::kMsgStartRecovery);
        EXPECT_EQ(posted.size(), c.posted ? 1u : 0u);
        if (c.posted) {
            EXPECT_EQ(posted[0].wParam, 0u);
            EXPECT_EQ(posted[0].lParam, 0);
            EXPECT_TRUE(fs::is_directory(c.destination));
        }
        if (c.boxText.empty()) {
            EXPECT_TRUE(boxes->shown.empty());
        } else {
            ASSERT_EQ(boxes->shown.size(), 1u);
            EXPECT_EQ(boxes->shown[0].caption, "Error");
            EXPECT_EQ(boxes->shown[0].text, c.boxText);
        }
    }
    // The storage check refuses before the folder is created, so nothing is written to the
    // source's storage.
    EXPECT_FALSE(fs::exists(dir / "on-loop" / "rec"));
}

TEST_F(OnRecoveryDlgTest, HelpOpensTheHelpContentsAndLeavesTheDialogOpen)
{
    COnRecoveryDlg dialog(*computer);
    fwtest::whenShown("237", [&](QDialog& shown) {
        fwtest::click(shown, 9);
        EXPECT_TRUE(shown.isVisible());
        ASSERT_EQ(shell->requests.size(), 1u);
        EXPECT_EQ(shell->requests[0].target, recovery::ui::CApp::GetHelpFilePath().string());
        // Help doesn't close the dialog, so without this click DoModal would not return.
        fwtest::click(shown, 2);
    });
    EXPECT_EQ(dialog.DoModal(nullptr), 2);
    EXPECT_TRUE(mainWindow->Messages().empty());
}

}  // namespace

// The preferences' Task Defaults page offscreen: the navigator, filling and
// copying back every panel (golden export of "\Tasks Defaults"), the
// default protection password, the alert defaults of the three run kinds
// and both test e-mails against a real SMTP sink.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "backup/model/Settings.h"
#include "backup/model/SettingsKeys.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/language.h"
#include "backup/runner/RASManager.h"
#include "backup/runner/TaskThread.h"
#include "backup/ui/taskprop/EmailSettingsBlock.h"
#include "backup/ui/taskprop/EventAlertBlock.h"
#include "backup/ui/tools/settings/SettingsFormTaskDefaults.h"
#include "backup/ui/tools/settings/SettingsFormTaskEvents.h"
#include "platform/core/ProgramFolder.h"
#include "platform/dialup/FakeDialUp.h"
#include "platform/registry/RegExport.h"
#include "platform/registry/RegistryDatabase.h"
#include "platform/security/PasswordHash.h"
#include "platform/sound/FakeSoundPlayer.h"
#include "platform/ui/FakeFileChooser.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "tests/support/ScreenshotSupport.h"
#include "tests/support/SmtpSink.h"
#include "tests/support/TestEnvironment.h"

namespace {

using platform::dialup::FakeDialUp;
using platform::ui::MessageIcon;
using Limits = platform::security::PasswordHashLimits;

std::filesystem::path sourceFile(const char* relative)
{
    const char* source = std::getenv("FW_SOURCE_DIR");
    EXPECT_NE(source, nullptr);
    return std::filesystem::path(source ? source : ".") / relative;
}

std::string exportDefaults()
{
    auto text = platform::registry::exportRegText(*platform::registry::Database::openDefault(),
                                                  platform::registry::Hive::CurrentUser,
                                                  std::string_view(kSectionTasksDefaults).substr(1));
    return text.value_or("<not exported>");
}

// The export without the lines of these values, and the lines apart.
std::string withoutValues(const std::string& text, std::initializer_list<const char*> names,
                          std::vector<std::string>* removed = nullptr)
{
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        bool drop = false;
        for (const char* name : names)
            if (line.starts_with("\"" + std::string(name) + "\"=")) drop = true;
        if (drop && removed) removed->push_back(line);
        if (!drop) out += line;
        at = end;
    }
    return out;
}

class TaskDefaults : public testing::Test {
protected:
    TaskDefaults()
        : boxes_(std::make_shared<platform::ui::FakeMessageBoxes>()),
          chooser_(std::make_shared<platform::ui::FakeFileChooser>()),
          player_(std::make_shared<platform::sound::FakeSoundPlayer>()),
          previousBoxes_(platform::ui::installMessageBoxes(boxes_)),
          previousChooser_(platform::ui::installFileChooser(chooser_)),
          previousPlayer_(platform::sound::installSoundPlayer(player_))
    {
        GlobalSettings() = TGlobalSettings();
        PublishSettings();
        useDialUp({"Office", "Home"});
        fwtest::importRegFixture(fwtest::readFile(sourceFile("tests/backup/ui/taskprop/fixtures/HardwareProfiles.reg")));
        platform::setProgramFolderOverride(program_.path());
    }
    ~TaskDefaults() override
    {
        FreeGlobalRASManager();
        FreeLanguageFile();
        platform::setProgramFolderOverride({});
        platform::ui::installMessageBoxes(previousBoxes_);
        platform::ui::installFileChooser(previousChooser_);
        platform::sound::installSoundPlayer(previousPlayer_);
        GlobalSettings() = TGlobalSettings();
        PublishSettings();
    }

    FakeDialUp& useDialUp(const std::vector<std::string>& entries)
    {
        auto fake = std::make_unique<FakeDialUp>();
        for (const std::string& entry : entries) fake->addEntry(entry);
        phonebook_ = fake.get();
        CreateGlobalRASManager(std::move(fake));
        return *phonebook_;
    }

    // Opens the page as the preferences dialog does and calls `act` while
    // it shows; OK (the dialog's "OkButton") runs the password check and
    // stores the alerts on show, and once closed the page is copied back.
    // A dialog `act` leaves open is cancelled. True after OK.
    bool Open(const std::function<void(TTaskDefaultsPage&, QDialog&)>& act)
    {
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* page = new TTaskDefaultsPage(&dialog);
        page->PasswordLimits = Limits::minimum();
        page->onActivatePage = [this] { ++activations_; };
        layout->addWidget(page);
        auto* ok = new QPushButton("OK", &dialog);
        ok->setObjectName("OkButton");
        layout->addWidget(ok);
        QObject::connect(ok, &QPushButton::clicked, &dialog, [&] {
            if (!page->PasswordCheck()) return;
            page->StoreShownAlerts();
            dialog.accept();
        });
        page->Fill();
        dialog.resize(760, 560);
        leftOpen_ = false;
        QTimer::singleShot(0, &dialog, [&] {
            act(*page, dialog);
            if (dialog.isVisible()) {
                leftOpen_ = true;
                dialog.reject();
            }
        });
        const bool accepted = dialog.exec() == QDialog::Accepted;
        if (accepted) page->CopyBack();
        return accepted;
    }

    static void ok(QDialog& dialog) { dialog.findChild<QPushButton*>("OkButton")->click(); }

    template <class W = QWidget>
    static W* find(QWidget& in, const char* name)
    {
        W* found = in.findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    fwtest::ScopedRegistry registry_;
    fwtest::TempDir program_;
    std::shared_ptr<platform::ui::FakeMessageBoxes> boxes_;
    std::shared_ptr<platform::ui::FakeFileChooser> chooser_;
    std::shared_ptr<platform::sound::FakeSoundPlayer> player_;
    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes_;
    std::shared_ptr<platform::ui::FileChooser> previousChooser_;
    std::shared_ptr<platform::sound::SoundPlayer> previousPlayer_;
    FakeDialUp* phonebook_ = nullptr;
    int activations_ = 0;
    bool leftOpen_ = false;
};

// ---- Navigator ----

TEST_F(TaskDefaults, NavigatorShowsOnePanelPerNode)
{
    fwtest::writeFile(program_ / "Test.lng",
                      "[Misc]\nstrTaskPropAdvancedAutoDial=Wahl\nstrTaskPropAdvancedEmailSettings=Post\n");
    ASSERT_NE(LoadLanguageFile("Test.lng"), nullptr);
    Open([&](TTaskDefaultsPage& page, QDialog&) {
        QTreeWidget* tree = page.TaskTree();
        EXPECT_EQ(page.objectName(), "TaskTabSheet");
        EXPECT_EQ(tree->objectName(), "TaskTree");
        EXPECT_FALSE(tree->rootIsDecorated());
        ASSERT_EQ(tree->topLevelItemCount(), kTaskDefaultsNodeCount);
        EXPECT_EQ(tree->topLevelItem(1)->text(0), "Wahl");
        EXPECT_EQ(tree->topLevelItem(9)->text(0), "Post");
        // The top node's panel shows from the start.
        EXPECT_EQ(page.SelectedNode(), tdRun);
        EXPECT_EQ(page.ShownPanel(), tdRun);
        for (int node = 0; node < kTaskDefaultsNodeCount; ++node) {
            const TTaskDefaultsPanelInfo& info = TaskDefaultsPanels()[static_cast<std::size_t>(node)];
            SCOPED_TRACE(info.panel);
            EXPECT_FALSE(tree->topLevelItem(node)->icon(0).isNull());
            EXPECT_EQ(tree->topLevelItem(node)->childCount(), 0);
            tree->setCurrentItem(tree->topLevelItem(node));
            EXPECT_EQ(page.ShownPanel(), node);
            EXPECT_EQ(page.Panel(node)->objectName(), info.panel);
            EXPECT_TRUE(page.Panel(node)->isVisible());
            auto* heading = page.Panel(node)->findChild<QLabel*>(QString(info.panel) + "HeadingLabel");
            ASSERT_NE(heading, nullptr);
            EXPECT_EQ(heading->text(), info.heading);
        }
        // A right press selects too.
        const QRect row = tree->visualItemRect(tree->topLevelItem(3));
        QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, row.center());
        QApplication::processEvents();
        EXPECT_EQ(page.SelectedNode(), tdBandwidth);
        EXPECT_EQ(page.ShownPanel(), tdBandwidth);
        // The alert rows' link selects the e-mail node.
        page.SelectNode(tdEvents);
        page.Events().Block(TAlertEvent::Finish).EmailSettingsLabel()->onClick();
        EXPECT_EQ(page.SelectedNode(), tdEmail);
        EXPECT_EQ(page.ShownPanel(), tdEmail);
    });
}

}  // namespace

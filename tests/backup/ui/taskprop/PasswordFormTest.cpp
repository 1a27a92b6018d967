// The protection password prompt: the real form, driven by a timer inside
// its modal loop, behind the prompt seam; and the task dialog opening
// through it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/ui/taskprop/TaskPropPage.h"
#include "backup/ui/taskprop/password.h"
#include "platform/security/PasswordHash.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "tests/backup/ui/taskprop/TaskDialogHarness.h"
#include "tests/support/TestEnvironment.h"

namespace {

using Limits = platform::security::PasswordHashLimits;
using platform::ui::MessageIcon;

// Calls `act` once the password form is the modal window; `shown` tells
// whether it ever was. Lives as long as the call it watches.
class PasswordFormDriver {
public:
    // Looks for the form every 5 ms instead of once, because the prompt may open some time after
    // the driver was made. The timer fires inside the modal loop of the call being tested.
    explicit PasswordFormDriver(std::function<void(TPasswordForm&)> act) : act_(std::move(act))
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* form = dynamic_cast<TPasswordForm*>(QApplication::activeModalWidget());
            if (!form) return;
            // Stopped before acting, so that events handled during the action can't start it a
            // second time.
            timer_.stop();
            shown = true;
            act_(*form);
        });
        timer_.start();
    }
    bool shown = false;

private:
    std::function<void(TPasswordForm&)> act_;
    QTimer timer_;
};

// The keys go to the edit as real key events, and the click on OK runs the form's own check.
void typeAndOk(TPasswordForm& form, const char* password)
{
    QTest::keyClicks(form.PasswordEdit(), password);
    form.OkButton()->click();
}

// Message boxes are recorded by a fake instead of being shown. The settings belong to the whole
// process, so the destructor puts them back to their initial values.
class PasswordPrompt : public testing::Test {
protected:
    PasswordPrompt()
        : boxes_(std::make_shared<platform::ui::FakeMessageBoxes>()),
          previousBoxes_(platform::ui::installMessageBoxes(boxes_))
    {
    }
    ~PasswordPrompt() override
    {
        platform::ui::installMessageBoxes(previousBoxes_);
        GlobalSettings() = TGlobalSettings();
        // Published after the reset, so that readers of the published settings get the initial
        // values too.
        PublishSettings();
    }

    fwtest::ScopedRegistry registry_;
    // Declared before previousBoxes_ because members are made in this order, and installing the
    // fake needs it to exist.
    std::shared_ptr<platform::ui::FakeMessageBoxes> boxes_;
    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes_;
};

TEST_F(PasswordPrompt, AnswersAsTable)
{
    using Box = std::pair<std::string, std::string>;
    struct Case {
        const char* what;
        std::function<void(TTask&)> setup;
        std::function<void(TPasswordForm&)> act;  // nothing: no window may show
        bool result;
        // Caption and text of the boxes expected, in the order they appear.
        std::vector<Box> boxes;
    };
    // Makes the setup step for a task with a password of its own. The values are captured by copy
    // because the step runs later, from the table.
    const auto own = [](const char* password, const char* reminder = "") {
        return [=](TTask& t) {
            t.ProtectionUseDefault = false;
            ASSERT_TRUE(t.SetProtectionPassword(password, Limits::minimum()));
            t.ProtectionReminder = reminder;
        };
    };
    const Box invalid{"Error", "Invalid password."};
    const Case cases[] = {
        {"unprotected task: no window", [](TTask& t) { t.ProtectionUseDefault = false; }, nullptr, true, {}},
        {"right password", own("Guard 1"),
         [](TPasswordForm& f) {
             EXPECT_EQ(f.windowTitle(), "Enter password to continue");
             EXPECT_EQ(f.focusWidget(), f.PasswordEdit());
             EXPECT_EQ(f.PasswordEdit()->echoMode(), QLineEdit::Password);
             EXPECT_TRUE(f.OkButton()->isDefault());
             EXPECT_EQ(f.property(kHelpKeywordProperty).toString(), "/files/preferences.protection.html");
             typeAndOk(f, "Guard 1");
         },
         true, {}},
        {"wrong password: one box", own("Guard 1"), [](TPasswordForm& f) { typeAndOk(f, "nope"); }, false, {invalid}},
        {"other case is refused", own("Guard 1"), [](TPasswordForm& f) { typeAndOk(f, "guard 1"); }, false, {invalid}},
        {"Cancel", own("Guard 1"),
         [](TPasswordForm& f) {
             // The right password is typed first, to show that Cancel refuses whatever the edit
             // holds.
             QTest::keyClicks(f.PasswordEdit(), "Guard 1");
             f.CancelButton()->click();
         },
         false, {}},
        {"Esc", own("Guard 1"), [](TPasswordForm& f) { QTest::keyClick(&f, Qt::Key_Escape); }, false, {}},
        {"close box", own("Guard 1"), [](TPasswordForm& f) { f.close(); }, false, {}},
        {"legacy plain password still compares",
         [](TTask& t) {
             t.ProtectionUseDefault = false;
             // A stored text that is no hash is taken as the password itself and compared
             // directly.
             t.ProtectionPassword = platform::security::ProtectionPassword::fromStored("plain old");
         },
         [](TPasswordForm& f) { typeAndOk(f, "plain old"); }, true, {}},
        {"no reminder: the button is disabled", own("Guard 1"),
         [](TPasswordForm& f) {
             EXPECT_FALSE(f.ReminderButton()->isEnabled());
             f.reject();
         },
         false, {}},
        {"reminder shown in its box", own("Guard 1", "the cat's name"),
         [](TPasswordForm& f) {
             ASSERT_TRUE(f.ReminderButton()->isEnabled());
             // The reminder's box leaves the form open, so the password can still be typed
             // afterwards.
             f.ReminderButton()->click();
             typeAndOk(f, "Guard 1");
         },
         true, {{"Information", "the cat's name"}}},
    };
    TPasswordFormPrompt prompt;
    // Without a task the answer is a refusal.
    EXPECT_FALSE(prompt.AskObjectPassword(nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTask task;
        c.setup(task);
        boxes_->shown.clear();
        // A case without an action still gets one that closes the form. Should a window appear
        // against expectation, the test fails at the check of shown instead of waiting forever.
        PasswordFormDriver driver(c.act ? c.act : [](TPasswordForm& f) { f.reject(); });
        EXPECT_EQ(prompt.AskObjectPassword(&task), c.result);
        EXPECT_EQ(driver.shown, c.act != nullptr);
        // Stops here when the counts differ, since the loop below indexes both lists.
        ASSERT_EQ(boxes_->shown.size(), c.boxes.size());
        for (std::size_t i = 0; i < c.boxes.size(); ++i) {
            EXPECT_EQ(boxes_->shown[i].caption, c.boxes[i].first);
            EXPECT_EQ(boxes_->shown[i].text, c.boxes[i].second);
        }
    }
}

TEST_F(PasswordPrompt, DefaultProtectionFromTheTaskDefaults)
{
    // The program's password and reminder, read back from "\Tasks Defaults".
    ASSERT_TRUE(GlobalSettings().Password.set("Common", Limits::minimum()));
    GlobalSettings().PasswordReminder = "shared";
    ASSERT_TRUE(SaveSettings().ok());
    // Cleared after saving, so that the password and reminder used below must have come from
    // LoadSettings.
    GlobalSettings() = TGlobalSettings();
    LoadSettings();

    TTask task;
    // The task has a password of its own but uses the default one. "Common" must therefore open it
    // and "Own" must be refused.
    ASSERT_TRUE(task.SetProtectionPassword("Own", Limits::minimum()));
    task.ProtectionUseDefault = true;
    TPasswordFormPrompt prompt;
    for (const auto& [typed, result] : {std::pair{"Common", true}, std::pair{"Own", false}}) {
        SCOPED_TRACE(typed);
        bool reminder = false;
        PasswordFormDriver driver([&](TPasswordForm& f) {
            reminder = f.ReminderButton()->isEnabled();
            typeAndOk(f, typed);
        });
        EXPECT_EQ(prompt.AskObjectPassword(&task), result);
        // The reminder is the shared one, since the task has none; it is offered whether or not
        // the typed password is right.
        EXPECT_TRUE(reminder);
    }
}

TEST_F(PasswordPrompt, TaskDialogOpensThroughTheInstalledPrompt)
{
    taskproptest::TaskDialogHarness harness;
    // The harness has installed its scripted prompt, and the real one now takes its place. It is
    // taken out again at the end, before the harness restores what it found.
    const auto previous = InstallObjectPasswordPrompt(std::make_shared<TPasswordFormPrompt>());
    TTask task;
    task.Name = "Guarded";
    task.GenerateID();
    task.SourceFolders.Add("/home/alice");
    task.DestLocal = "/srv/backup";
    task.Filters.Add();
    task.ProtectionUseDefault = false;
    ASSERT_TRUE(task.SetProtectionPassword("Guard", Limits::minimum()));

    // "guard" differs from the password only in case: it gives one error box and no task dialog.
    // "Guard" opens the dialog without any box.
    for (const auto& [typed, opens] : {std::pair{"guard", false}, std::pair{"Guard", true}}) {
        SCOPED_TRACE(typed);
        harness.boxes->shown.clear();
        // Two timers work side by side here. This one answers the password form, while the one in
        // Edit keeps trying until the task dialog is the modal window.
        PasswordFormDriver driver([&](TPasswordForm& f) { typeAndOk(f, typed); });
        harness.Edit(task, [](TTaskPropertiesForm& form) { form.OkButton()->click(); });
        EXPECT_TRUE(driver.shown);
        EXPECT_EQ(harness.opened, opens);
        EXPECT_EQ(harness.boxes->shown.size(), opens ? 0u : 1u);
    }
    InstallObjectPasswordPrompt(previous);
}

// The prompt's picture; runs only when FW_SHEET_SCREENSHOTS names a folder.
TEST_F(PasswordPrompt, Screenshot)
{
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    if (!folder || !*folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    TPasswordForm form;
    form.SetReminder("the usual one");
    form.show();
    QTest::keyClicks(form.PasswordEdit(), "secret");
    // Gives the form time to be laid out and painted before it is captured.
    QTest::qWait(200);
    EXPECT_TRUE(form.grab().save(QString::fromStdString((std::filesystem::path(folder) / "PasswordForm.png").string())));
}

}  // namespace

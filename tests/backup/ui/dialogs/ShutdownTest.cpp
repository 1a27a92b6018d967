// The exit confirmation: its texts and every way of answering it.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "backup/model/Settings.h"
#include "backup/ui/dialogs/Shutdown.h"
#include "platform/registry/RegExport.h"
#include "platform/registry/RegistryDatabase.h"
#include "tests/support/TestEnvironment.h"

// Checks the exit question in two parts: the texts of the form, and ConfirmExit with a callback
// that answers the form and returns its result. A table pairs the setting and the answering steps
// with the expected result, whether the form was asked for at all, and the setting afterwards. The
// setting lives in GlobalSettings(), which outlasts a row and a test, so each row sets it first
// and the end restores the defaults. Only a ticked box together with Yes may turn it off.
TEST(Shutdown, TheFormsTexts)
{
    TShutdownForm form;
    EXPECT_EQ(form.windowTitle(), "Vellumkeep Shutdown");
    EXPECT_EQ(form.DontShowAgainCheckBox()->text(), "Don't show this message again");
    EXPECT_EQ(form.Label2()->text(), "Are you sure you want to exit?");
    EXPECT_TRUE(form.OkButton()->isDefault());
    EXPECT_EQ(form.OkButton()->text(), "&Yes");
    EXPECT_EQ(form.CancelButton()->text(), "&No");
}

TEST(Shutdown, ConfirmExitAnswers)
{
    fwtest::ScopedRegistry registry;
    using Answer = std::function<void(TShutdownForm&)>;
    const Answer yes = [](TShutdownForm& f) { f.OkButton()->click(); };
    const Answer no = [](TShutdownForm& f) { f.CancelButton()->click(); };
    const Answer tick = [](TShutdownForm& f) { f.DontShowAgainCheckBox()->setChecked(true); };
    const Answer escape = [](TShutdownForm& f) { QTest::keyClick(&f, Qt::Key_Escape); };
    const Answer closeBox = [](TShutdownForm& f) { f.close(); };
    struct Row {
        const char* name;
        bool confirm;  // the setting before
        // Run in order on one form: {tick, no} ticks the box and then declines, so the exit is
        // refused and the setting stays on.
        std::vector<Answer> steps;
        bool result;
        bool confirmAfter;
        bool asked;
    };
    const std::vector<Row> rows = {
        {"setting off", false, {}, true, false, false},
        {"yes", true, {yes}, true, true, true},
        {"yes ticked", true, {tick, yes}, true, false, true},
        {"no", true, {no}, false, true, true},
        {"no ticked", true, {tick, no}, false, true, true},
        {"escape", true, {escape}, false, true, true},
        {"close box", true, {closeBox}, false, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GlobalSettings().StartupConfirmShutdown = row.confirm;
        // Stays false when ConfirmExit answers without calling back, as it must in the "setting
        // off" row.
        bool asked = false;
        const bool result = ConfirmExit([&](TShutdownForm& form) {
            asked = true;
            // Each question starts unticked, so a tick from an earlier row cannot carry over.
            EXPECT_FALSE(form.DontShowAgainCheckBox()->isChecked());
            form.show();
            for (const Answer& step : row.steps) step(form);
            return form.result();
        });
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(asked, row.asked);
        EXPECT_EQ(GlobalSettings().StartupConfirmShutdown, row.confirmAfter);
    }

    // Ticked and Yes: the next start does not ask.
    GlobalSettings().StartupConfirmShutdown = true;
    ASSERT_TRUE(ConfirmExit([&](TShutdownForm& form) {
        tick(form);
        yes(form);
        return form.result();
    }));
    SaveSettings();
    // A failed export becomes an empty text, which makes the two searches below fail instead of
    // throwing here.
    const std::string text = platform::registry::exportRegText(*platform::registry::Database::openDefault(),
                                                                platform::registry::Hive::CurrentUser, "Software")
                                 .value_or("");
    EXPECT_NE(text.find("\\Startup and Shutdown]"), std::string::npos);
    EXPECT_NE(text.find("\"StartupConfirmShutdown\"=dword:00000000"), std::string::npos);
    GlobalSettings() = TGlobalSettings{};
}

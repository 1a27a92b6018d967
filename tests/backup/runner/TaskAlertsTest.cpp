/*
 * Checks the alert dialog's button layout, button answers and headlines as plain functions, then
 * the alerter's decision whether to show a dialog. For that decision, a fixture installs a
 * recording dialog in the shared alerter, and tests flip switches in the task's alert records. A
 * call to Alert then either reaches the recorder and returns its answer, or returns 0. The run
 * mode, taken from the task's manual flag and the global silent flag, selects which record counts.
 */
#include "backup/runner/log/TaskAlerts.h"

#include <gtest/gtest.h>

#include <vector>

#include "backup/model/MainWindowServices.h"
#include "backup/model/TaskTypes.h"

namespace {

TEST(AlertButtons, LayoutCentresTheGroupWithHalvesToEven)
{
    struct Case {
        const char* letters;
        std::vector<int> lefts;
    };
    // The expected values fit (450 - 87n) / 2 + 87i, with halves rounded to the even neighbour.
    // For seven buttons the group starts at (450 - 609) / 2 = -79.5, which gives -80, and the
    // fifth lands on 268.5, which gives 268.
    const Case cases[] = {
        {"CS", {138, 225}},
        {"O", {182}},  // 181.5
        {"RS", {138, 225}},
        {"CIKORSY", {-80, 8, 94, 182, 268, 356, 442}},  // -79.5, 7.5, 94.5 ...
    };
    for (const Case& c : cases) {
        const int n = static_cast<int>(std::string_view(c.letters).size());
        std::vector<int> lefts;
        for (int i = 0; i < n; ++i) lefts.push_back(AlertButtonLeft(450, n, i));
        EXPECT_EQ(lefts, c.lefts) << c.letters;
    }
    EXPECT_EQ(AlertButtonLeft(452, 1, 0), 182);  // 182.5
    EXPECT_EQ(AlertButtonLeft(454, 1, 0), 184);  // 183.5
    // With no buttons only half the width remains, which shows that negative halves also go to the
    // even neighbour.
    EXPECT_EQ(AlertButtonLeft(-3, 0, 0), -2);  // -1.5
    EXPECT_EQ(AlertButtonLeft(-5, 0, 0), -2);  // -2.5
}

TEST(AlertButtons, LettersAndTheirAnswers)
{
    struct Case {
        char letter;
        int answer;
        bool escape;
    };
    // Letters are case-sensitive, and an unknown one answers 0, the same value Alert returns when
    // no dialog is shown. C, O and Y share answer 6, but of these only O also answers Escape.
    const Case cases[] = {{'C', 6, false}, {'I', 5, false}, {'K', 7, false}, {'O', 6, true},
                          {'R', 4, false}, {'S', 3, true},  {'Y', 6, false}, {'X', 0, false},
                          {'c', 0, false}, {'s', 0, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(AlertButtonResult(c.letter), c.answer) << c.letter;
        EXPECT_EQ(AlertButtonAnswersEscape(c.letter), c.escape) << c.letter;
    }
}

TEST(AlertButtons, HeadlinesOfTheKinds)
{
    EXPECT_EQ(AlertHeadline(akStart), "Task Startup");
    EXPECT_EQ(AlertHeadline(akFile), "File/Folder Operation");
    // A valid kind with an empty headline, the same result as for the out-of-range 7 below.
    EXPECT_EQ(AlertHeadline(akFolder), "");
    EXPECT_EQ(AlertHeadline(akDiskSpan), "Destination media is full. Please, insert new disk!");
    EXPECT_EQ(AlertHeadline(akFinish), "Task Finished");
    EXPECT_EQ(AlertHeadline(akError), "Error");
    EXPECT_EQ(AlertHeadline(akWarning), "Warning");
    EXPECT_EQ(AlertHeadline(static_cast<TAlertKind>(7)), "");
}

class AlerterTest : public testing::Test {
protected:
    struct Call {
        std::string taskName;
        TAlertKind kind;
        std::string buttons;
        std::string message;
    };

    AlerterTest()
    {
        task_.Name = "Nightly";
        // Makes the task's own records decide; they start cleared, so a test turns on just the
        // switches it needs.
        task_.EventAlertsUseDefault = false;
        task_.ScheduledAlerts = task_.ManualAlerts = task_.SilentAlerts = TEventAlertsRec{};
        Alerter().SetDialog([this](const std::string& name, TAlertKind kind, const std::string& buttons,
                                   const std::string& message) {
            calls_.push_back({name, kind, buttons, message});
            // Nonzero, so a test can tell the dialog's answer from the 0 of no dialog.
            return 4;
        });
    }
    ~AlerterTest() override
    {
        // The installed callback captures this fixture, so it must go before the fixture does. The
        // silent flag also outlives the test and would change the next one's run mode.
        Alerter().SetDialog({});
        SetSilentRun(false);
    }

    TTask task_;
    std::vector<Call> calls_;
};

TEST_F(AlerterTest, DialogFollowsRunModeAndEvent)
{
    struct KindEvent {
        TAlertKind kind;
        TAlertEvent event;
    };
    // File and folder alerts share one event, so a single switch governs both.
    const KindEvent kinds[] = {{akStart, TAlertEvent::Start},       {akFile, TAlertEvent::File},
                               {akFolder, TAlertEvent::File},       {akDiskSpan, TAlertEvent::DiskSpan},
                               {akFinish, TAlertEvent::Finish},     {akError, TAlertEvent::Error},
                               {akWarning, TAlertEvent::Warning}};
    struct Mode {
        TRunMode mode;
        bool manual;
        bool silent;
    };
    // The silent case also sets the manual flag, so it proves that silent wins over manual.
    const Mode modes[] = {{rmScheduled, false, false}, {rmManual, true, false}, {rmSilent, true, true}};

    for (const Mode& m : modes) {
        task_.ManualRun = m.manual;
        SetSilentRun(m.silent);
        for (const KindEvent& k : kinds) {
            SCOPED_TRACE(testing::Message() << "mode " << int(m.mode) << " kind " << int(k.kind));
            // Every other dialog switch on, this one off: no dialog.
            for (TRunMode other : {rmScheduled, rmManual, rmSilent})
                for (TEventAlert& a : task_.Alerts(other).Events) a.Dialog = true;
            task_.Alerts(m.mode)[k.event].Dialog = false;
            calls_.clear();
            EXPECT_EQ(Alerter().Alert(task_, k.kind, "msg", "CS"), 0);
            EXPECT_TRUE(calls_.empty());

            // Only this one on: the dialog's answer comes back.
            for (TRunMode other : {rmScheduled, rmManual, rmSilent})
                for (TEventAlert& a : task_.Alerts(other).Events) a.Dialog = false;
            task_.Alerts(m.mode)[k.event].Dialog = true;
            EXPECT_EQ(Alerter().Alert(task_, k.kind, "msg", "RS"), 4);
            // Stops here on a wrong count, since reading the first call from an empty vector would
            // be undefined.
            ASSERT_EQ(calls_.size(), 1u);
            EXPECT_EQ(calls_[0].taskName, "Nightly");
            EXPECT_EQ(calls_[0].kind, k.kind);
            EXPECT_EQ(calls_[0].buttons, "RS");
            EXPECT_EQ(calls_[0].message, "msg");
        }
    }
}

TEST_F(AlerterTest, KindsBeyondWarningAndAMissingDialogGiveNoAnswer)
{
    for (TEventAlert& a : task_.ScheduledAlerts.Events) a.Dialog = true;
    EXPECT_FALSE(Alerter().IsDialogWanted(task_, static_cast<TAlertKind>(7)));
    EXPECT_EQ(Alerter().Alert(task_, static_cast<TAlertKind>(7), "msg", "O"), 0);
    EXPECT_EQ(Alerter().Alert(task_, static_cast<TAlertKind>(255), "msg", "O"), 0);
    EXPECT_TRUE(calls_.empty());

    Alerter().SetDialog({});
    // The Error switch is still on from the loop above, so the 0 here comes from the removed
    // dialog.
    EXPECT_EQ(Alerter().Alert(task_, akError, "msg", "CS"), 0);
}

TEST_F(AlerterTest, DefaultsApplyWhileTheTaskUsesThem)
{
    auto settings = std::make_shared<TGlobalSettings>();
    settings->EventsScheduledErrorDialog = true;
    settings->EventsScheduledWarningDialog = false;
    task_.PinSettings(settings);
    task_.EventAlertsUseDefault = true;
    // Contradicts the default on purpose: the task's own Warning switch is on and its Error switch
    // off, the reverse of the pinned settings. Both results below can therefore come only from the
    // defaults.
    task_.ScheduledAlerts[TAlertEvent::Warning].Dialog = true;
    EXPECT_TRUE(Alerter().IsDialogWanted(task_, akError));
    EXPECT_FALSE(Alerter().IsDialogWanted(task_, akWarning));
}

}  // namespace

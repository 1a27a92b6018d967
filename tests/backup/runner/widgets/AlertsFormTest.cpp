/*
 * Drives the alert dialog through real Qt widgets and checks its layout, answers, texts and
 * remembered position. ShowAlertDialog blocks until the dialog ends, so a test first queues an
 * action with whenDialogShows; its timer fires inside the dialog's event loop, and the action has
 * to end the dialog or the call does not return. Layout and text tests build a form and call Setup
 * without showing it. The remembered position is shared state, which the fixture clears before and
 * after each test. The last test goes through Alerter() and takes the dialog out again.
 */
#include "backup/runner/widgets/AlertsForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <string_view>

#include "backup/model/MainWindowServices.h"
#include "backup/model/TaskTypes.h"

namespace {

constexpr std::string_view kAllLetters = "CIKORSY";

// Runs `act` on the alert dialog once it is up; queued before the modal call.
void whenDialogShows(std::function<void(TAlertsForm&)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act)] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* form = qobject_cast<TAlertsForm*>(w);
            // A form that exists but is not yet shown is passed over; the timer tries again 5 ms
            // later.
            if (!form || !form->isVisible()) continue;
            // Stopped before the action, so it cannot fire again if the action lets events run.
            // The timer has no parent and must delete itself, but only later, since this very
            // lambda belongs to its connection.
            timer->stop();
            timer->deleteLater();
            act(*form);
            return;
        }
    });
    timer->start();
}

void pressKey(TAlertsForm& form, int key)
{
    // Keys go to the focused widget, as from a real keyboard, so Return reaches the focused
    // button. sendEvent delivers at once, and the caller can look at the form straight afterwards.
    QWidget* target = form.focusWidget() ? form.focusWidget() : &form;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

int alertCount()
{
    int count = 0;
    // Hidden forms count too, so a dialog that was closed but not destroyed would show up.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<TAlertsForm*>(w)) ++count;
    return count;
}

class AlertsFormTest : public testing::Test {
protected:
    AlertsFormTest() { AlertPosition() = {}; }
    ~AlertsFormTest() override { AlertPosition() = {}; }
};

TEST_F(AlertsFormTest, ButtonsStandWhereTheRuleSaysWithoutResizing)
{
    struct Case {
        std::string letters;
        std::vector<int> lefts;
    };
    // Left edges, one per letter. The form stays 450 wide, so seven buttons run over both sides:
    // the first starts at -80 and the last ends at 442 + 81 = 523. In CXS the 0 is a filler that
    // is not compared; C and S stand where a row of three puts its outer buttons.
    const Case cases[] = {
        {"CS", {138, 225}},
        {"O", {182}},
        {std::string(kAllLetters), {-80, 8, 94, 182, 268, 356, 442}},
        {"CXS", {94, 0, 268}},  // an unknown letter keeps its place empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letters);
        TAlertsForm form;
        form.Setup("Daily", akError, c.letters, "message");
        EXPECT_EQ(form.size(), QSize(450, 160));
        EXPECT_EQ(form.BottomPanel()->width(), 450);
        QWidget* previous = nullptr;
        for (std::size_t i = 0; i < c.letters.size(); ++i) {
            QPushButton* button = form.ButtonFor(c.letters[i]);
            if (!button) continue;
            // The form is not shown, so isVisible would be false for each button; isVisibleTo
            // tells whether it would appear with the form.
            EXPECT_TRUE(button->isVisibleTo(&form));
            EXPECT_EQ(button->geometry(), QRect(c.lefts[i], 8, 81, 23));
            // Tab order follows the letters and skips an unknown one: in CXS, S comes straight
            // after C.
            if (previous) {
                EXPECT_EQ(previous->nextInFocusChain(), button);
            }
            previous = button;
        }
        for (char letter : kAllLetters) {
            if (c.letters.find(letter) == std::string::npos) {
                EXPECT_FALSE(form.ButtonFor(letter)->isVisibleTo(&form)) << letter;
            }
        }
        // The first letter has the focus, which is why Return gives its answer in the key test
        // below.
        EXPECT_EQ(form.focusWidget(), form.ButtonFor(c.letters[0]));
    }
}

TEST_F(AlertsFormTest, EachButtonGivesItsAnswer)
{
    const std::pair<char, int> cases[] = {{'C', 6}, {'I', 5}, {'K', 7}, {'O', 6}, {'R', 4}, {'S', 3}, {'Y', 6}};
    for (const auto& [letter, answer] : cases) {
        whenDialogShows([letter = letter](TAlertsForm& form) { form.ButtonFor(letter)->click(); });
        EXPECT_EQ(ShowAlertDialog("Daily", akError, std::string(kAllLetters), "pick"), answer) << letter;
    }
}

TEST_F(AlertsFormTest, KeysAndTheCloseBox)
{
    struct Case {
        const char* letters;
        int key;  // 0: the close box
        int answer;
    };
    // Escape answers as Stop where S is present (3), else as OK (6). Return presses the first
    // button: C gives 6, R gives 4. The close box gives 2 whatever the buttons.
    const Case cases[] = {
        {"CS", Qt::Key_Escape, 3}, {"CS", Qt::Key_Return, 6}, {"O", Qt::Key_Escape, 6},
        {"RS", Qt::Key_Return, 4}, {"CS", 0, 2},              {"O", 0, 2},
    };
    for (const Case& c : cases) {
        whenDialogShows([&c](TAlertsForm& form) {
            if (c.key)
                pressKey(form, c.key);
            else
                form.close();
        });
        EXPECT_EQ(ShowAlertDialog("Daily", akStart, c.letters, "m"), c.answer) << c.letters << " " << c.key;
    }
}

TEST_F(AlertsFormTest, EscapeDoesNothingWithoutOkOrStop)
{
    bool stillOpen = false;
    whenDialogShows([&stillOpen](TAlertsForm& form) {
        pressKey(form, Qt::Key_Escape);
        // Read before close(), because the answer 2 alone would not show whether Escape or the
        // close box ended the dialog.
        stillOpen = form.isVisible();
        form.close();
    });
    EXPECT_EQ(ShowAlertDialog("Daily", akWarning, "CIK", "m"), 2);
    EXPECT_TRUE(stillOpen);
}

TEST_F(AlertsFormTest, SecondDialogOpensWhereTheFirstWasMoved)
{
    whenDialogShows([](TAlertsForm& form) {
        form.move(123, 77);
        form.ButtonFor('O')->click();
    });
    ShowAlertDialog("Daily", akFinish, "O", "first");
    EXPECT_EQ(AlertPosition().AlertLeft, 123);
    EXPECT_EQ(AlertPosition().AlertTop, 77);

    QPoint openedAt;
    whenDialogShows([&openedAt](TAlertsForm& form) {
        openedAt = form.pos();
        form.ButtonFor('O')->click();
    });
    ShowAlertDialog("Daily", akFinish, "O", "second");
    EXPECT_EQ(openedAt, QPoint(123, 77));
}

TEST_F(AlertsFormTest, HeadlinePictureAndTexts)
{
    for (int kind = 0; kind <= 7; ++kind) {
        SCOPED_TRACE(kind);
        TAlertsForm form;
        const auto alertKind = static_cast<TAlertKind>(kind);
        form.Setup("Daily", alertKind, "O", "Line one\nLine <b>two</b>");
        for (int other = 0; other <= kLastAlertKind; ++other) {
            QLabel* picture = form.PictureFor(static_cast<TAlertKind>(other));
            EXPECT_EQ(picture->isVisibleTo(&form), other == kind);
            // The pictures share one spot, so exactly the one for the current kind may be visible.
            EXPECT_EQ(picture->geometry(), QRect(13, 10, 32, 32));
            EXPECT_FALSE(picture->pixmap().isNull());
        }
        EXPECT_EQ(form.findChild<QLabel*>("TopProjectLabel")->text(), "Task: Daily");
        EXPECT_EQ(form.findChild<QLabel*>("TopActionLabel")->text().toStdString(), AlertHeadline(alertKind));
        QLabel* message = form.findChild<QLabel*>("MessageLabel");
        // The tags must come out as typed characters, not as bold text.
        EXPECT_EQ(message->text(), "Line one\nLine <b>two</b>");
        EXPECT_EQ(message->textFormat(), Qt::PlainText);
        EXPECT_EQ(message->width(), 400);
    }
    TAlertsForm folder;
    folder.Setup("Daily", akFolder, "CS", "m");
    EXPECT_EQ(folder.findChild<QLabel*>("TopActionLabel")->text(), "");
    EXPECT_EQ(folder.windowTitle(), "Vellumkeep Alert");
    EXPECT_TRUE(folder.windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(AlertsFormTest, AlerterShowsTheDialogOnlyWhenTheSettingAsks)
{
    InstallAlertDialog();
    TTask task;
    task.Name = "Daily";
    // Makes the task's own alert settings count; the empty record set next asks for no dialog.
    task.EventAlertsUseDefault = false;
    task.ScheduledAlerts = TEventAlertsRec{};

    EXPECT_EQ(Alerter().Alert(task, akError, "no window", "CS"), 0);
    EXPECT_EQ(alertCount(), 0);

    task.ScheduledAlerts[TAlertEvent::Error].Dialog = true;
    std::string shownTask;
    whenDialogShows([&shownTask](TAlertsForm& form) {
        shownTask = form.findChild<QLabel*>("TopProjectLabel")->text().toStdString();
        form.ButtonFor('S')->click();
    });
    EXPECT_EQ(Alerter().Alert(task, akError, "with window", "CS"), 3);
    EXPECT_EQ(shownTask, "Task: Daily");
    Alerter().SetDialog({});
}

}  // namespace

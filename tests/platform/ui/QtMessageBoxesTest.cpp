// The Qt message boxes, shown offscreen and answered by pressing a button.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>

#include "platform/ui/FakeMessageBoxes.h"
#include "platform/ui/widgets/QtMessageBoxes.h"

using namespace platform::ui;

namespace {

// Copies of what the box showed, taken while it is up, so that the checks can run after show() has
// returned.
struct Shown {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Runs `act` on the message box once it is shown (polling, so it does not
// matter when exec() gets it on screen).
void whenBoxShown(std::function<void(QMessageBox*)> act)
{
    // Has to be armed before show(), which blocks: the timer then fires inside the box's own event
    // loop. Until a message box is the active modal widget it sets itself again every 10 ms.
    QTimer::singleShot(10, [act] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            act(box);
        else
            whenBoxShown(act);
    });
}

}  // namespace

// The buttons with several answers appear in more than one row, so an answer fixed for each set of
// buttons would fail.
TEST(QtMessageBoxes, EachButtonGivesItsAnswer)
{
    struct Case {
        MessageButtons buttons;
        QMessageBox::StandardButton press;
        MessageAnswer answer;
    } cases[] = {
        {MessageButtons::Ok, QMessageBox::Ok, MessageAnswer::Ok},
        {MessageButtons::OkCancel, QMessageBox::Cancel, MessageAnswer::Cancel},
        {MessageButtons::YesNo, QMessageBox::Yes, MessageAnswer::Yes},
        {MessageButtons::YesNo, QMessageBox::No, MessageAnswer::No},
        {MessageButtons::YesNoCancel, QMessageBox::Cancel, MessageAnswer::Cancel},
        {MessageButtons::RetryCancel, QMessageBox::Retry, MessageAnswer::Retry},
        {MessageButtons::AbortRetryIgnore, QMessageBox::Abort, MessageAnswer::Abort},
        {MessageButtons::AbortRetryIgnore, QMessageBox::Ignore, MessageAnswer::Ignore},
    };
    QtMessageBoxes boxes;
    for (const auto& c : cases) {
        // Holding the row by reference works because the box is answered within show(), before the
        // loop moves on.
        whenBoxShown([&c](QMessageBox* box) {
            // A box without the wanted button is rejected, so that show() returns instead of
            // waiting for a click that cannot come.
            if (QAbstractButton* b = box->button(c.press))
                b->click();
            else
                box->reject();
        });
        EXPECT_EQ(boxes.show({"Caption", "Text", MessageIcon::Question, c.buttons}), c.answer)
            << static_cast<int>(c.buttons) << " " << c.press;
    }
}

TEST(QtMessageBoxes, ShowsCaptionTextAndIcon)
{
    Shown shown;
    whenBoxShown([&shown](QMessageBox* box) {
        // Read before the click, which ends the box.
        shown = {box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
        box->button(QMessageBox::Ok)->click();
    });
    QtMessageBoxes boxes;
    boxes.show({"Error", "Unable to execute", MessageIcon::Error, MessageButtons::Ok});
    EXPECT_EQ(shown.caption, "Error");
    EXPECT_EQ(shown.text, "Unable to execute");
    EXPECT_EQ(shown.icon, QMessageBox::Critical);
    // Compares the whole set, so a further button beside Ok would fail too.
    EXPECT_EQ(shown.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

TEST(QtMessageBoxes, EscapeGivesTheDismissAnswer)
{
    QtMessageBoxes boxes;
    for (MessageButtons buttons : {MessageButtons::YesNo, MessageButtons::YesNoCancel, MessageButtons::OkCancel}) {
        // Calls reject() in place of a key press, which also ends a YesNo box, where there is no
        // Cancel button to press.
        whenBoxShown([](QMessageBox* box) { box->reject(); });
        EXPECT_EQ(boxes.show({"C", "T", MessageIcon::Warning, buttons}), dismissAnswer(buttons));
    }
}

// The script holds one answer for two questions. The first takes the Yes; the second finds the
// list used up and gets the dismiss answer, which for YesNo is No. Both are recorded in shown.
TEST(FakeMessageBoxes, AnswersFromTheScriptThenDismisses)
{
    auto fake = std::make_shared<FakeMessageBoxes>();
    fake->answers = {MessageAnswer::Yes};
    const auto previous = installMessageBoxes(fake);
    EXPECT_EQ(showMessage("C", "first", MessageIcon::Question, MessageButtons::YesNo), MessageAnswer::Yes);
    EXPECT_EQ(showMessage("C", "second", MessageIcon::Question, MessageButtons::YesNo), MessageAnswer::No);
    installMessageBoxes(previous);
    ASSERT_EQ(fake->shown.size(), 2u);
    EXPECT_EQ(fake->shown[1].text, "second");
}

/*
 * Checks how messages and questions travel between worker threads and the interface thread. A
 * QtMessageTarget queues a worker's messages for a window until the event loop delivers them, and
 * it outlives the window without harm. Message maps then route a message to a handler, from a
 * derived class on to its base. QtUserPrompt works the other way round: the worker waits while its
 * question is answered on the interface thread, so that thread must keep its event loop running
 * meanwhile.
 */
#include "recovery/ui/app/AppMessageEvent.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ui/FakeMessageBoxes.h"
#include "recovery/ui/app/App.h"
#include "recovery/ui/app/MessageMap.h"
#include "recovery/ui/app/QtUserPrompt.h"
#include "tests/recovery/ui/app/FakeModeWindow.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

namespace {

using recovery::AppMessage;
using recovery::ui::MessageMap;

TEST(AppMessages, AWorkersMessagesArriveInOrderWithTheirOwnCopyOfTheText)
{
    fwtest::FakeModeWindow window(0);
    // Fetched on the interface thread; the worker gets its own copy of the handle and never
    // touches the window itself.
    const auto target = recovery::ui::QtMessageTarget::For(&window);
    EXPECT_EQ(recovery::ui::QtMessageTarget::For(&window), target);  // one per window

    std::thread worker([target] {
        for (int i = 0; i < 50; ++i) {
            std::string line = "line " + std::to_string(i);
            target->Post({recovery::kMsgLogLine, static_cast<std::uint64_t>(i), -i, line, nullptr});
            line.assign("overwritten");  // the sender's buffer changes at once
        }
    });
    // Joining first is fine because Post does not wait for delivery. The messages stay queued
    // until waitFor runs the event loop, and the count must be checked before indexing.
    worker.join();
    ASSERT_TRUE(fwtest::waitFor([&] { return window.received.size() == 50; }));
    for (int i = 0; i < 50; ++i) {
        const AppMessage& m = window.received[static_cast<std::size_t>(i)];
        EXPECT_EQ(m.id, recovery::kMsgLogLine);
        EXPECT_EQ(m.wParam, static_cast<std::uint64_t>(i));
        EXPECT_EQ(m.lParam, -i);
        EXPECT_EQ(m.text, "line " + std::to_string(i));
    }
}

TEST(AppMessages, AWindowThatIsGoneGetsNothing)
{
    fwtest::ScopedRegistry registry;
    recovery::ui::CApp app;
    auto* window = new fwtest::FakeModeWindow(0);
    app.SetMainWindow(window);
    // Returns true once the message is queued. No events are processed before the window is
    // deleted, so it is still waiting at that point.
    ASSERT_TRUE(app.PostToMainWindow({recovery::kMsgStatusText, 1, 2, {}, nullptr}));
    auto target = recovery::ui::QtMessageTarget::For(window);  // as a worker holds it
    delete window;  // the queued message goes with it
    // A worker may still hold the target after the window is gone. Posting is then without effect,
    // and Window() gives null instead of a stale pointer.
    target->Post({recovery::kMsgStatusText, 3, 4, {}, nullptr});
    EXPECT_EQ(target->Window(), nullptr);
    target.reset();
    EXPECT_FALSE(app.HasMainWindow());
    EXPECT_FALSE(app.PostToMainWindow({recovery::kMsgStatusText, 1, 2, {}, nullptr}));
    QCoreApplication::processEvents();  // nothing may reach the freed window (ASan watches)
}

// A base window class and a derived one with their maps chained.
class BaseView : public QWidget {
public:
    std::vector<std::string> calls;
    // Built on first use and then shared by all objects of the class. The handlers are member
    // pointers, so the object is supplied at dispatch.
    static const MessageMap& Map()
    {
        static const MessageMap map = [] {
            MessageMap m;
            m.On(recovery::kMsgStatusText, &BaseView::onStatus);
            m.On(recovery::kMsgLogLine, &BaseView::onLog);
            return m;
        }();
        return map;
    }
    // The result true means handled and ends the search through the maps.
    bool onStatus(const AppMessage&) { return calls.push_back("base status"), true; }
    bool onLog(const AppMessage& m) { return calls.push_back("base log " + m.text), true; }
};

class DerivedView : public BaseView {
public:
    static const MessageMap& Map()
    {
        static const MessageMap map = [] {
            // Keeps a pointer to the base map, which is a static and so stays valid. Messages
            // without a handler here, or whose handler returns false, are looked up there next.
            MessageMap m(&BaseView::Map());
            m.On(recovery::kMsgStatusText, &DerivedView::onStatus);
            m.On(recovery::ui::kMsgSideBarLayout, &DerivedView::onLayout);
            return m;
        }();
        return map;
    }
    // Handles status texts of pane 1 only; the others go to the base.
    bool onStatus(const AppMessage& m) { return m.lParam == 1 && (calls.push_back("derived status"), true); }
    bool onLayout(const AppMessage&) { return calls.push_back("derived layout"), true; }

protected:
    bool event(QEvent* e) override
    {
        // Application messages go through the map and its result becomes that of event(), which is
        // how SendAppMessage learns whether one was handled. Other events take the normal Qt path.
        if (recovery::ui::AppMessageEvent::messageOf(e)) return recovery::ui::DispatchAppMessage(*this, e, Map());
        return QWidget::event(e);
    }
};

TEST(AppMessages, EachClassMapChainsToItsBase)
{
    DerivedView view;
    // Status text for pane 1 stops in the derived handler; for pane 2 that handler returns false
    // and the base one runs. The log line is known to the base map alone, the layout message to
    // the derived one, and the last message to neither, so it gives false.
    const AppMessage messages[] = {
        {recovery::kMsgStatusText, 0, 1, {}, nullptr},
        {recovery::kMsgStatusText, 0, 2, {}, nullptr},
        {recovery::kMsgLogLine, 0, 0, "text", nullptr},
        {recovery::ui::kMsgSideBarLayout, 0, 0, {}, nullptr},
        {recovery::kMsgImageDone, 0, 0, {}, nullptr},
    };
    std::vector<bool> handled;
    for (const auto& m : messages) handled.push_back(recovery::ui::SendAppMessage(&view, m));
    EXPECT_EQ(view.calls,
              (std::vector<std::string>{"derived status", "base status", "base log text", "derived layout"}));
    EXPECT_EQ(handled, (std::vector<bool>{true, true, true, true, false}));
    // Handles follows the chain from derived to base, never the other way.
    EXPECT_TRUE(DerivedView::Map().Handles(recovery::kMsgLogLine));
    EXPECT_FALSE(BaseView::Map().Handles(recovery::ui::kMsgSideBarLayout));
}

TEST(AppPrompt, AWorkersQuestionsAreAnsweredOnTheInterfaceThread)
{
    auto boxes = std::make_shared<platform::ui::FakeMessageBoxes>();
    boxes->answers.push_back(platform::ui::MessageAnswer::Yes);
    const auto previous = platform::ui::installMessageBoxes(boxes);

    std::vector<bool> onMainThread;
    const auto mainThread = QThread::currentThread();
    // Both handlers note the thread they run on and build their answer from the question, so a
    // mixed-up or lost request would show: offset 4096 comes back as customSize 4096, and "/srv"
    // as "/srv/chosen".
    recovery::ui::QtUserPrompt prompt(
        [&](const recovery::ProbableSizeQuestion& q) {
            onMainThread.push_back(QThread::currentThread() == mainThread);
            recovery::ProbableSizeAnswer answer;
            answer.result = recovery::ProbableSizeAnswer::kSkipFile;
            answer.customSize = static_cast<std::uint64_t>(q.offset);
            return answer;
        },
        [&](const recovery::FolderRequest& request) -> std::optional<std::string> {
            onMainThread.push_back(QThread::currentThread() == mainThread);
            return request.initialFolder + "/chosen";
        });

    platform::ui::MessageAnswer box{};
    recovery::ProbableSizeAnswer size;
    std::optional<std::string> folder;
    std::atomic<bool> done = false;
    // Each call blocks the worker until the answer is there, so the three questions come one after
    // another and done is set after the last.
    std::thread worker([&] {
        platform::ui::MessageRequest request;
        request.caption = "Question";
        box = prompt.ShowMessageBox(request);
        recovery::ProbableSizeQuestion question;
        question.offset = 4096;
        size = prompt.AskProbableSize(question);
        folder = prompt.BrowseForFolder({"Pick", "/srv"});
        done = true;
    });
    // The event loop has to run here. Joining at once would deadlock, with the worker waiting for
    // answers that this thread could no longer give. The join afterwards makes the worker's plain
    // variables ready to read.
    EXPECT_TRUE(fwtest::waitFor([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(box, platform::ui::MessageAnswer::Yes);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].caption, "Question");
    EXPECT_EQ(size.result, recovery::ProbableSizeAnswer::kSkipFile);
    EXPECT_EQ(size.customSize, 4096u);
    EXPECT_EQ(folder, "/srv/chosen");
    // Two entries, for the size and the folder question; the message box is answered by the fake
    // boxes and is not recorded here.
    EXPECT_EQ(onMainThread, (std::vector<bool>{true, true}));
    platform::ui::installMessageBoxes(previous);
}

}  // namespace

/*
 * Exercises the application object and the file handle that the engine builds on. The App tests
 * check which object Current names, how posting behaves with a living, a lost or no window, and
 * how prompt questions asked on a worker thread get their answers. The FileHandle test takes one
 * real file in a temporary folder through creating, writing, growing, closing and reading again,
 * then opens it through a symbolic link.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/ui/FakeMessageBoxes.h"
#include "recovery/engine/common/App.h"
#include "recovery/engine/common/FileHandle.h"
#include "recovery/engine/common/RecordingMessageTarget.h"
#include "recovery/engine/common/ScriptedPrompt.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {
namespace {

TEST(App, CurrentIsTheNewestLivingObject)
{
    EXPECT_EQ(CApp::Current(), nullptr);
    auto first = std::make_unique<CApp>();
    EXPECT_EQ(CApp::Current(), first.get());
    {
        CApp second;
        EXPECT_EQ(CApp::Current(), &second);
        // The older object goes first, out of the usual order. Current must stay on the newer one,
        // and when that dies too the answer is null and not a pointer to the destroyed first
        // object.
        first.reset();
        EXPECT_EQ(CApp::Current(), &second);
    }
    EXPECT_EQ(CApp::Current(), nullptr);
}

// A new application must read as idle: no run or recovery under way, no volume, and both unit
// counters at 0.
TEST(App, AnalysisStateStartsZeroed)
{
    CApp app;
    const AnalysisState& s = app.Analysis();
    EXPECT_EQ(s.running.load(), 0);
    EXPECT_EQ(s.totalUnits.load(), 0u);
    EXPECT_EQ(s.currentUnit.load(), 0u);
    EXPECT_EQ(s.recoveryRunning.load(), 0);
    EXPECT_EQ(s.volume.load(), nullptr);
}

TEST(App, MessagesForAWindowThatIsGoneAreDropped)
{
    CApp app;
    // With no window ever set, posting reports false and does not fail in any other way.
    EXPECT_FALSE(app.PostToMainWindow({.id = kMsgFileSystemAnalysisDone}));
    auto window = std::make_shared<RecordingMessageTarget>();
    app.SetMainWindow(window);
    EXPECT_TRUE(app.HasMainWindow());
    // The address of a plain int will do here, since the test needs only some non-null object
    // pointer to send.
    int volume = 0;
    EXPECT_TRUE(app.PostToMainWindow({.id = kMsgVolumeFound, .object = &volume}));
    // Dropping the test's pointer ends the window although the application was given it, so
    // whoever sets a main window must keep a reference of their own for as long as messages are
    // wanted.
    window.reset();
    EXPECT_FALSE(app.HasMainWindow());
    EXPECT_FALSE(app.PostToMainWindow({.id = kMsgSectorAnalysisDone}));
}

TEST(App, WorkerThreadsPostWithoutWaiting)
{
    CApp app;
    auto window = std::make_shared<RecordingMessageTarget>();
    app.SetMainWindow(window);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&app, t] {
            for (int i = 0; i < 100; ++i)
                app.PostToMainWindow({.id = kMsgObjectChanged, .wParam = static_cast<std::uint64_t>(t), .lParam = i});
        });
    // The joins come before app and window leave scope. Four threads with 100 posts each give the
    // 400 messages counted below, so a single lost post fails the test.
    for (auto& w : workers) w.join();
    EXPECT_TRUE(window->WaitForCount(400, std::chrono::seconds(5)));
    EXPECT_EQ(window->MessagesWithId(kMsgObjectChanged).size(), 400u);
}

TEST(App, PromptAnswersFromWorkerThreads)
{
    CApp app;
    auto prompt = std::make_shared<ScriptedPrompt>();
    prompt->QueueMessageBoxAnswer(platform::ui::MessageAnswer::Yes);
    prompt->QueueProbableSizeAnswer({.result = ProbableSizeAnswer::kOk, .rule = SizeRule::Custom,
                                     .scope = SizeRuleScope::ThisType, .customSize = 4096});
    prompt->QueueFolder("/srv/rescued");
    app.SetPrompt(prompt);

    // The worker writes these through references. They are read only after the join, which orders
    // the reads after the writes without a lock.
    platform::ui::MessageAnswer answer{};
    ProbableSizeAnswer size;
    std::optional<std::string> folder;
    std::thread worker([&] {
        auto p = app.Prompt();
        answer = p->ShowMessageBox({.caption = "Confirmation",
                                    .text = "Are you sure you want to stop recovery?",
                                    .icon = platform::ui::MessageIcon::Question,
                                    .buttons = platform::ui::MessageButtons::YesNo});
        size = p->AskProbableSize({.typeName = "JPEG Image", .offset = 4096});
        folder = p->BrowseForFolder({.title = "Destination"});
        // The script is used up: the next box is closed, the next folder cancelled.
        EXPECT_EQ(p->ShowMessageBox({.buttons = platform::ui::MessageButtons::YesNo}), platform::ui::MessageAnswer::No);
        EXPECT_EQ(p->BrowseForFolder({}), std::nullopt);
    });
    worker.join();
    EXPECT_EQ(answer, platform::ui::MessageAnswer::Yes);
    EXPECT_EQ(size.result, ProbableSizeAnswer::kOk);
    EXPECT_EQ(size.customSize, 4096u);
    EXPECT_EQ(folder, "/srv/rescued");
    // The scripted box and the one shown after the script ran out are both recorded, hence 2. The
    // fatal check guards the indexing that follows.
    ASSERT_EQ(prompt->MessageBoxes().size(), 2u);
    EXPECT_EQ(prompt->MessageBoxes()[0].caption, "Confirmation");
    EXPECT_EQ(prompt->ProbableSizeQuestions()[0].offset, 4096);
    EXPECT_EQ(prompt->FolderRequests()[0].title, "Destination");
}

TEST(App, DefaultPromptUsesTheInstalledMessageBoxes)
{
    auto boxes = std::make_shared<platform::ui::FakeMessageBoxes>();
    boxes->answers.push_back(platform::ui::MessageAnswer::Retry);
    // The installed boxes are global to the process, so the former ones are kept for putting back.
    auto previous = platform::ui::installMessageBoxes(boxes);
    CApp app;
    EXPECT_EQ(app.Prompt()->ShowMessageBox({.caption = "c", .buttons = platform::ui::MessageButtons::RetryCancel}),
              platform::ui::MessageAnswer::Retry);
    // The size question is cancelled without showing a box, which is why only one box is counted
    // below.
    EXPECT_EQ(app.Prompt()->AskProbableSize({}).result, ProbableSizeAnswer::kCancel);
    // Restoring comes before the fatal check, because a failing ASSERT leaves the function at once
    // and the fake would stay installed for later tests.
    platform::ui::installMessageBoxes(previous);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].caption, "c");
}

TEST(FileHandle, CreateReadWriteAndSizes)
{
    fwtest::TempDir dir;
    CFileHandle file;
    EXPECT_FALSE(file.IsValid());
    EXPECT_FALSE(file.Create(dir / "none", CFileHandle::kRead, CFileHandle::Disposition::OpenExisting));
    // A failed open leaves the system's error number in the handle.
    EXPECT_EQ(file.LastError(), ENOENT);

    ASSERT_TRUE(file.Create(dir / "f", CFileHandle::kReadWrite, CFileHandle::Disposition::CreateNew));
    const std::vector<std::uint8_t> bytes(5000, 0x5A);
    ASSERT_TRUE(file.Write(bytes));
    EXPECT_EQ(file.GetSize(), 5000u);
    // CreateNew insists on a new name, so a second attempt on the same path must fail even though
    // the file can be written.
    EXPECT_FALSE(CFileHandle().Create(dir / "f", CFileHandle::kWrite, CFileHandle::Disposition::CreateNew));

    // Sizes past 4 GiB: the 32-bit form keeps the low half, the 64-bit form all.
    ASSERT_EQ(::ftruncate(file.Get(), (std::int64_t{1} << 32) + 7), 0);
    EXPECT_EQ(file.GetSize(), 7u);
    EXPECT_EQ(file.GetSize64(), (std::uint64_t{1} << 32) + 7);
    file.Close();
    EXPECT_FALSE(file.IsValid());

    // The handle is used again after Close. A fresh opening reads from the start, so the 10 bytes
    // come from the 5000 written above and not from the grown tail.
    ASSERT_TRUE(file.Create(dir / "f", CFileHandle::kRead, CFileHandle::Disposition::OpenExisting));
    std::vector<std::uint8_t> back(10);
    EXPECT_EQ(file.Read(back), 10u);
    EXPECT_EQ(back, std::vector<std::uint8_t>(10, 0x5A));

    std::filesystem::create_symlink(dir / "f", dir / "link");
    // The same link is refused with kNoFollow and followed without it, so the refusal comes from
    // the flag and not from a broken link.
    EXPECT_FALSE(CFileHandle().Create(dir / "link", CFileHandle::kRead, CFileHandle::Disposition::OpenExisting,
                                      CFileHandle::kNoFollow));
    EXPECT_TRUE(CFileHandle().Create(dir / "link", CFileHandle::kRead, CFileHandle::Disposition::OpenExisting));
}

}  // namespace
}  // namespace recovery

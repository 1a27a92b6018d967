// The progress dialog over real recovery runs: polling, the normal end, and
// aborts that end the dialog only with the run's thread.

#include "recovery/ui/dialogs/RecoveryProgressDlg.h"

#include <QLineEdit>

#include <QKeyEvent>
#include <QProgressBar>

#include "recovery/ui/dialogs/OnRecoveryDlg.h"
#include "tests/recovery/ui/dialogs/DialogTestSupport.h"

namespace {

namespace fs = std::filesystem;
using platform::ui::MessageAnswer;
using recovery::SettingsInt;
using recovery::ui::CRecoveryProgressDlg;

// A missing bar gives -1, which none of the tests expects, so the comparison fails and nothing is
// dereferenced.
int bar(QWidget& dialog, int id)
{
    auto* b = fwtest::child<QProgressBar>(dialog, id);
    return b ? b->value() : -1;
}

// A control also counts as invisible while its dialog is hidden, so this tells something only from
// inside a running DoModal. A missing control counts as invisible too.
bool visible(QWidget& dialog, int id)
{
    auto* widget = fwtest::child<QWidget>(dialog, id);
    return widget && widget->isVisible();
}

// --- The normal end, over the files of a FAT image ---

using RecoveryProgress = fwtest::RecoveryDialogTest;

// Runs the same recovery twice, once for each button that the finished dialog offers. Everything
// is checked from inside DoModal, since the dialog's timer does its polling there.
TEST_F(RecoveryProgress, AFinishedRunShowsOKAndGoToRecoveredOpensTheDestination)
{
    const auto volume = recovery::analysedFixture("fat16", dir / "fat16.img", *computer);
    computer->SetCurrentVolume(volume);
    std::vector<recovery::FoundObject*> items;
    for (std::size_t i = 0; i < volume->store.Count(); ++i) {
        recovery::FoundObject* o = volume->store.At(i);
        // Only files with content are taken, no folders and none of the volume's own items, so
        // each item can count as one recovered file.
        if (!o->IsFolder() && !o->Is(recovery::found_flags::kVolumeItem) && o->size > 0) items.push_back(o);
    }
    // With several items, the last name shown can be told from the first.
    ASSERT_GT(items.size(), 5u);
    const auto count = static_cast<int>(items.size());
    auto& recovery = computer->Recovery();

    // 1044 is "Go to Recovered..." and 1 is OK. The shell requests of both rounds are counted
    // together at the end.
    for (const int button : {1044, 1}) {
        SCOPED_TRACE(button);
        recovery.SetItems(items);
        ASSERT_TRUE(recovery.StartRecovery());
        CRecoveryProgressDlg dialog(*computer);
        fwtest::whenShown("239", [&](QDialog& shown) {
            // The upper limit of 1035 is the number of items, that of 1036 is 100, for percent.
            EXPECT_EQ(fwtest::child<QProgressBar>(shown, 1035)->maximum(), count);
            EXPECT_EQ(fwtest::child<QProgressBar>(shown, 1036)->maximum(), 100);
            EXPECT_TRUE(dialog.Timer().isActive());
            EXPECT_EQ(dialog.Timer().interval(), 250);
            // The run needs time and the dialog learns of its end only by polling, so the test
            // waits for OK to appear instead of looking once.
            ASSERT_TRUE(fwtest::waitFor([&] { return visible(shown, 1); }));
            // At the end Abort gives way to the two closing buttons, and the polling stops.
            EXPECT_FALSE(visible(shown, 2));
            EXPECT_TRUE(visible(shown, 1044));
            EXPECT_FALSE(dialog.Timer().isActive());
            EXPECT_EQ(fwtest::text(shown, 1038), std::to_string(count) + " of " + std::to_string(count));
            // The name goes with the count: the last file's, not the first's.
            EXPECT_EQ(fwtest::text(shown, 1039).rfind(items.back()->name + " [size: ", 0), 0u)
                << fwtest::text(shown, 1039);
            EXPECT_EQ(bar(shown, 1035), count);
            EXPECT_EQ(bar(shown, 1036), 100);
            fwtest::click(shown, button);
        });
        // OK ends the dialog with 1, "Go to Recovered..." with 0.
        EXPECT_EQ(dialog.DoModal(nullptr, recovery), button == 1 ? 1 : 0);
        EXPECT_FALSE(recovery.Running());
        EXPECT_EQ(recovery.RecoveredCount(), count);
    }
    // A count of one over both rounds shows that OK opens nothing. It is an ASSERT because the
    // next line reads the first element.
    ASSERT_EQ(shell->requests.size(), 1u);  // only "Go to Recovered..." opened something
    EXPECT_EQ(shell->requests[0].target, (dir / "out").string());
    EXPECT_TRUE(logged("Recovery completed."));
    EXPECT_TRUE(boxes->shown.empty());
}

// --- Aborts inside a large file whose reads the test holds ---

class ProgressAbort : public fwtest::RecoveryDialogTest {
protected:
    // A volume of 10 MB with big.bin in its first 6 MB and small.bin, 1000 bytes, at 8 MB. The run
    // takes them in that order, so the read that is held belongs to big.bin and small.bin has not
    // begun.
    ProgressAbort()
    {
        std::vector<std::uint8_t> bytes(10 << 20);
        // Each 512-byte block is filled with the low byte of its number, so neighbouring blocks
        // differ. The pattern repeats after 256 blocks.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i / 512);
        volume = memoryVolume(std::move(bytes));
        big = addObject(*volume, 20, "big.bin", 0, 6 << 20);
        small = addObject(*volume, 21, "small.bin", 8 << 20, 1000);
    }

    // Starts the run with its first read held.
    void startHeld(CRecoveryProgressDlg& dialog, bool closeWhenDone)
    {
        // Held before the thread exists. Done after StartRecovery, the thread could be past its
        // first read already.
        held.Hold();
        computer->Recovery().SetItems({big, small});
        ASSERT_TRUE(computer->Recovery().StartRecovery());
        // From here on the thread is known to sit in its read, so what the dialog shows does not
        // depend on timing: nothing is finished and nothing moves until held.Release().
        ASSERT_TRUE(fwtest::waitFor([&] { return held.Waiting(); }));
        dialog.SetCloseWhenDone(closeWhenDone);
    }

    // Kept for the whole test, since big and small are plain pointers to objects added to it.
    std::shared_ptr<recovery::CVolume> volume;
    recovery::FoundObject* big = nullptr;
    recovery::FoundObject* small = nullptr;
};

// With the read held, the first poll finds a run that has started and finished nothing: no object
// done, 0 percent, and Abort as the only button of the three.
TEST_F(ProgressAbort, TheFirstPollShowsTheObjectBeingCopied)
{
    CRecoveryProgressDlg dialog(*computer);
    startHeld(dialog, false);
    fwtest::whenShown("239", [&](QDialog& shown) {
        // The text is filled in by a poll, so the test waits for it. The name and the bars below
        // are read once it is there.
        ASSERT_TRUE(fwtest::waitFor([&] { return fwtest::text(shown, 1038) == "0 of 2"; }));
        EXPECT_EQ(fwtest::text(shown, 1039), "big.bin [size: 6291456]");
        EXPECT_EQ(bar(shown, 1035), 0);
        EXPECT_EQ(bar(shown, 1036), 0);
        EXPECT_TRUE(visible(shown, 2));
        EXPECT_FALSE(visible(shown, 1));
        EXPECT_FALSE(visible(shown, 1044));
        // Without this the thread would stay in its read and the OK button would not come.
        held.Release();
        ASSERT_TRUE(fwtest::waitFor([&] { return visible(shown, 1); }));
        fwtest::click(shown, 1);
    });
    EXPECT_EQ(dialog.DoModal(nullptr, computer->Recovery()), 1);
    EXPECT_EQ(computer->Recovery().RecoveredCount(), 2);
}

// Each row starts a new run, tries to stop it while big.bin is being read, and then looks at the
// result, the files and the log. A confirmed stop must end the dialog only after the thread; an
// answer of No must change nothing.
TEST_F(ProgressAbort, AbortAsATable)
{
    struct Case {
        const char* name;
        int confirm;                      // byte 92
        // No value means that no message box may appear at all. Otherwise exactly one is expected,
        // and this is its answer.
        std::optional<MessageAnswer> answer;
        int key;                          // 0: the Abort button, else Esc or the close box (-1)
        // 2 for an aborted run; 1 for a run that went to its end and was closed with OK.
        int result;
        // An abort leaves 0: big.bin is cut short and small.bin not begun. Without one, both are
        // recovered.
        int recovered;
    } cases[] = {
        {"no question", 0, std::nullopt, 0, 2, 0},
        {"question answered No", 1, MessageAnswer::No, 0, 1, 2},
        {"question answered Yes", 1, MessageAnswer::Yes, 0, 2, 0},
        {"Esc is Abort", 1, MessageAnswer::Yes, Qt::Key_Escape, 2, 0},
        {"the close box is Abort", 0, std::nullopt, -1, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row answered No leaves both files behind, which would make the next row's check for
        // missing files fail.
        fs::remove_all(dir / "out");
        boxes->shown.clear();
        // The log keeps growing from row to row. Only lines after this count are searched, so
        // "Recovery aborted." of an earlier row cannot pass for this one's.
        const std::size_t before = computer->Log().Lines().size();
        const auto loggedSince = [&](std::string_view line) {
            // One copy of the lines serves for both ends of the search, so the two iterators
            // belong to the same container.
            const auto lines = computer->Log().Lines();
            return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(),
                               [&](const std::string& l) { return l.find(line) != std::string::npos; });
        };
        app->Settings().Set(SettingsInt::ConfirmRecoveryAbort, c.confirm);
        // Queued beforehand, because the question is asked and answered inside the click, with no
        // chance to answer it from here.
        if (c.answer) boxes->answers.push_back(*c.answer);
        CRecoveryProgressDlg dialog(*computer);
        startHeld(dialog, false);
        fwtest::whenShown("239", [&](QDialog& shown) {
            if (c.key == Qt::Key_Escape) {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                // sendEvent() returns only when the key has been handled, question included, so
                // the checks below already see the outcome.
                QApplication::sendEvent(&shown, &escape);
            } else if (c.key == -1) {
                // The close box must not take the dialog away at once: it goes the way of Abort
                // and is still expected to be visible below.
                shown.close();
            } else {
                fwtest::click(shown, 2);
            }
            if (c.result == 2) {
                // Stopped, but the thread still sits in its read: the dialog waits for it.
                EXPECT_TRUE(dialog.Aborting());
                EXPECT_FALSE(fwtest::child<QPushButton>(shown, 2)->isEnabled());
                // Gives events that are due, polls among them, a chance to run. None of them may
                // end the dialog while the thread is still running.
                for (int i = 0; i < 3; ++i) QApplication::processEvents(QEventLoop::AllEvents, 300);
                EXPECT_TRUE(shown.isVisible());
                EXPECT_TRUE(computer->Recovery().Running());
                fwtest::click(shown, 2);  // a second Abort does nothing more
                // Still the one question of the first Abort, or none where no confirmation is set.
                EXPECT_EQ(boxes->shown.size(), c.answer ? 1u : 0u);
                // The thread gets out of its read, finds itself stopped and ends, and the dialog
                // ends with it. This has to come after the checks that need it still running.
                held.Release();
            } else {
                // After No the dialog is as it was before the click, with Abort ready to be used
                // again.
                EXPECT_FALSE(dialog.Aborting());
                EXPECT_TRUE(fwtest::child<QPushButton>(shown, 2)->isEnabled());
                held.Release();
                ASSERT_TRUE(fwtest::waitFor([&] { return visible(shown, 1); }));
                fwtest::click(shown, 1);
            }
        });
        EXPECT_EQ(dialog.DoModal(nullptr, computer->Recovery()), c.result);
        // The dialog ended with the thread: the counts are final.
        EXPECT_FALSE(computer->Recovery().Running());
        EXPECT_EQ(computer->Recovery().RecoveredCount(), c.recovered);
        if (c.answer) {
            ASSERT_EQ(boxes->shown.size(), 1u);
            EXPECT_EQ(boxes->shown[0].caption, "Confirmation");
            EXPECT_EQ(boxes->shown[0].text, "Are you sure you want to stop recovery?");
            EXPECT_EQ(boxes->shown[0].icon, platform::ui::MessageIcon::Question);
            EXPECT_EQ(boxes->shown[0].buttons, platform::ui::MessageButtons::YesNo);
        } else {
            EXPECT_TRUE(boxes->shown.empty());
        }
        if (c.result == 2) {
            // The part of the file that was cut short is taken back and not counted; the next
            // one was never started.
            EXPECT_FALSE(fs::exists(dir / "out" / "big.bin"));
            EXPECT_FALSE(fs::exists(dir / "out" / "small.bin"));
            EXPECT_TRUE(loggedSince("the incomplete file was removed"));
            EXPECT_TRUE(loggedSince("Recovery aborted."));
        } else {
            // The whole 6 MB: the question in between has cost the file nothing.
            EXPECT_EQ(fs::file_size(dir / "out" / "big.bin"), 6u << 20);
            EXPECT_TRUE(loggedSince("Recovery completed."));
        }
    }
}

// Message boxes that run `meanwhile` while the question is open, then answer No.
class AnsweringNo final : public platform::ui::MessageBoxes {
public:
    explicit AnsweringNo(std::function<void()> meanwhile) : meanwhile_(std::move(meanwhile)) {}
    platform::ui::MessageAnswer show(const platform::ui::MessageRequest&) override
    {
        // Called before the answer is given, so it runs while the click on Abort is still being
        // handled, as events do behind a real modal box.
        meanwhile_();
        return platform::ui::MessageAnswer::No;
    }
    void beep() override {}

private:
    std::function<void()> meanwhile_;
};

// Lets the held read go while the question is open. big.bin may then finish, but small.bin must
// wait for the answer, so a Yes could still stop the run before it.
TEST_F(ProgressAbort, WhileTheQuestionIsOpenTheRunWaitsAtItsNextFileAndNoLetsItEnd)
{
    app->Settings().Set(SettingsInt::ConfirmRecoveryAbort, 1);
    CRecoveryProgressDlg dialog(*computer);
    startHeld(dialog, false);
    platform::ui::installMessageBoxes(std::make_shared<AnsweringNo>([&] {
        held.Release();
        // The file being copied ends; the next waits for the answer while the polls go on.
        recovery::CRecovery& run = computer->Recovery();
        // Also ends when the run does, so a run that fails to wait is noticed quickly. The next
        // line then tells the two cases apart.
        EXPECT_TRUE(fwtest::waitFor([&] { return run.WaitingWhileHeld() || !run.Running(); }));
        EXPECT_TRUE(run.WaitingWhileHeld());
        // big.bin is done and counted, small.bin is the one that waits.
        EXPECT_EQ(run.RecoveredCount(), 1);
        EXPECT_TRUE(run.Running());
        EXPECT_TRUE(dialog.Timer().isActive());
        EXPECT_TRUE(dialog.isVisible());
    }));
    fwtest::whenShown("239", [&](QDialog& shown) {
        // Returns only once the question has been answered, so all the checks in the message box
        // above have been made by then.
        fwtest::click(shown, 2);
        // No: the run goes on to its end, which the dialog shows.
        ASSERT_TRUE(fwtest::waitFor([&] { return visible(shown, 1); }));
        EXPECT_FALSE(visible(shown, 2));
        EXPECT_EQ(fwtest::text(shown, 1038), "2 of 2");
        fwtest::click(shown, 1);
    });
    EXPECT_EQ(dialog.DoModal(nullptr, computer->Recovery()), 1);
    EXPECT_EQ(computer->Recovery().RecoveredCount(), 2);
}

// With closing asked for, nobody presses OK: the handler only releases the read, and DoModal
// returns 0 by itself once the thread has ended.
TEST_F(ProgressAbort, CloseWhenDoneEndsTheDialogWithTheThread)
{
    CRecoveryProgressDlg dialog(*computer);
    startHeld(dialog, true);
    fwtest::whenShown("239", [&](QDialog& shown) {
        EXPECT_TRUE(visible(shown, 2));
        held.Release();
    });
    EXPECT_EQ(dialog.DoModal(nullptr, computer->Recovery()), 0);
    EXPECT_FALSE(computer->Recovery().Running());
    EXPECT_EQ(computer->Recovery().RecoveredCount(), 2);
}

}  // namespace

namespace {

// The file's name tries to climb one folder up. The run must still recover it, but directly in the
// chosen folder, with its content whole.
TEST_F(RecoveryProgress, AHostileNameRecoveredThroughBothDialogsStaysInsideTheDestination)
{
    auto volume = memoryVolume(std::vector<std::uint8_t>(1 << 20, 'e'));
    // Filled with one letter, so the expected content is simply 100 times 'e'.
    recovery::FoundObject* hostile = addObject(*volume, 20, "../escape", 4096, 100);
    // Only the outer folder is made. The destination is "inner" below it, so a name that climbed
    // out would land in "dest", where the checks below look.
    fs::create_directories(dir / "dest");

    recovery::ui::COnRecoveryDlg options(*computer);
    fwtest::whenShown("237", [&](QDialog& shown) {
        fwtest::child<QLineEdit>(shown, 1032)->setText(QString::fromStdString((dir / "dest" / "inner").string()));
        fwtest::click(shown, 1);
    });
    ASSERT_EQ(options.DoModal(nullptr), 1);
    // OK in the options dialog leads to one start message to the main window. The test then starts
    // the run itself.
    ASSERT_EQ(mainWindow->MessagesWithId(recovery::kMsgStartRecovery).size(), 1u);

    // What the view does on 0x8131.
    auto& recovery = computer->Recovery();
    recovery.SetItems({hostile});
    ASSERT_TRUE(recovery.StartRecovery());
    CRecoveryProgressDlg progress(*computer);
    fwtest::whenShown("239", [&](QDialog& shown) {
        ASSERT_TRUE(fwtest::waitFor([&] { return visible(shown, 1); }));
        fwtest::click(shown, 1);
    });
    EXPECT_EQ(progress.DoModal(nullptr, recovery), 1);
    EXPECT_EQ(recovery.RecoveredCount(), 1);
    EXPECT_FALSE(fs::exists(dir / "dest" / "escape"));
    // Everything under "dest" is gathered, not just the destination, so a file written beside it
    // would be counted as well.
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "dest"))
        if (entry.is_regular_file()) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].parent_path(), dir / "dest" / "inner");
    EXPECT_EQ(fwtest::readFile(files[0]), std::string(100, 'e'));
}

}  // namespace

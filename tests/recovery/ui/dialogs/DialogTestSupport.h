/*
 * Lets a test drive modal dialogs from inside their own event loop, against a program object whose
 * surroundings are fakes. A test schedules an action with whenShown and then makes the blocking
 * modal call; a polling timer fires within that loop, finds the dialog by name and acts on its
 * numbered controls. RecoveryDialogTest installs the fakes before it builds the app and the
 * computer, and takes everything down in the opposite order. Reads of its memory volume pass
 * through HeldReads, so a test can freeze a running recovery at a known point and let it go on
 * later.
 */
#pragma once

// What the recovery dialogs' tests share: a program object with a computer
// model, scripted message boxes, shell and folder browser, a recording main
// window, volumes whose reads a test can hold, and a way to act on a modal
// dialog once it shows.

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/core/ProgramFolder.h"
#include "platform/shell/FakeShell.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/RecordingMessageTarget.h"
#include "recovery/engine/recovery/Recovery.h"
#include "recovery/engine/common/ScriptedPrompt.h"
#include "recovery/engine/image/SectorSource.h"
#include "recovery/ui/app/App.h"
#include "recovery/ui/app/QtUserPrompt.h"
#include "recovery/ui/dialogs/ProbableFileSizeDlg.h"
#include "tests/recovery/engine/FixtureVolumes.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

namespace fwtest {

// Runs `action` from the event loop once `condition` holds; a condition
// that never holds fails the test and ends the innermost modal dialog.
inline void when(std::function<bool()> condition, std::function<void()> action, std::string what,
                 int limitMs = kLostEventMs)
{
    // The timer has no parent and outlives this call, so it deletes itself in either branch below
    // and its lambda holds copies of everything.
    auto* timer = new QTimer;
    timer->setInterval(5);
    const QDeadlineTimer deadline(limitMs);
    QObject::connect(timer, &QTimer::timeout, [timer, condition, action, what, deadline] {
        if (condition()) {
            // Stopped before the action runs: the action may process events itself, and another
            // tick would then run it a second time. Deletion is deferred because this code runs
            // inside the timer's own signal.
            timer->stop();
            timer->deleteLater();
            action();
        } else if (deadline.hasExpired()) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << what << " never happened";
            // Ends the blocked modal call so that the test fails instead of hanging. The result -1
            // differs from the 1 and 2 of OK and Cancel.
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) modal->done(-1);
        }
    });
    timer->start();
}

// Hidden dialogs with the same name are passed over, since a test may have built one that is not
// shown yet. Returns null when none matches.
inline QDialog* visibleDialog(const QString& name)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->objectName() == name && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

// Runs `action` on the visible dialog named `name` from inside its modal loop.
inline void whenShown(const QString& name, std::function<void(QDialog&)> action, int limitMs = kLostEventMs)
{
    // The second lookup cannot come back null: it follows in the same timer tick as the condition
    // that just found the dialog.
    when([name] { return visibleDialog(name) != nullptr; }, [name, action] { action(*visibleDialog(name)); },
         "dialog " + name.toStdString() + " showing", limitMs);
}

// A missing control, or one of another class, records a failure but does not end the test. The
// result is then null, so callers must be ready for that.
template <class Widget = QWidget>
Widget* child(QWidget& dialog, int id)
{
    auto* widget = dialog.findChild<Widget*>(QString::number(id));
    EXPECT_NE(widget, nullptr) << "control " << id;
    return widget;
}

inline void click(QWidget& dialog, int id)
{
    if (auto* button = child<QPushButton>(dialog, id)) button->click();
}

inline std::string text(QWidget& dialog, int id)
{
    auto* label = child<QLabel>(dialog, id);
    return label ? label->text().toStdString() : std::string();
}

// Reads of a memory volume that wait, once held, until released.
class HeldReads {
public:
    // Affects reads that start after this call. Clearing waiting_ keeps Waiting() from reporting
    // an earlier read.
    void Hold()
    {
        std::lock_guard lock(mutex_);
        held_ = true;
        waiting_ = false;
    }
    // Wakes every waiting read. With none waiting it merely clears the flag, so calling it at any
    // time does no harm.
    void Release()
    {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Whether a read is waiting (the run is stuck inside it).
    bool Waiting() const
    {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    // The interceptor for a MemorySectorSource.
    recovery::MemorySectorSource::Interceptor Interceptor()
    {
        // The lambda keeps a pointer to this object, which must therefore outlive the source's use
        // of it. It returns no result of its own, held or not; it only delays the read.
        return [this](std::uint64_t, std::size_t) -> std::optional<recovery::SourceRead> {
            std::unique_lock lock(mutex_);
            if (held_) {
                waiting_ = true;
                // The wait gives up the mutex while it sleeps, so Waiting() and Release() can get
                // in from another thread. The predicate covers spurious wakeups.
                changed_.wait(lock, [this] { return !held_; });
                waiting_ = false;
            }
            return std::nullopt;
        };
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool waiting_ = false;
};

class RecoveryDialogTest : public testing::Test {
protected:
    RecoveryDialogTest()
    {
        // Folder, shell and boxes are in place before the CApp is constructed, so it never meets
        // the real ones. The install calls return what they replaced, for the destructor to put
        // back.
        platform::setProgramFolderOverride(dir.path() / "program");
        previousShell = platform::shell::installShell(shell);
        previousBoxes = platform::ui::installMessageBoxes(boxes);
        app = std::make_unique<recovery::ui::CApp>();
        // Questions reach the dialogs and boxes on this thread; the folder
        // browser is scripted.
        app->SetPrompt(std::make_shared<recovery::ui::QtUserPrompt>(
            recovery::ui::AskProbableSizeWithDialog,
            [this](const recovery::FolderRequest& request) { return folders->BrowseForFolder(request); }));
        // The qualified name calls the version of the base class recovery::CApp directly, with a
        // recorder in place of a real window.
        app->recovery::CApp::SetMainWindow(mainWindow);
        computer = std::make_unique<recovery::CLocalComputer>(*app);
        computer->Volumes().SetSources(recovery::isolatedDeviceSources(dir.path()));
        app->Settings().SetText(recovery::SettingsText::DestinationFolder, (dir / "out").string());
    }
    ~RecoveryDialogTest() override
    {
        // No new read may enter held, and one that is stuck must be let go before the computer is
        // destroyed. The computer was built on the app, so it goes first. source is null when the
        // test made no memory volume.
        if (source) source->SetInterceptor({});
        held.Release();
        computer.reset();
        app.reset();
        platform::ui::installMessageBoxes(previousBoxes);
        platform::shell::installShell(previousShell);
        platform::setProgramFolderOverride({});
    }

    // An image volume over bytes in memory, with its root folder (id 5);
    // its reads pass `held`.
    std::shared_ptr<recovery::CVolume> memoryVolume(std::vector<std::uint8_t> bytes)
    {
        auto volume = std::make_shared<recovery::CVolume>();
        volume->kind = recovery::kImageVolume;
        // The size is taken here because the bytes are moved away below. The sector count rounds
        // down.
        volume->size = bytes.size();
        volume->totalSectors = bytes.size() / recovery::kSectorSize;
        source = std::make_shared<recovery::MemorySectorSource>(std::move(bytes));
        source->SetInterceptor(held.Interceptor());
        // Each opening returns the same source, so an interceptor that a test sets later also
        // applies to it.
        volume->SetSourceOpener([s = source](int&) { return s; }, "memory");
        computer->Adopt(*volume);
        volume->store.SetRootFolderId(5);
        auto root = std::make_unique<recovery::FoundObject>();
        root->id = 5;
        root->parentId = volume->root.id;
        root->flags = recovery::found_flags::kFolder;
        volume->store.Insert(std::move(root), true);
        computer->SetCurrentVolume(volume);
        return volume;
    }

    // The store owns the object; the returned pointer is only borrowed. The default parent 5 is
    // the root folder made by memoryVolume.
    recovery::FoundObject* addObject(recovery::CVolume& volume, std::int32_t id, std::string name, std::int64_t offset,
                                     std::int64_t size, std::int32_t parent = 5)
    {
        auto object = std::make_unique<recovery::FoundObject>();
        object->id = id;
        object->parentId = parent;
        object->name = std::move(name);
        object->offset = offset;
        object->size = size;
        return volume.store.Insert(std::move(object), true);
    }

    // Matches any part of a log line, so a test can leave out whatever surrounds the text.
    bool logged(std::string_view line)
    {
        const auto lines = computer->Log().Lines();
        return std::ranges::any_of(lines, [&](const std::string& l) { return l.find(line) != std::string::npos; });
    }

    // Members are destroyed in reverse order, so the registry scope and the temporary folder go
    // last, after everything that may use them.
    ScopedRegistry registry;
    TempDir dir;
    std::shared_ptr<platform::shell::FakeShell> shell = std::make_shared<platform::shell::FakeShell>();
    std::shared_ptr<platform::ui::FakeMessageBoxes> boxes = std::make_shared<platform::ui::FakeMessageBoxes>();
    std::shared_ptr<recovery::ScriptedPrompt> folders = std::make_shared<recovery::ScriptedPrompt>();
    std::shared_ptr<recovery::RecordingMessageTarget> mainWindow = std::make_shared<recovery::RecordingMessageTarget>();
    std::shared_ptr<platform::shell::Shell> previousShell;
    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes;
    std::unique_ptr<recovery::ui::CApp> app;
    std::unique_ptr<recovery::CLocalComputer> computer;
    std::shared_ptr<recovery::MemorySectorSource> source;
    // Being last, this is destroyed first among the members, which is why the destructor body
    // detaches the interceptor beforehand.
    HeldReads held;
};

}  // namespace fwtest

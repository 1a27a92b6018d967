// Dialogs on a real X server under a window manager (openbox), as the
// programs place them: each opens over the window it belongs to, transient
// for it, centred on it and above it, whether the dialog names that window
// as its parent, names a page inside it, or names nothing while the user is
// in it. Offscreen there is no window manager to place a window elsewhere.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/widgets/QtMessageBoxes.h"
#include "platform/ui/widgets/QtWindowHandle.h"
#include "platform/ui/widgets/ScreenFit.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/Requirements.h"
#include "tests/support/XServer.h"

namespace {

// The test program's application, on a display of its own with a window
// manager and nothing else.
class ManagedDesktop : public testing::Environment {
public:
    void SetUp() override
    {
        server_ = std::make_unique<fwtest::XvfbServer>();
        if (server_->display().empty()) return;
        manager_ = std::make_unique<fwtest::WindowManager>(server_->display());
        if (!manager_->running()) return;
        display = server_->display();
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);  // no desktop services but the display's
        app_ = std::make_unique<QApplication>(argc_, argv_);
        // What Qt opens once, on first use, for good (the icon theme's cache):
        // opened here, not charged to the test.
        QMessageBox first(QMessageBox::Question, "", "");
        first.show();
        QApplication::processEvents();
        first.close();
        // As the programs do where they install their windows' services.
        platform::ui::InstallDialogPlacement();
    }
    void TearDown() override
    {
        app_.reset();
        manager_.reset();
        server_.reset();
    }

    static inline std::string display;

private:
    int argc_ = 1;
    char name_[5] = "test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<fwtest::XvfbServer> server_;
    std::unique_ptr<fwtest::WindowManager> manager_;
    std::unique_ptr<QApplication> app_;
};

const auto* const kDesktop = testing::AddGlobalTestEnvironment(new ManagedDesktop);

// What the manager shows of the dialog titled so and of its owner, taken
// once the dialog is up; the dialog is then closed.
struct Seen {
    fwtest::ManagedWindow dialog, owner;
    std::ptrdiff_t dialogLevel = 0, ownerLevel = 0;  // in the stacking order, bottom first
};

void whenManaged(const std::string& title, std::uint32_t owner, std::optional<Seen>& seen)
{
    QTimer::singleShot(0, [title, owner, &seen] {
        std::vector<fwtest::ManagedWindow> windows;
        const auto find = [&](auto match) -> const fwtest::ManagedWindow* {
            for (const fwtest::ManagedWindow& window : windows)
                if (match(window)) return &window;
            return nullptr;
        };
        const bool up = fwtest::waitFor([&] {
            windows = fwtest::managedWindows(ManagedDesktop::display);
            const fwtest::ManagedWindow* dialog = fwtest::findManaged(windows, title);
            return dialog && dialog->width > 0;
        }, 60000);
        if (up) {
            const fwtest::ManagedWindow* dialog = fwtest::findManaged(windows, title);
            const fwtest::ManagedWindow* window = find([&](const fwtest::ManagedWindow& w) { return w.id == owner; });
            if (window) seen = Seen{*dialog, *window, dialog - windows.data(), window - windows.data()};
        }
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
}

TEST(DialogPlacement, EveryDialogOpensOverTheWindowItBelongsTo)
{
    if (ManagedDesktop::display.empty()) FW_SKIP_OR_FAIL() << "Xvfb or openbox is not available";
    // Away from the screen's centre and its corner, where a dialog placed
    // by nobody would land.
    QWidget owner;
    owner.setWindowTitle("Owner window");
    auto* layout = new QVBoxLayout(&owner);
    auto* page = new QLabel("A page of the window", &owner);
    layout->addWidget(page);
    owner.setGeometry(60, 90, 640, 420);
    owner.show();
    const std::uint32_t ownerId = static_cast<std::uint32_t>(owner.winId());
    fwtest::activateManaged(ManagedDesktop::display, ownerId);
    ASSERT_TRUE(fwtest::waitFor([&] { return QApplication::activeWindow() == &owner; }, 60000));

    platform::ui::QtMessageBoxes boxes;
    const auto dialog = [](QWidget* parent, const char* title) {
        QDialog made(parent);
        made.setWindowTitle(title);
        made.resize(300, 160);
        made.exec();
    };
    const struct Case {
        const char* title;
        std::function<void(const char* title)> open;
    } cases[] = {
        {"A dialog of the window", [&](const char* title) { dialog(&owner, title); }},
        {"A dialog that names no window", [&](const char* title) { dialog(nullptr, title); }},
        {"A question for a page of the window",
         [&](const char* title) {
             boxes.show({title, "Go on?", platform::ui::MessageIcon::Question, platform::ui::MessageButtons::YesNo,
                         platform::ui::windowHandle(page)});
         }},
        {"A question that names no window",
         [&](const char* title) {
             boxes.show({title, "Go on?", platform::ui::MessageIcon::Question, platform::ui::MessageButtons::YesNo});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::optional<Seen> seen;
        whenManaged(c.title, ownerId, seen);
        c.open(c.title);
        ASSERT_TRUE(seen) << "never shown over a managed owner";
        EXPECT_EQ(seen->dialog.transientFor, ownerId);
        EXPECT_GT(seen->dialogLevel, seen->ownerLevel) << "below its window";
        EXPECT_LE(fwtest::centreOffset(seen->dialog, seen->owner), 2)
            << fwtest::describe(seen->dialog) << " over " << fwtest::describe(seen->owner);
        ASSERT_TRUE(fwtest::waitFor([&] { return QApplication::activeWindow() == &owner; }, 60000));
    }
}

}  // namespace

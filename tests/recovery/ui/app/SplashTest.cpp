/*
 * Tests the start picture against a real CApp: when its window appears, how it looks, what closes
 * it and who owns it. startMode writes the setting, installs a factory that hands back a fake
 * window, and returns once the mode's loop has ended, so a check made while the splash is up has
 * to sit in the inLoop callback. splashWindow finds the window from outside, through the list of
 * top-level widgets. The program folder must point at the temporary folder before the CApp is
 * made.
 */
#include "recovery/ui/app/Splash.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include <gtest/gtest.h>

#include "platform/core/ProgramFolder.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/common/ScriptedPrompt.h"
#include "recovery/ui/app/App.h"
#include "tests/recovery/ui/app/FakeModeWindow.h"
#include "tests/support/TestEnvironment.h"

namespace {

using recovery::SettingsInt;
using recovery::ui::CApp;
using recovery::ui::ModeWindow;
using recovery::ui::Splash;
using fwtest::FakeModeWindow;

class SplashTest : public testing::Test {
protected:
    SplashTest()
    {
        platform::setProgramFolderOverride(dir.path());
        app = std::make_unique<CApp>();
        app->SetPrompt(std::make_shared<recovery::ScriptedPrompt>());
    }
    ~SplashTest() override
    {
        // The application goes first, while the override still names the temporary folder; dir
        // itself is destroyed later, with the members.
        app.reset();
        platform::setProgramFolderOverride({});
    }

    // Starts the wizard mode; `inLoop` runs from the mode's loop, which then ends.
    void startMode(bool showSplash, std::function<void()> inLoop)
    {
        app->Settings().Set(SettingsInt::ShowSplash, showSplash ? 1 : 0);
        app->SetModeFactories({[this, inLoop](CApp&, int mode) {
                                   auto* window = new FakeModeWindow(mode);
                                   // A zero timer can't fire until an event loop runs, so the
                                   // callback waits until the factory has returned and the mode's
                                   // loop has started. With the window as its context it is
                                   // dropped if the window dies first.
                                   QTimer::singleShot(0, window, [this, window, inLoop] {
                                       ++loopPasses;
                                       inLoop();
                                       window->close();
                                       app->PostQuit();
                                   });
                                   return ModeWindow{window, nullptr};
                               },
                               {}, {}});
        app->StartInMode(recovery::ui::kModeWizard);
    }

    // The object name is all that justifies the static_cast, as nothing else checks the type.
    // Returns null when the splash is closed and also when it is merely hidden.
    static Splash::SplashView* splashWindow()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == "SplashView" && widget->isVisible())
                return static_cast<Splash::SplashView*>(widget);
        }
        return nullptr;
    }

    fwtest::ScopedRegistry registry;
    fwtest::TempDir dir;
    std::unique_ptr<CApp> app;
    int loopPasses = 0;
};

TEST_F(SplashTest, ShowsTheStartPictureOnlyWhenTheSettingAsks)
{
    startMode(false, [] { EXPECT_EQ(splashWindow(), nullptr); });
    EXPECT_EQ(app->BitmapSplashObject(), nullptr);
    EXPECT_EQ(loopPasses, 1);

    const QPixmap picture = CApp::SplashPicture();
    ASSERT_FALSE(picture.isNull());
    startMode(true, [&] {
        // The splash is still up while the mode's loop runs, and its timer is
        // served by that loop.
        Splash::SplashView* view = splashWindow();
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(app->BitmapSplashObject()->View(), view);
        EXPECT_EQ(view->size(), picture.deviceIndependentSize().toSize());
        EXPECT_EQ(view->Picture()->geometry(), QRect(QPoint(0, 0), view->size()));
        // Equal cache keys mean that the label shares the picture's pixel data and holds no scaled
        // or redrawn copy.
        EXPECT_EQ(view->Picture()->pixmap().cacheKey(), picture.cacheKey());
        EXPECT_EQ(view->geometry().center(), view->screen()->availableGeometry().center());
        const Qt::WindowFlags flags = view->windowFlags();
        // The window types share bits, Qt::Tool containing those of Qt::Dialog and Qt::Popup, so
        // the type is masked out and compared whole instead of tested like the hints below.
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);  // no task-bar entry
        for (Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus})
            EXPECT_TRUE(flags.testFlag(flag)) << flag;
        EXPECT_TRUE(view->testAttribute(Qt::WA_ShowWithoutActivating));

        QTimer& timer = view->Timer();
        EXPECT_TRUE(timer.isActive());
        EXPECT_TRUE(timer.isSingleShot());
        EXPECT_EQ(timer.interval(), 2511);
        // Emits the private timeout signal through the meta-object instead of waiting 2511 ms. In
        // the same thread the call is direct, so the window must be gone on the next line.
        QMetaObject::invokeMethod(&timer, "timeout");
        EXPECT_EQ(splashWindow(), nullptr);
    });
    EXPECT_EQ(loopPasses, 2);
}

TEST_F(SplashTest, AMouseClickClosesItWhenClosingOnClick)
{
    struct Case {
        Qt::MouseButton button;
        bool closeOnClick;
        bool closes;
    };
    const Case cases[] = {
        {Qt::LeftButton, true, true},   {Qt::RightButton, true, true},   {Qt::MiddleButton, true, false},
        {Qt::LeftButton, false, false}, {Qt::RightButton, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.button << " close on click " << c.closeOnClick);
        Splash splash;
        splash.SetBitmap(CApp::SplashPicture());
        splash.SetCloseOnClick(c.closeOnClick);
        splash.Start();
        ASSERT_NE(splash.View(), nullptr);
        // The press goes to the picture label, which covers the whole view, so a click on that
        // child has to close the window.
        QTest::mousePress(splash.View()->Picture(), c.button, {}, QPoint(20, 20));
        // After closing there may be no view left or a hidden one; both count as closed.
        EXPECT_EQ(splash.View() && splash.View()->isVisible(), !c.closes);
    }
    // The object outlives its window; destroying it closes one still open.
    EXPECT_EQ(splashWindow(), nullptr);
}

TEST_F(SplashTest, WithoutThePictureNoWindowIsMadeAndTheModeStarts)
{
    app->SetBitmapSplash([this] { app->ShowBitmapSplash(QPixmap()); });
    startMode(true, [] { EXPECT_EQ(splashWindow(), nullptr); });
    EXPECT_EQ(loopPasses, 1);
    ASSERT_NE(app->BitmapSplashObject(), nullptr);  // kept, with no window
    EXPECT_EQ(app->BitmapSplashObject()->View(), nullptr);
}

TEST_F(SplashTest, TheApplicationKeepsTheSplashAndClosesItWhenDestroyed)
{
    Splash& splash = app->ShowBitmapSplash(CApp::SplashPicture());
    // QPointer turns null when the widget is deleted, so the last check proves destruction and not
    // just hiding. The splash reference must not be used after the reset.
    const QPointer<QWidget> view = splash.View();
    ASSERT_TRUE(view && view->isVisible());
    app.reset();
    EXPECT_TRUE(view.isNull());
}

// How long the splash stands alone before the mode's loop serves it, with the
// built-in file types built and saved on the first start. Reported, not judged.
TEST_F(SplashTest, TimeFromTheSplashToTheModeLoopWithTheBuiltInTypes)
{
    recovery::CFileTypeDB types;
    app->SetFileTypesLoader([&types] { return types.LoadFileTypes(); });
    QElapsedTimer sinceSplash;
    app->SetBitmapSplash([&] {
        app->ShowBitmapSplash(CApp::SplashPicture());
        sinceSplash.start();
    });
    // Stays -1 if the loop never runs the callback, which the ASSERT_GE below turns into a
    // failure.
    qint64 elapsed = -1;
    startMode(true, [&] {
        elapsed = sinceSplash.elapsed();
        EXPECT_NE(splashWindow(), nullptr);
    });
    EXPECT_EQ(types.Types().size(), 104u);
    ASSERT_GE(elapsed, 0);
    std::printf("splash to the mode's loop with %zu built-in file types: %lld ms\n", types.Types().size(),
                static_cast<long long>(elapsed));
    RecordProperty("splash_to_loop_ms", static_cast<int>(elapsed));
}

}  // namespace

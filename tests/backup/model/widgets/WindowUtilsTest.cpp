/*
 * Checks loading a JPEG resource into an image, the reported screen resolution, and bringing a
 * window to the front, including missing and corrupt resources and a null window.
 */
#include "backup/model/widgets/WindowUtils.h"

#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include "backup/model/UtilsJpeg.h"

TEST(WindowUtils, LoadJpegResourceFillsThePicture)
{
    QImage picture;
    LoadJpegResource("GFX_TEST", picture);
    ASSERT_EQ(picture.size(), QSize(40, 20));
    // Sampled near the outer edges, with loose limits, because JPEG is lossy and blurs colours
    // where red meets blue.
    const QColor left = picture.pixelColor(2, 10);
    const QColor right = picture.pixelColor(37, 10);
    EXPECT_GT(left.red(), 200);
    EXPECT_LT(left.blue(), 60);
    EXPECT_LT(right.red(), 60);
    EXPECT_GT(right.blue(), 200);

    // Its size differs from the 40 by 20 resource, so a failed load that replaced it would show.
    QImage untouched(3, 3, QImage::Format_RGB32);
    EXPECT_THROW(LoadJpegResource("GFX_MISSING", untouched), ResourceNotFoundError);
    EXPECT_THROW(LoadJpegResource("GFX_CORRUPT", untouched), JpegError);
    EXPECT_EQ(untouched.size(), QSize(3, 3));
}

TEST(WindowUtils, ScreenPixelsPerInch)
{
    EXPECT_GT(GetScreenPixelsPerInch(), 0);
}

TEST(WindowUtils, ForceForegroundWindowShowsAndRestoresTheWindow)
{
    ForceForegroundWindow(nullptr);

    QWidget window;
    ForceForegroundWindow(&window);
    EXPECT_TRUE(window.isVisible());

    window.showMinimized();
    ForceForegroundWindow(&window);
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
}

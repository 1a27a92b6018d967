#include <gtest/gtest.h>

#include "backup/model/UtilsJpeg.h"
#include "tests/backup/model/JpegTestImage.h"

namespace {

// Red on the left, blue on the right, as the test encoder paints it (JPEG
// is lossy, so only roughly).
void expectTestColours(const JpegImage& image)
{
    const auto pixel = [&](int x, int y) { return &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3]; };
    const std::uint8_t* left = pixel(2, image.height / 2);
    const std::uint8_t* right = pixel(image.width - 3, image.height / 2);
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[2], 60);
    EXPECT_LT(right[0], 60);
    EXPECT_GT(right[2], 200);
}

}  // namespace

TEST(DecodeJpeg, DecodesBaselineAndProgressivePictures)
{
    for (bool progressive : {false, true}) {
        const JpegImage image = DecodeJpeg(fwtest::encodeTestJpeg(64, 32, progressive));
        EXPECT_EQ(image.width, 64);
        EXPECT_EQ(image.height, 32);
        ASSERT_EQ(image.rgb.size(), 64u * 32u * 3u);
        expectTestColours(image);
    }
}

TEST(DecodeJpeg, RefusesDataThatIsNoJpegPicture)
{
    const std::vector<std::uint8_t> empty;
    const std::vector<std::uint8_t> text{'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
    const std::vector<std::uint8_t> justStart{0xFF, 0xD8};
    std::vector<std::uint8_t> truncatedHeader = fwtest::encodeTestJpeg(16, 16);
    truncatedHeader.resize(40);
    for (const auto* bytes : std::vector<const std::vector<std::uint8_t>*>{&empty, &text, &justStart, &truncatedHeader})
        EXPECT_THROW(DecodeJpeg(*bytes), JpegError) << bytes->size();
    EXPECT_THROW(DecodeJpeg(fwtest::corruptTestJpeg(16, 16)), JpegError);
}

TEST(DecodeJpeg, RefusesAPictureTooLargeBeforeAllocatingIt)
{
    // A valid 8x8 picture whose frame header claims 65000 x 65000 pixels.
    std::vector<std::uint8_t> bytes = fwtest::encodeTestJpeg(8, 8);
    for (std::size_t i = 0; i + 8 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 5] = bytes[i + 7] = 0xFD;
            bytes[i + 6] = bytes[i + 8] = 0xE8;
            break;
        }
    EXPECT_THROW(DecodeJpeg(bytes), JpegError);
}

TEST(LoadJpegResource, DecodesAPictureCompiledIntoTheProgram)
{
    const JpegImage image = LoadJpegResource("GFX_TEST");
    EXPECT_EQ(image.width, 40);
    EXPECT_EQ(image.height, 20);
    expectTestColours(image);
}

TEST(LoadJpegResource, MissingOrCorruptResourceRaises)
{
    EXPECT_THROW(LoadJpegResource("GFX_NO_SUCH_PICTURE"), ResourceNotFoundError);
    EXPECT_THROW(LoadJpegResource(""), ResourceNotFoundError);
    EXPECT_THROW(LoadJpegResource("GFX_CORRUPT"), JpegError);
}

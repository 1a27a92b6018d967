#include <gtest/gtest.h>

#include "platform/mime/FileTypeInfo.h"
#include "platform/mime/MimeDatabaseFileTypeInfo.h"
#include "tests/support/TestEnvironment.h"

namespace platform::mime {
namespace {

TEST(MimeDatabaseFileTypeInfo, DescribesByNameOnly)
{
    const MimeDatabaseFileTypeInfo info;
    const auto pdf = info.describeFileName("report.pdf");
    ASSERT_TRUE(pdf.has_value());
    EXPECT_FALSE(pdf->description.empty());
    EXPECT_FALSE(pdf->iconName.empty());
    // An extension alone, in upper case, as the file-type database asks.
    EXPECT_EQ(info.describeFileName(".PDF"), pdf);
    EXPECT_TRUE(info.describeFolder().has_value());

    // The content of a file is never looked at.
    fwtest::TempDir dir;
    fwtest::writeFile(dir / "data.nosuchextension", "%PDF-1.4\n");
    EXPECT_FALSE(info.describeFileName((dir / "data.nosuchextension").string()).has_value());
    EXPECT_FALSE(info.describeFileName("noextension").has_value());
}

TEST(FileTypeInfoSlot, NothingInstalledKnowsNoTypeAndAFakeAnswersAsGiven)
{
    EXPECT_EQ(installedFileTypeInfo(), nullptr);
    EXPECT_FALSE(currentFileTypeInfo()->describeFileName("a.pdf").has_value());
    // Those who may use Qt fall back to the database.
    EXPECT_TRUE(fileTypeInfoOrMimeDatabase()->describeFileName("a.pdf").has_value());

    auto fake = std::make_shared<FakeFileTypeInfo>();
    fake->add("Mine", {"Mine file", "mine-icon"});
    EXPECT_EQ(installFileTypeInfo(fake), nullptr);
    EXPECT_EQ(currentFileTypeInfo()->describeFileName("x.MINE"), (FileTypeDescription{"Mine file", "mine-icon"}));
    EXPECT_FALSE(fileTypeInfoOrMimeDatabase()->describeFileName("a.pdf").has_value());
    EXPECT_EQ(installFileTypeInfo(nullptr), fake);
}

}  // namespace
}  // namespace platform::mime

/*
 * Checks that a file type written to a signature file comes back equal, and that files unfit for
 * import are refused. The file holds exactly the bytes of Serialize(), so the tests build damaged
 * files by changing that byte string and writing it out themselves. Reading goes through
 * ReadSignatureFileOrReport, which returns the type or reports to the prompt; a ScriptedPrompt
 * records the boxes so that both silence and the message can be checked.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "recovery/engine/filetypes/FileType.h"
#include "recovery/engine/common/ScriptedPrompt.h"
#include "recovery/engine/filetypes/SignatureFile.h"
#include "tests/recovery/engine/RecordBytes.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {
namespace {

using namespace testbytes;
namespace fs = std::filesystem;

CFileType userType()
{
    CFileType type;
    type.Init(-115, 1000, 3072, 0, "My Pictures", "Pictures of mine", "Images", "mine", "MINE,MIN", "http://x");
    // AddSignature returns the new signature, so the second element joins the same one: "MINE" at
    // 0 to 3, then "v2" at 4 and 5.
    auto& s = type.AddSignature(SignatureElementKind::ExactBytes, ascii("MINE"), 0, 4);
    s.AddElement(SignatureElementKind::TextCase, ascii("v2"), 4, 2);
    return type;
}

std::string bytesOf(const CFileType& type)
{
    const auto record = type.Serialize();
    return std::string(record.begin(), record.end());
}

TEST(SignatureFile, RoundTripAndReplace)
{
    fwtest::TempDir dir;
    const fs::path file = dir / "mine.filesig";
    fwtest::writeFile(file, "an older, longer file that must be replaced whole ...........................");

    const CFileType type = userType();
    ASSERT_TRUE(type.WriteSignatureFile(file));
    EXPECT_EQ(fwtest::readFile(file), bytesOf(type));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no temporary left

    ScriptedPrompt prompt;
    const auto back = ReadSignatureFileOrReport(file, prompt);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, type);
    EXPECT_EQ(back->DescriptionUrl(), "http://x");
    EXPECT_TRUE(prompt.MessageBoxes().empty());
}

TEST(SignatureFile, WriteFailsWhereNoFileCanBeCreated)
{
    fwtest::TempDir dir;
    // The parent folder doesn't exist. The write has to fail without creating it, which the next
    // check confirms.
    EXPECT_FALSE(userType().WriteSignatureFile(dir / "missing" / "x.filesig"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(SignatureFile, BadFilesAreRefusedWithTheImportMessage)
{
    fwtest::TempDir dir;
    const std::string good = bytesOf(userType());
    struct Case {
        const char* name;
        // The file is made only when its case runs, and the function returns the path to read.
        std::function<fs::path()> make;
    };
    const std::vector<Case> cases = {
        {"missing", [&] { return dir / "missing.filesig"; }},
        {"folder", [&] {
             fs::create_directory(dir / "folder.filesig");
             return dir / "folder.filesig";
         }},
        {"empty", [&] {
             fwtest::writeFile(dir / "empty.filesig", "");
             return dir / "empty.filesig";
         }},
        {"truncated", [&] {
             fwtest::writeFile(dir / "truncated.filesig", good.substr(0, good.size() - 1));
             return dir / "truncated.filesig";
         }},
        {"something after the record", [&] {
             // The record is intact here, so it is refused only because the reader demands that it
             // ends where the file ends.
             fwtest::writeFile(dir / "trailing.filesig", good + "x");
             return dir / "trailing.filesig";
         }},
        {"over the limit", [&] {
             fwtest::writeFile(dir / "large.filesig", good + std::string(1024 * 1024, '\0'));
             return dir / "large.filesig";
         }},
        {"a pipe", [&] {
             ::mkfifo((dir / "pipe.filesig").c_str(), 0600);
             // Nobody opens the pipe for writing, so a reader that waited for data would hang the
             // test.
             return dir / "pipe.filesig";
         }},
        {"a signature that would stall the search", [&] {
             CFileType type;  // as large as a record may be
             CSignature costly;
             // At 32 bytes plus one data byte, the elements take 31715 * 33 = 1046595 bytes, just
             // under 1 MiB. The file must be turned down for the work it would cause, not for its
             // size.
             for (int i = 0; i < 31715; ++i) costly.AddElement(SignatureElementKind::ByteValue, Bytes{0}, 0, 0, 65535);
             type.AddSignature(std::move(costly));
             fwtest::writeFile(dir / "costly.filesig", bytesOf(type));
             return dir / "costly.filesig";
         }},
        {"a signature that tests no byte", [&] {
             // The type's first signature is a good one, so a single signature without bytes is
             // enough to refuse the whole file.
             CFileType type = userType();
             type.AddSignature(SignatureElementKind::ExactBytes, {}, 0, 0);
             fwtest::writeFile(dir / "matches-everything.filesig", bytesOf(type));
             return dir / "matches-everything.filesig";
         }},
    };
    for (const auto& c : cases) {
        // A fresh prompt per case makes the count of one box belong to this file alone.
        ScriptedPrompt prompt;
        const fs::path path = c.make();
        EXPECT_FALSE(ReadSignatureFileOrReport(path, prompt).has_value()) << c.name;
        const auto boxes = prompt.MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u) << c.name;
        // The text is the same for every cause and names only the path, so the user isn't told
        // which check failed.
        EXPECT_EQ(boxes[0].text, "Signature file '" + path.string() + "' can't open!") << c.name;
        EXPECT_EQ(boxes[0].caption, "Error!");
        EXPECT_EQ(boxes[0].buttons, platform::ui::MessageButtons::Ok);
    }
}

}  // namespace
}  // namespace recovery

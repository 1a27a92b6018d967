// Learning a type from samples: reading the samples, the bits they share and
// the mail link of a learned type.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QtCore/QByteArray>

#include <algorithm>
#include <chrono>
#include <future>
#include <random>

#include "platform/mime/FileTypeInfo.h"
#include "recovery/engine/filetypes/FileType.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/filetypes/SignatureCreate.h"
#include "tests/support/PermissionsBound.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;
using Sample = std::array<std::uint8_t, kSignatureSampleSize>;

// The sample counts as fully read whatever it holds: bytesRead is the size of the array, so even
// an all-zero sample stands for a file with a full head.
SignatureSample sampleOf(const Sample& data, std::string path = "s")
{
    SignatureSample sample;
    sample.data = data;
    sample.path = std::move(path);
    sample.bytesRead = data.size();
    return sample;
}

// The generator is taken by reference so that successive calls go on in its sequence; a copy would
// hand out the same sample each time.
Sample randomSample(std::mt19937& random)
{
    Sample s;
    for (auto& b : s) b = static_cast<std::uint8_t>(random());
    return s;
}

// Every pair compared, the way the wizard's analysis is defined.
SignatureFragmentBytes pairwise(SignatureFragmentBytes state, const std::vector<SignatureSample>& samples)
{
    // The inner loop also compares a sample with itself. That clears no bit, but it writes the
    // pattern, so a single sample already gives its own bytes under the starting mask.
    for (const auto& i : samples)
        for (const auto& j : samples)
            for (std::size_t p = 0; p < kSignatureSampleSize; ++p) {
                // The state holds two halves: pattern bytes first, then one mask byte for each of
                // them, kSignatureSampleSize further on.
                auto& mask = state[kSignatureSampleSize + p];
                // Bits that differ leave the mask and cannot return, since the old mask is ANDed
                // in. For 0x41 and 0x40 the XOR is 0x01, which turns a mask of 0xFF into 0xFE.
                mask = static_cast<std::uint8_t>(mask & ~(i.data[p] ^ j.data[p]));
                // Earlier writes may keep bits that a later pair rules out. The last pair
                // overwrites them with the finished mask applied, and under that mask all samples
                // of the run agree, so it doesn't matter which sample comes last.
                state[p] = static_cast<std::uint8_t>(i.data[p] & mask);
            }
    return state;
}

TEST(SignatureAnalysis, EdgeCases)
{
    Sample zero{};
    Sample text{};
    // The letters run from 'A' to 'Z' and start over, so no byte is zero. The zero-filled sample
    // below therefore differs from this one at every place.
    for (std::size_t p = 0; p < text.size(); ++p) text[p] = static_cast<std::uint8_t>('A' + p % 26);
    Sample lowBit = text;
    lowBit[0] ^= 0x01;

    {
        SCOPED_TRACE("identical samples");
        SignatureAnalysis analysis;
        const std::vector samples{sampleOf(text), sampleOf(text)};
        analysis.Run(samples);
        EXPECT_TRUE(std::ranges::all_of(analysis.Mask(), [](auto m) { return m == 0xFF; }));
        EXPECT_TRUE(std::ranges::equal(analysis.Pattern(), text));
        EXPECT_FALSE(analysis.HasPartialMaskBytes());
    }
    {
        SCOPED_TRACE("byte 0 differs in its lowest bit");
        SignatureAnalysis analysis;
        const std::vector samples{sampleOf(text), sampleOf(lowBit)};
        analysis.Run(samples);
        // text[0] is 'A', 0x41, and its partner is 0x40. Only bit 0 differs, so the mask becomes
        // 0xFE and the pattern 0x41 & 0xFE = 0x40.
        EXPECT_EQ(analysis.Mask()[0], 0xFE);
        EXPECT_TRUE(std::ranges::all_of(analysis.Mask().subspan(1), [](auto m) { return m == 0xFF; }));
        EXPECT_EQ(analysis.Pattern()[0], text[0] & 0xFE);
        // A mask byte is partial when it is neither 0x00 nor 0xFF; the single 0xFE at place 0 is
        // enough.
        EXPECT_TRUE(analysis.HasPartialMaskBytes());
    }
    {
        SCOPED_TRACE("no samples leave the start state");
        SignatureAnalysis analysis;
        analysis.Run({});
        EXPECT_EQ(analysis.Bytes(), SignatureAnalysis().Bytes());
        EXPECT_TRUE(std::ranges::all_of(analysis.Pattern(), [](auto b) { return b == 0; }));
    }
    {
        SCOPED_TRACE("a zero-filled sample beside a full one");
        SignatureAnalysis analysis;
        const std::vector samples{sampleOf(text), sampleOf(zero)};
        analysis.Run(samples);
        // Against zero, each set bit of the text is a difference: 0x41 leaves the mask 0xBE. The
        // operator ~ works on an int, so the AND with 0xFF cuts the expected value back to one
        // byte.
        for (std::size_t p = 0; p < kSignatureSampleSize; ++p) ASSERT_EQ(analysis.Mask()[p], 0xFF & ~text[p]) << p;
        EXPECT_TRUE(std::ranges::all_of(analysis.Pattern(), [](auto b) { return b == 0; }));
    }
}

// One pass against the first sample gives what comparing every pair gives,
// also when a second run starts from the first one's result.
TEST(SignatureAnalysis, SamePassResultAsEveryPairAndRunsOnlyClearMore)
{
    // The fixed seed repeats the same samples on every run, so a failing round can be reproduced.
    std::mt19937 random(69);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const Sample common = randomSample(random);
        std::vector<SignatureSample> samples;
        // The count goes from 1 to 5 and round again, so the lone sample, which has no partner to
        // differ from, is covered too.
        const int count = 1 + round % 5;
        for (int i = 0; i < count; ++i) {
            Sample s = common;
            // Each sample differs from the common bytes in a few random bits.
            for (int k = 0; k < 40; ++k) s[random() % s.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            samples.push_back(sampleOf(s));
        }
        SignatureAnalysis analysis;
        analysis.Run(samples);
        const SignatureFragmentBytes first = analysis.Bytes();
        EXPECT_EQ(first, pairwise(SignatureAnalysis().Bytes(), samples));

        // The unrelated random sample forces many more bits out of the mask, while the known one
        // ties the second run to the first. The reference starts from the first result as well,
        // because the analysis keeps its state between runs.
        std::vector<SignatureSample> more{sampleOf(randomSample(random)), samples.front()};
        analysis.Run(more);
        EXPECT_EQ(analysis.Bytes(), pairwise(first, more));
        // A bit set now but clear in the first mask makes this AND non-zero. Bytes ruled out by
        // one run must stay ruled out in the next.
        for (std::size_t p = 0; p < kSignatureSampleSize; ++p)
            ASSERT_EQ(analysis.Mask()[p] & ~first[kSignatureSampleSize + p], 0) << "a cleared bit came back at " << p;
    }
}

TEST(SignatureAnalysis, LogsItsLinesAndStepsOncePerSampleAndAtTheEnd)
{
    std::vector<std::string> log;
    int steps = 0;
    const std::vector samples{sampleOf({}, "/a/one.fwx"), sampleOf({}, "/a/two.fwx"), sampleOf({}, "/b/3.fwx")};
    SignatureAnalysis analysis;
    analysis.Run(samples, {.step = [&] { ++steps; }, .log = [&](const std::string& t) { log.push_back(t); }});
    // Three samples give three steps and the end of the run gives one more, so a progress range
    // has to be the sample count plus one.
    EXPECT_EQ(steps, 4);
    EXPECT_EQ(log, (std::vector<std::string>{"Begin Analyse 3 files.", "\r\nAnalyse: /a/one.fwx",
                                              "\r\nAnalyse: /a/two.fwx", "\r\nAnalyse: /b/3.fwx",
                                              "\r\nEnd Analyse 3 files."}));
}

TEST(SignatureSample, ReadsTheFirstBytesOfRegularFilesOnly)
{
    fwtest::TempDir dir;
    // 700 bytes is more than a sample takes, so the case shows the cut at 512. The values i * 7
    // vary from byte to byte, which would reveal a read from the wrong offset.
    std::string long_(700, '\0');
    for (std::size_t i = 0; i < long_.size(); ++i) long_[i] = static_cast<char>(i * 7);
    fwtest::writeFile(dir / "long", long_);
    fwtest::writeFile(dir / "short", "head");
    fwtest::writeFile(dir / "empty", "");
    fwtest::writeFile(dir / "locked", "secret");
    fs::permissions(dir / "locked", fs::perms::none);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "short", dir / "link");

    struct Case {
        const char* name;
        std::string content;  // the bytes expected before the zeros
    };
    // Whatever can't be read as a regular file looks like an empty one: zero bytes read and zero
    // data, with the path still set. A symbolic link is followed to its target.
    const std::vector<Case> cases = {
        {"long", long_.substr(0, 512)}, {"short", "head"},  {"empty", ""},  {"locked", ""},
        {"fifo", ""},                   {"folder", ""},     {"missing", ""}, {"link", "head"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        // A FIFO without a writer must not hold the reader.
        auto reading = std::async(std::launch::async, [path] {
            // Root reads a file whatever its mode, and then the "locked" case would find "secret"
            // instead of nothing.
            return fwtest::boundByPermissions([&] { return ReadSignatureSample(path); });
        });
        // The read runs on its own thread so that this wait can report a stuck reader. get() alone
        // would wait without a limit.
        ASSERT_EQ(reading.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const SignatureSample sample = reading.get();
        EXPECT_EQ(sample.path, path);
        EXPECT_EQ(sample.bytesRead, c.content.size());
        // The array starts zeroed, so the comparison also covers the rest of the buffer: "head"
        // must be followed by 508 zeros.
        Sample expected{};
        std::copy(c.content.begin(), c.content.end(), expected.begin());
        EXPECT_EQ(sample.data, expected);
    }
}

std::string percentDecoded(std::string_view text)
{
    const QByteArray raw(text.data(), static_cast<qsizetype>(text.size()));
    return QByteArray::fromPercentEncoding(raw).toStdString();
}

std::vector<std::uint8_t> base64Decoded(const std::string& text)
{
    // Qt's default decoding skips characters outside the Base64 alphabet, so the CR LF between the
    // lines needs no removal first.
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(text));
    return {bytes.begin(), bytes.end()};
}

CFileType learnedType(int fragments)
{
    CFileType type;
    type.Init(-115, 1000, 1024, 0, "Fern sample", "Fern sample file", std::nullopt, "fwx", "FWX", "");
    SignatureFragmentBytes bytes{};
    // The factor 31 is odd, so each stretch of 256 places runs through all byte values, and the
    // encoders meet every one of them.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    // The fragments are identical; their number only serves to make the record longer.
    for (int i = 0; i < fragments; ++i) type.AddSignature(SignatureElementKind::MaskedBytes, bytes, 0, 16);
    return type;
}

TEST(SignatureMail, TheLinkCarriesTheRecordInBase64Lines)
{
    const CFileType type = learnedType(1);
    const std::string text = SignatureMailText(type);
    // 76 characters, CR LF, ...; the last line shorter.
    std::size_t lines = 0;
    for (std::size_t at = 0; at < text.size(); ++lines) {
        const std::size_t end = text.find("\r\n", at);
        // Without a further CR LF the length is npos, and substr then takes the rest of the text.
        const std::string_view line = std::string_view(text).substr(at, end == std::string::npos ? end : end - at);
        if (end == std::string::npos) {
            EXPECT_LE(line.size(), 76u);
            break;
        }
        EXPECT_EQ(line.size(), 76u) << "line " << lines;
        at = end + 2;
    }
    // A full line of 76 characters carries 57 bytes, so more than 40 lines means a record of over
    // 2300 bytes. The check keeps the line test above from passing on a text too short to be
    // wrapped.
    EXPECT_GT(lines, 40u);
    EXPECT_EQ(base64Decoded(text), type.Serialize());

    const auto link = MakeSignatureMailLink(type, "signatures@www.fernwright.example");
    ASSERT_TRUE(link.has_value());
    const std::string head = "mailto:signatures@www.fernwright.example?subject=newsign&body=";
    ASSERT_TRUE(link->starts_with(head)) << *link;
    const std::string body = link->substr(head.size());
    // Nothing in the body that a mail program could take for more than text.
    EXPECT_EQ(body.find_first_of("+/=&#?\r\n "), std::string::npos);
    EXPECT_NE(body.find("%0D%0A"), std::string::npos);
    EXPECT_EQ(percentDecoded(body), text);
}

TEST(SignatureMail, ATextOverTheLimitGivesNoLink)
{
    // The loop stops at the largest count whose text still fits. That count and the next one then
    // lie on either side of the limit, whatever the size of a record is.
    int fragments = 1;
    while (SignatureMailText(learnedType(fragments + 1)).size() <= kSignatureMailTextLimit) ++fragments;
    EXPECT_TRUE(MakeSignatureMailLink(learnedType(fragments), "x@y").has_value());
    EXPECT_FALSE(MakeSignatureMailLink(learnedType(fragments + 1), "x@y").has_value());
    EXPECT_GT(fragments, 5);
}

TEST(FileTypeDB, SaveTypeValueWritesOneValueUnderFileTypes)
{
    fwtest::ScopedRegistry registry;
    CFileTypeDB db("Software\\Test\\Types");
    const CFileType type = learnedType(1);
    ASSERT_TRUE(db.SaveTypeValue(type));
    // A second database object has nothing in memory from the first, so the type can only come
    // from the stored value.
    CFileTypeDB again("Software\\Test\\Types");
    again.LoadFileTypes();
    const CFileType* read = again.FindById(1000);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(*read, type);
}

// The desktop's type names for the test, put back as they were after it.
class ScopedFileTypeInfo {
public:
    // Installing hands back the provider that was active before, and the destructor needs it to
    // undo the change.
    explicit ScopedFileTypeInfo(std::shared_ptr<platform::mime::FileTypeInfo> info)
        : previous_(platform::mime::installFileTypeInfo(std::move(info)))
    {
    }
    ~ScopedFileTypeInfo() { platform::mime::installFileTypeInfo(previous_); }
    // A copy would put the old provider back when it ends, while the original still counts on its
    // own.
    ScopedFileTypeInfo(const ScopedFileTypeInfo&) = delete;
    ScopedFileTypeInfo& operator=(const ScopedFileTypeInfo&) = delete;

private:
    std::shared_ptr<platform::mime::FileTypeInfo> previous_;
};

TEST(SignatureDefaults, FromTheFirstSampleTheDesktopAndTheDatabase)
{
    fwtest::ScopedRegistry registry;
    auto info = std::make_shared<platform::mime::FakeFileTypeInfo>();
    info->add("fwx", {.description = "Fern sample", .iconName = ""});
    const ScopedFileTypeInfo desktop(info);
    CFileTypeDB db("Software\\Test\\Types");
    db.LoadFileTypes();
    // The loop below reads Groups().front(), which needs at least one group.
    ASSERT_FALSE(db.Groups().empty());
    // A user type takes the first user id, so the next one is given.
    auto taken = std::make_unique<CFileType>();
    taken->SetTypeId(kFirstUserTypeId);
    db.AddTypeRecord(std::move(taken));

    struct Case {
        std::vector<std::string> paths;
        std::string extensions;
        std::string name;
    };
    const Case cases[] = {
        {{"/samples/one.fwx", "/samples/two.doc"}, "FWX", "Fern sample"},  // the first sample decides
        {{"/samples/one.doc", "/samples/two.fwx"}, "DOC", ""},             // no desktop name: none given
        {{"/samples/archive.tar.FwX"}, "FWX", "Fern sample"},               // the last extension, any case
        {{"/samples/noextension"}, "new", ""},
        // A hidden file's name is no extension, though the desktop may know the name.
        {{"/samples/.fwx"}, "new", "Fern sample"},
        {{"/samples/trailing."}, "new", ""},
        {{}, "new", ""},  // the wizard's Skip
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paths.empty() ? std::string("no samples") : c.paths.front());
        std::vector<SignatureSample> samples;
        for (const std::string& path : c.paths) samples.push_back(sampleOf(Sample{}, path));
        // Each case starts from an untouched type and never adds it to the database, so the
        // expected id stays kFirstUserTypeId + 1 throughout.
        CFileType type;
        FillNewSignatureTypeDefaults(type, db, samples);
        EXPECT_EQ(type.Extensions(), c.extensions);
        EXPECT_EQ(type.ShortName(), c.name);
        EXPECT_EQ(type.FullName(), c.name);
        EXPECT_EQ(type.DefaultSizeKb(), 1024);
        EXPECT_EQ(type.SearchOrder(), 50);
        EXPECT_EQ(type.NamePrefix(), "newprefix");
        EXPECT_EQ(type.GroupId(), db.Groups().front()->GroupId());
        EXPECT_EQ(type.TypeId(), kFirstUserTypeId + 1);
    }
}

}  // namespace
}  // namespace recovery

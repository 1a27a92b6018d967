/*
 * Checks the built-in file types against a second, handwritten table, so that a slip in either one
 * shows up as a difference. listing() parses the text rows into ListedType records, and the
 * BuiltInTypes fixture fills a database whose types are compared with those records row by row.
 * The same records then yield synthetic sectors that each signature must accept, and must reject
 * once a tested byte is changed. Further tests cover chosen rows, the signature notation and real
 * files made by common tools and libjpeg.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <fstream>
#include <set>
#include <sstream>

#include "recovery/engine/filetypes/BuiltInFileTypes.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "tests/support/TestEnvironment.h"

// POSIX leaves it to the program to declare environ. run() passes it on, so the tools see the same
// environment as the test.
extern char** environ;

namespace recovery {
namespace {

namespace fs = std::filesystem;

// The built-in types written out by hand, apart from the code's own table:
// id~group~size~full name~prefix~extensions~signatures, signatures joined by
// " | ", elements by " & ", each element kind@offset:data in hex.
constexpr const char* kListing[] = {
    "47~-144~2048~Portable Document Format (Adobe Acrobat)~adobe~PDF~256@0:255044462D312E", // 1
    "42~-144~2048~WordPerfect Format~document~WPC~4@0:FF575043", // 2
    "46~-144~2048~Microsoft Write~document~WRI~256@1:BE000000AB0000000000000000", // 3
    "45~-144~2048~Microsoft Reader Document (Windows CE)~document~LIT~256@0:49544F4C49544C53", // 4
    "41~-144~2048~Rich Text Format~document~RTF~256@0:7B5C727466", // 5
    "60~-144~20480~DjVu Text Format~document~DJVU;DJV~256@0:41542654464F524D", // 6
    "82~-144~2048~Adobe Encapsulated PostScript~adobe~EPS~256@0:252150532D41646F6265", // 7
    "51~-144~5120~XML File~xml~XML~256@0:3C3F786D6C20 | 256@0:3C3F584D4C20", // 8
    "52~-144~1024~HTML Hypertext Web Document~web_document~HTML;HTM~8192@0:3C48544D4C | 8192@0:3C21444F43545950452048544D4C", // 9
    "44~-144~2048~HTML Help File~help~CHM~8@0:4954534603000000", // 10
    "43~-144~2048~Windows Help File~help~HLP~4@0:3F5F0300", // 11
    "48~-144~2048~Lotus 1-2-3/Symphony Document~document~WKS~256@0:0000020004", // 12
    "50~-144~1024~Business Card (vCard)~vCard~VCF~256@0:424547494E3A5643415244", // 13
    "54~-144~1024~Internet shortcut file~url~URL~256@0:5B496E7465726E657453686F72746375745D", // 14
    "200~-122~51200~Windows Audio~audio~WAV~4@0:52494646 & 256@8:57415645666D74", // 15
    "220~-122~2048~MIDI Audio (.MID, .MIDI, .KAR, .RMI)~audio~MID,MIDI,KAR,RMI~8@0:4D54686400000006", // 16
    "202~-122~10240~OGG Audio~audio~OGG~8@0:4F67675300020000", // 17
    "221~-122~10240~Digital Speech Standard~audio~DSS~4@0:02647373", // 18
    "222~-122~5120~AU Audio~audio~AU,SND~4@0:2E736E64", // 19
    "223~-122~5120~AIF Audio~audio~AIF,AIFF,AIFC~4@0:464F524D & 256@8:414946", // 20
    "224~-122~1024~M3U Play List File~audio~M3U~256@0:234558544D3355", // 21
    "226~-122~3072~Creative Voice File~audio~VOC~256@0:437265617469766520566F6963652046696C65", // 22
    "227~-122~3072~Audio Visual Research File~audio~AVR~4@0:32424954", // 23
    "83~-115~3072~JPEG Image~image~JPG,JPEG,JPE,JFIF,JFI~4@0:FFD8FFE1 | 4@0:FFD8FFE0", // 24
    "525~-115~10240~Bitmap Image~image~BMP~2@0:424D & 4@6:00000000", // 25
    "85~-115~1024~GIF Image~image~GIF~4@0:47494638 & 1@5:61", // 26
    "88~-115~1024~PNG Image~image~PNG~8@0:89504E470D0A1A0A & 8@8:0000000D49484452", // 27
    "89~-115~10240~Photoshop Document~image~PSD~8@0:3842505300010000", // 28
    "91~-115~10240~Windows Metafile~image~WMF,MET~4@0:D7CDC69A & 2@4:0000", // 29
    "92~-115~3072~TrueType Font File~image~TTF~4@0:00010000 & 4@12:4F532F32", // 30
    "93~-115~10240~Paint Shop Pro Image~image~PSP~256@0:5061696E742053686F702050726F20496D6167652046696C65", // 31
    "94~-115~10240~Corel Draw~image~CDR~4@0:52494646 & 256@8:434452", // 32
    "95~-115~5120~Xerox Image Format~image~XIF~256@0:49492A & 4096@0:655874656E646564", // 33
    "90~-115~1024~Icon File~image~ICO~4@0:00000100 & 32@4:0100FF01 & 1@9:00", // 34
    "96~-115~10240~AutoCAD Drawing~image~DWG~4@0:2A387802", // 35
    "97~-115~1024~AutoCAD Drawing~image~DXF~256@4:53454354494F4E", // 36
    "110~-117~5120~Minolta RAW. Raster image from a Minolta digital camera~foto_image~MRW~4@0:004D524D", // 37
    "111~-117~5120~Canon RAW. Photograph from a Canon camera~foto_image~CRW,CR2~256@6:4845415043434452 | 256@6:484541504A50474D | 256@6:4845415054494650 | 256@6:4845415041524348", // 38
    "112~-117~5120~Digital Camera RAW. Photograph from a Kodak digital camera~foto_image~DCR~4@0:52494658 | 4@0:58464952", // 39
    "117~-117~51200~Fuji RAW. Raster image from a Fuji digital camera~foto_image~RAF~256@0:46554A4946494C4D", // 40
    "114~-117~10240~NEF Foto~foto_image~NEF~4@0:4D4D002A | 4@0:49492A00", // 41
    "115~-117~10240~Olympus Raw Format~foto_image~ORF~4@0:49495253", // 42
    "116~-117~10240~Pentax Electronic Format~foto_image~PEF~4@0:4D4D002A | 4@0:49492A00", // 43
    "118~-117~10240~Sony RAW File~foto_image~SRF~4@0:4D4D002A | 4@0:49492A00", // 44
    "87~-115~10240~TIFF Image~image~TIFF,TIF~4@0:4D4D002A | 4@0:49492A00", // 45
    "160~-120~51200~ASF~video~ASF~8@0:3026B2758E66CF11 & 8@8:A6D900AA0062CE6C", // 46
    "150~-120~51200~RealMedia File~video~RM~4@0:2E524D46", // 47
    "170~-120~51200~QuickTime (Rich Media Format)~quicktime~MOV,QT,PKG,M2S,MPGX,MPM,QTIF,QTI~4@4:6D6F6F76 | 4@4:706E6F74 | 4@4:6D646174 | 4@4:77696465 | 4@4:76696465 | 4@4:7472616B | 4@4:736B6970 | 4@4:4D504547 | 4@4:7374726D | 4@4:66726565", // 48
    "524~-120~51200~AVI (RIFF Video Format)~video~AVI~4@0:52494646 & 256@8:415649204C495354", // 49
    "181~-120~5120~Mobile Phone Video~mobile_video~3GP~256@4:66747970336770", // 50
    "141~-120~51200~MPEG-4 Video File~video~MP4~4@4:66747970 & 256@16:6D7034", // 51
    "265~-128~5120~SymbianOS Installer File~mobile_content~SIS~4@6:04191000 & 2@10:1000", // 52
    "266~-128~5120~Microsoft PocketPC Word~mobile_content~PSW~256@0:7B5C707769", // 53
    "267~-128~5120~Microsoft PocketPC Buckup~mobile_content~PBF~256@0:504F434B45545043494D414745", // 54
    "300~-48~10240~PkZIP/WinZIP Archive File~archive~ZIP~4@0:504B0304", // 55
    "330~-48~10240~TAR Archive File~archive~TAR~256@257:7573746172", // 56
    "310~-48~10240~RAR Archive File~archive~RAR~4@0:52617221 | 256@4:1A0700", // 57
    "320~-48~10240~ARJ Archive File~archive~ARJ~2@0:60EA", // 58
    "331~-48~10240~GZIP Archive File~archive~GZIP~2@0:1F8B", // 59
    "332~-48~10240~ACE Archive File~archive~ACE~256@7:2A2A4143452A2A", // 60
    "333~-48~10240~LZH Archive File~archive~LZH~256@2:2D6C68 | 256@2:2D6C7A", // 61
    "334~-48~10240~HA Archive File~archive~HA~2@0:4841", // 62
    "335~-48~10240~HYP Archive File~archive~HYP~256@0:1A5000 | 256@0:1A5400", // 63
    "336~-48~10240~MS Cabinet File~archive~CAB~8@0:4D53434600000000", // 64
    "337~-48~10240~ZOO Archive File~archive~ZOO~4@0:5A4F4F20", // 65
    "338~-48~10240~JAR Archive File~archive~JAR~8@0:504B030414000800 | 256@0:4A4152435300", // 66
    "339~-48~10240~Z Archive File~archive~Z~256@0:1F9000", // 67
    "344~-48~10240~GZ Archive File~archive~GZ~256@0:1F0800", // 68
    "345~-48~10240~7Z Archive File~archive~7Z~2@0:377A & 4@2:BCAF271C", // 69
    "340~-48~10240~AIN Archive File~archive~AIN~4@0:21120000", // 70
    "341~-48~10240~BZIP Archive File~archive~BZIP,BZI~256@0:425A6839314159265359", // 71
    "342~-48~10240~RK Archive File~archive~RK~4@0:524B4137", // 72
    "343~-48~10240~UC2 Archive File~archive~UC2~4@0:5543321A", // 73
    "400~-80~10240~DOS Executable File~executable~EXE~2@0:4D5A", // 74
    "411~-80~10240~LIBCOFF Executable File~executable~LIB~8@0:213C617263683E0A", // 75
    "412~-80~10240~MSLIB Executable File~executable~LIB~4@0:F00D0000", // 76
    "510~-64~10240~Outlook Express E-mail Folder~outlook_express_data~DBX~4@0:CFAD12FE", // 77
    "511~-64~10240~Microsoft Access Database~access_database~MDB~256@4:5374616E64617264204A657420444200", // 78
    "800~-64~10240~Microsoft Money Data~money_data~MNY~256@4:4D534953414D2E4461746162617365", // 79
    "250~-144~51200~MS Outlook Personal Folders~outlook~PST,OST~4@0:2142444E", // 80
    "251~-144~5120~MS Outlook Address Book~outlook_address_book~OAB~256@1:0000009401003E", // 81
    "53~-144~5120~Ichitaro Document (Japanese)~document~JXW,JAW,JBW,JSW~4@0:444F4300 & 4@4:00000000", // 82
    "252~-144~2048~MS Calendar~Calendar~CAL~8@0:B5A2B0B3B3B0A2B5", // 83
    "512~-64~10240~Microsoft Cardfile~Cardfile~CRD~256@0:4D4743", // 84
    "610~-144~1024000~Win Organizer~WinOrganizer~GSO~256@1:5472656544617461", // 85
    "612~-112~1024000~Best Crypt Disk Image~Disk_Image~JBC~256@3:4C4F434F53", // 86
    "611~-112~1024000~PGP Disk Image~Disk_Image~PGD~256@0:504750644D41494E", // 87
    "1~-16~0~System Logical FAT12 Disk~system~SYSTEM~2@510:55AA & 1@0:EB & 1@2:90 & 256@54:4641543132", // 88
    "4~-16~0~System Logical FAT16 Disk~system~SYSTEM~2@510:55AA & 1@0:EB & 1@2:90 & 256@54:4641543136", // 89
    "11~-16~0~System Logical FAT32 Disk~system~SYSTEM~2@510:55AA & 1@0:EB & 1@2:90 & 256@82:4641543332", // 90
    "7~-16~0~System Logical NTFS Disk~system~SYSTEM~2@510:55AA & 1@0:EB & 1@2:90 & 256@3:4E54465320202020", // 91
    "24~-16~1024~NTFS File Entry ~system~SYSTEM~4@0:46494C45", // 92
    "500~-144~20480~Microsoft Storage File (DOC,XLS,PPT and etc.)~document~DOC~4@0:D0CF11E0", // 93
    "502~-144~5120~Microsoft Word Document~document~DOC~", // 94
    "501~-144~5120~Microsoft Excel Document~document~XLS~", // 95
    "503~-144~5120~Microsoft PowerPoint Presentation~document~PTT~", // 96
    "508~-144~10240~Microsoft Publisher Document~document~PUB~", // 97
    "506~-144~10240~Microsoft Project Document~document~MPP~", // 98
    "505~-144~5120~Microsoft Visio Document~document~VSD~", // 99
    "507~-144~5120~Microsoft Works Document~document~WPS~", // 100
    "522~-144~5120~3D Studio Max Model~discreet~MAX~", // 101
    "81~-144~5120~3D Studio Max Model~discreet~3DS~", // 102
    "523~-144~3072~Macromedia Flash~flash_document~FLA~", // 103
    "520~-144~5120~Ichitaro Document (Storage File) (Japanese)~document~JTD,JTD,JFW,JTT~", // 104
};

// One byte test of a signature. For kind 32 the data holds a lower and an upper bound of two bytes
// each. Kinds 4096 and 8192 are looked for from the offset onwards, and the other kinds are
// expected at exactly the offset.
struct ListedElement {
    std::int32_t kind;
    std::int32_t offset;
    std::vector<std::uint8_t> data;
};

// One row of the listing. The outer list of signatures holds alternatives, of which one is enough,
// while the elements in an inner list must all match. The list is empty for a row that gives no
// signature.
struct ListedType {
    std::int32_t id;
    std::int32_t group;
    // A 0 here means that the row sets no size of its own, and the type then keeps the default of
    // 1024.
    std::int32_t sizeKb;
    std::string fullName, prefix, extensions;
    std::vector<std::vector<ListedElement>> signatures;
};

// Empty parts are kept, so "a~b~" gives "a", "b" and "". The rows that end in "~" rely on this for
// their seventh field. An empty text gives one empty part. The separator must not be empty,
// because the search would then stay at the same place for ever.
std::vector<std::string> split(const std::string& text, const std::string& separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        // For the last part at is npos, and the huge count that results is cut by substr to the
        // rest of the text.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + separator.size();
    }
}

std::vector<ListedType> listing()
{
    std::vector<ListedType> out;
    for (const char* line : kListing) {
        const auto f = split(line, "~");
        ListedType t{std::stoi(f[0]), std::stoi(f[1]), std::stoi(f[2]), f[3], f[4], f[5], {}};
        // Rows 94 to 104 end after the last "~". Without this check split would return one empty
        // part for them, and std::stoi would throw on it.
        if (!f[6].empty()) {
            for (const auto& sig : split(f[6], " | ")) {
                // The reference stays good through the inner loop, because only the element list
                // grows there and not the list of signatures that holds it.
                auto& elements = t.signatures.emplace_back();
                for (const auto& el : split(sig, " & ")) {
                    // In "4@6:00000000" the at sign is at 1 and the colon at 3, so the kind is
                    // "4", the offset is the one character between them, "6", and the hex digits
                    // start at 4.
                    const auto at = el.find('@'), colon = el.find(':');
                    ListedElement e{std::stoi(el.substr(0, at)), std::stoi(el.substr(at + 1, colon - at - 1)), {}};
                    // Takes two hex digits for each byte, so "424D" becomes 0x42 and 0x4D. A
                    // single digit left over at the end would be dropped, so the listing must hold
                    // whole pairs.
                    for (std::size_t i = colon + 1; i + 1 < el.size(); i += 2)
                        e.data.push_back(static_cast<std::uint8_t>(std::stoi(el.substr(i, 2), nullptr, 16)));
                    elements.push_back(std::move(e));
                }
            }
        }
        out.push_back(std::move(t));
    }
    return out;
}

// Gives each test a newly filled database. The tests index types_ by listing row, so the order in
// which the database returns its types is part of what they check.
class BuiltInTypes : public ::testing::Test {
protected:
    void SetUp() override
    {
        db_.CreateDefaultGroups();
        db_.CreateDefaultFileTypes();
        types_ = db_.Types();
    }
    // Declared before the database so that the registry scope is in place first and ends last.
    fwtest::ScopedRegistry registry_;
    CFileTypeDB db_;
    // Plain pointers to types that db_ hands out, to be used only while db_ lives and keeps them.
    std::vector<CFileType*> types_;
};

TEST_F(BuiltInTypes, EveryRowEqualsTheListing)
{
    const auto listed = listing();
    // The fixed number guards the listing itself. If a row were lost from both tables, comparing
    // just their lengths would not show it.
    ASSERT_EQ(listed.size(), 104u);
    // Fatal, because the loop below uses the same index for both lists.
    ASSERT_EQ(types_.size(), listed.size());
    for (std::size_t row = 0; row < listed.size(); ++row) {
        // Counting from 1 makes a failure message agree with the number noted at the end of each
        // listing row.
        SCOPED_TRACE("row " + std::to_string(row + 1));
        const CFileType& type = *types_[row];
        const ListedType& want = listed[row];
        EXPECT_EQ(type.TypeId(), want.id);
        EXPECT_EQ(type.GroupId(), want.group);
        // A row's size is its default size; the system rows give 0, which keeps the default.
        EXPECT_EQ(type.DefaultSizeKb(), want.sizeKb == 0 ? 1024 : want.sizeKb);
        EXPECT_EQ(type.ShortName(), "");
        EXPECT_EQ(type.FullName(), want.fullName);
        EXPECT_EQ(type.NamePrefix(), want.prefix);
        EXPECT_EQ(type.Extensions(), want.extensions);
        EXPECT_TRUE(type.KeepFinds());
        EXPECT_TRUE(type.Listed());
        // The counts are checked fatally before the signatures are indexed, and the same is done
        // for the elements further in.
        ASSERT_EQ(type.Signatures().size(), want.signatures.size());
        for (std::size_t s = 0; s < want.signatures.size(); ++s) {
            const auto& elements = type.Signatures()[s].Elements();
            ASSERT_EQ(elements.size(), want.signatures[s].size());
            for (std::size_t e = 0; e < elements.size(); ++e) {
                const auto& got = elements[e];
                const auto& exp = want.signatures[s][e];
                EXPECT_EQ(got.Kind(), exp.kind);
                EXPECT_EQ(got.Offset(), exp.offset);
                EXPECT_EQ(got.RepeatCount(), 0);
                // The length covers all the data bytes, so a range element counts both its bounds:
                // 0100FF01 has length 4.
                EXPECT_EQ(got.Length(), exp.data.size());
                // The copy into a vector compares the contents by value and lets a failure print
                // the bytes.
                EXPECT_EQ(std::vector<std::uint8_t>(got.Data().begin(), got.Data().end()), exp.data);
            }
        }
    }
}

TEST_F(BuiltInTypes, IdsAreUniqueAndTheGroupsComplete)
{
    std::set<std::int32_t> ids;
    // insert returns false in second when the id is already in the set, so the message names the
    // id that occurs twice.
    for (const auto* t : types_) EXPECT_TRUE(ids.insert(t->TypeId()).second) << t->TypeId();

    const auto groups = db_.Groups();
    // Compared by position, so the order of the groups is fixed along with their ids and names.
    const std::vector<std::pair<std::int32_t, std::string>> expected = {
        {-144, "Documents"}, {-48, "Archives"},   {-64, "Databases"}, {-115, "Images"},
        {-117, "Photos"},    {-120, "Video"},     {-122, "Audio"},    {-112, "Storages and Drive images"},
        {-128, "Mobile"},    {-80, "Executable"}, {-133, "E-mail"}};
    ASSERT_EQ(groups.size(), expected.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i]->GroupId(), expected[i].first);
        EXPECT_EQ(groups[i]->ShortName(), expected[i].second);
        EXPECT_EQ(groups[i]->TypeId(), 0);
        // This holds for the E-mail group (-133) too, although no row of the listing belongs to
        // it.
        EXPECT_TRUE(groups[i]->HasChildren());
        // Photos is the one group with a parent. groups[3] is Images, the fourth entry of the
        // expected list, so moving a group there means changing this index as well.
        EXPECT_EQ(groups[i]->ParentGroup(), groups[i]->GroupId() == -117 ? groups[3] : nullptr);
    }
    // The system types belong to no group record.
    EXPECT_EQ(db_.FindGroup(kSystemTypesGroupId), nullptr);
}

// Tells which kinds are searched for within a window. Kind 256 is not among them: much of its data
// is readable text, but it is expected at its exact offset.
bool isText(const ListedElement& e)
{
    return e.kind == 4096 || e.kind == 8192;
}

// Where an element's bytes go: texts are searched for, so they are put
// further into their window, clear of the other elements.
std::size_t placeOf(const ListedElement& e)
{
    // In the Xerox row both elements start at offset 0. The fixed one stays at 0, and the searched
    // one moves to byte 100, so neither overwrites the other.
    return static_cast<std::size_t>(e.offset) + (isText(e) ? 100 : 0);
}

// A sector holding just what one signature tests.
std::vector<std::uint8_t> sectorFor(const std::vector<ListedElement>& elements)
{
    // One sector of 512 bytes is enough for each row. The furthest element is the two-byte mark at
    // 510, which ends exactly at the last byte.
    std::vector<std::uint8_t> sector(512, 0);
    for (const auto& e : elements) {
        // A range element gets its lower bound.
        const std::size_t count = e.kind == 32 ? 2 : e.data.size();
        std::copy_n(e.data.begin(), count, sector.begin() + static_cast<std::ptrdiff_t>(placeOf(e)));
    }
    return sector;
}

TEST_F(BuiltInTypes, EachSignatureMatchesItsSectorAndNotOneWithATestedByteChanged)
{
    const auto listed = listing();
    for (std::size_t row = 0; row < listed.size(); ++row) {
        for (std::size_t s = 0; s < listed[row].signatures.size(); ++s) {
            SCOPED_TRACE("row " + std::to_string(row + 1) + " signature " + std::to_string(s + 1));
            const auto& elements = listed[row].signatures[s];
            auto sector = sectorFor(elements);
            // Shows first that the untouched sector matches. Without that, the rejections below
            // would prove nothing.
            EXPECT_TRUE(types_[row]->Match(sector));
            // Each element is damaged in turn while the others stay right, so an element that the
            // matcher ignored would be noticed.
            for (const auto& e : elements) {
                // Works on a new copy each time, so one change does not carry over to the next
                // element. For a searched text, spoiling its first byte is enough, because the
                // zeros around it hold no second copy.
                auto changed = sector;
                // A range's lower bound stepped below it; any other byte inverted.
                if (e.kind == 32) changed[placeOf(e)] = 0;
                else changed[placeOf(e)] ^= 0xFF;
                EXPECT_FALSE(types_[row]->Match(changed)) << "element at " << e.offset;
            }
        }
    }
    // An empty sector is common on a disk, so no type may claim it. The rows without signatures
    // are asked as well.
    const std::vector<std::uint8_t> zeroed(512, 0);
    for (const auto* t : types_) EXPECT_FALSE(t->Match(zeroed)) << t->TypeId();
}

TEST_F(BuiltInTypes, RowsOfNoteBehaveAsIntended)
{
    // Sets the given bytes at the start of a zeroed sector, so a case lists only the bytes that
    // matter. The id must exist, because the result of FindById is used without a check.
    auto match = [&](std::int32_t id, const std::vector<std::uint8_t>& bytes) {
        std::vector<std::uint8_t> sector(512, 0);
        std::copy(bytes.begin(), bytes.end(), sector.begin());
        return db_.FindById(id)->Match(sector);
    };
    // A plain TIFF is no Xerox image; one with "eXtended" somewhere in the header is.
    EXPECT_FALSE(match(95, {'I', 'I', '*', 0, 8, 0, 0, 0}));
    std::vector<std::uint8_t> xif = {'I', 'I', '*', 0, 8, 0, 0, 0};
    // The header grows to 300 bytes, and the eight letters go to 290 through 297. This lies far
    // from the start, so the match shows that the text is searched for and not compared at one
    // place.
    xif.resize(300);
    std::ranges::copy(std::string("eXtended"), xif.begin() + 290);
    EXPECT_TRUE(match(95, xif));
    // Icons hold 1 to 511 images.
    EXPECT_TRUE(match(90, {0, 0, 1, 0, 1, 0, 16, 16, 0, 0}));
    // FF 01 with the low byte first is 511, the upper bound, which still counts as inside. The two
    // cases after it give 0 and 512, one step outside at either end.
    EXPECT_TRUE(match(90, {0, 0, 1, 0, 0xFF, 0x01, 16, 16, 0, 0}));
    EXPECT_FALSE(match(90, {0, 0, 1, 0, 0, 0, 16, 16, 0, 0}));
    EXPECT_FALSE(match(90, {0, 0, 1, 0, 0, 2, 16, 16, 0, 0}));
    // RAR by either signature alone; 7-Zip needs both elements.
    EXPECT_TRUE(match(310, {'R', 'a', 'r', '!'}));
    // The second signature starts at byte 4 and does not need the "Rar!" before it, so the first
    // four bytes can stay zero.
    EXPECT_TRUE(match(310, {0, 0, 0, 0, 0x1A, 0x07, 0x00}));
    EXPECT_FALSE(match(345, {0x37, 0x7A, 0, 0, 0, 0}));
    EXPECT_TRUE(match(345, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}));
    // Texts compared without case.
    std::vector<std::uint8_t> html(512, ' ');
    // The tag starts at byte 3 after blanks and is in small letters, while the signature has
    // capitals at offset 0. The match therefore needs both the search and the comparison without
    // case.
    std::ranges::copy(std::string("<!doctype html>"), html.begin() + 3);
    EXPECT_TRUE(db_.FindById(52)->Match(html));
}

TEST(BuiltInNotation, MalformedTextIsRefused)
{
    // Each text breaks one rule: an unknown kind letter, two bytes where D wants four, no data, an
    // unclosed quote, nothing after "and", an unknown joining word, an offset that is no number,
    // and a missing equals sign.
    for (const char* text : {"X 0 = 00", "D 0 = 00 01", "E 0 =", "E 0 = \"open", "D 0 = 00 00 00 00 and",
                             "D 0 = 00 00 00 00 xor D 1 = 00 00 00 00", "D zero = 00 00 00 00", "E 0 00"}) {
        // A new type for each text, so that nothing from an earlier attempt can affect the next.
        CFileType type;
        EXPECT_THROW(AddSignaturesFromText(type, text), std::invalid_argument) << text;
    }
    CFileType type;
    // A quoted text and a bare byte after it join into one element of 2 + 1 = 3 bytes. The word
    // "or" begins a second signature, and Ti yields kind 8192, the one that ignores case.
    AddSignaturesFromText(type, R"(E 2 = "-l" 68 or Ti 0 = "x")");
    ASSERT_EQ(type.Signatures().size(), 2u);
    EXPECT_EQ(type.Signatures()[0].Elements()[0].Length(), 3);
    EXPECT_EQ(type.Signatures()[1].Elements()[0].Kind(), 8192);
}

// Runs a tool in a folder, its output discarded; its exit code.
int run(const std::vector<std::string>& args, const fs::path& folder)
{
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which outlive the call. The cast is needed only
    // because posix_spawnp takes char* entries, and it does not write through them.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // The argument list has to end with a null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Changes the folder in the child alone, so the test process keeps its own working folder.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // Only standard output is redirected. Error messages from a tool still reach the test's
    // output, where they help to explain a failure.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // A bare name is searched for along PATH, and one with a slash is used as it stands. The
    // result is the error number itself, not -1 with errno set.
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A tool that could not be started gives -1, which the callers' comparison with 0 turns into a
    // failure.
    if (error != 0) return -1;
    int status = 0;
    // Waits for the tool to end, so its files are complete when the caller goes on, and no
    // finished child process is left behind.
    waitpid(pid, &status, 0);
    // A tool ended by a signal has no exit code, so it is reported as -1 as well.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::uint8_t> firstSector(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // The buffer starts as zeros, so a file shorter than 512 bytes is padded. A file that could
    // not be opened gives an all-zero sector, which no built-in type matches, so the test fails as
    // it should.
    std::vector<std::uint8_t> bytes(512, 0);
    in.read(reinterpret_cast<char*>(bytes.data()), 512);
    return bytes;
}

// Returns void because a fatal ASSERT can only be used in a function without a result. It makes a
// small picture of one colour, as only the first bytes of the file matter to the test.
void writeJpeg(const fs::path& file)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error handler must be set before the compressor is created, since creating it can
    // already report an error.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    jpeg_stdio_dest(&info, out);
    info.image_width = 8;
    info.image_height = 8;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults are derived from the input colour space, so this call has to come after the
    // colour space is set. For RGB input they include the JFIF marker, so the file begins with FF
    // D8 FF E0, the second signature of type 83.
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> line(8 * 3, 200);
    // One line of 8 pixels with 3 samples each is written again for all 8 rows.
    JSAMPROW row = line.data();
    while (info.next_scanline < info.image_height) jpeg_write_scanlines(&info, &row, 1);
    // Finishing writes out what is still buffered, so it has to come before the file is closed.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(out);
}

TEST_F(BuiltInTypes, RealFilesMatchTheirRows)
{
    fwtest::TempDir dir;
    fwtest::writeFile(dir / "a.txt", std::string(4000, 'a') + "some text to pack\n");
    ASSERT_EQ(run({"zip", "-q", "a.zip", "a.txt"}, dir.path()), 0);
    // gzip and bzip2 normally delete their input. With -k the text file stays for the tools after
    // them.
    ASSERT_EQ(run({"gzip", "-k", "a.txt"}, dir.path()), 0);
    // bzip2 uses level 9 unless told otherwise, and that digit is the fourth byte of signature
    // 341. A file packed at another level would not match.
    ASSERT_EQ(run({"bzip2", "-k", "a.txt"}, dir.path()), 0);
    ASSERT_EQ(run({"7z", "a", "-bd", "a.7z", "a.txt"}, dir.path()), 0);
    ASSERT_EQ(run({"tar", "-cf", "a.tar", "a.txt"}, dir.path()), 0);
    // The wave module writes the header: "RIFF" at 0 and "WAVEfmt" at 8, the two elements that
    // type 200 asks for.
    ASSERT_EQ(run({"/usr/bin/python3", "-c",
                   "import wave\nw = wave.open('a.wav', 'wb')\nw.setnchannels(1)\nw.setsampwidth(2)\n"
                   "w.setframerate(8000)\nw.writeframes(bytes(800))\nw.close()"},
                  dir.path()),
              0);
    writeJpeg(dir / "a.jpg");
    // One 16 x 16 image: reserved byte 9 is 0.
    std::string icon = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0};
    // Fills the rest with ones, not zeros, so that the match rests on the 14 header bytes above.
    icon.resize(200, '\x01');
    fwtest::writeFile(dir / "a.ico", icon);

    const std::vector<std::pair<std::string, std::int32_t>> files = {
        {"a.zip", 300}, {"a.txt.gz", 331}, {"a.txt.bz2", 341}, {"a.7z", 345},
        {"a.tar", 330}, {"a.wav", 200},    {"a.jpg", 83},      {"a.ico", 90}};
    for (const auto& [name, id] : files) {
        SCOPED_TRACE(name);
        // Asks only the expected type. Whether another row would accept the same file is not
        // tested here.
        EXPECT_TRUE(db_.FindById(id)->Match(firstSector(dir / name)));
    }
}

}  // namespace
}  // namespace recovery

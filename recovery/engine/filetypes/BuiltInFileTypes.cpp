/*
 * Holds the built-in groups and types as constant tables and turns the signature notation of the
 * type rows into signature records of a CFileType. AddSignaturesFromText has words() cut the text
 * into views, then walks them from left to right: kindOf, numberOf and isData read one element,
 * and the type or its current signature stores it. The joining words steer that walk: "and" stays
 * in the signature being built, "or" lets the next element open a new one. Text outside the
 * notation ends in std::invalid_argument, and the signatures added before the faulty place stay in
 * the type.
 */
#include "recovery/engine/filetypes/BuiltInFileTypes.h"

#include <cctype>
#include <charconv>
#include <stdexcept>
#include <string>
#include <vector>

#include "recovery/engine/filetypes/FileType.h"

namespace recovery {
namespace {

// Type rows refer to a group by its id, the first value here. Photos (-117) is the one group with
// a parent: it hangs below Images (-115), whose row stands before it. The system types use
// kSystemTypesGroupId (-16), which has no row in this table.
constexpr BuiltInGroup kGroups[] = {
    {-144, "Documents", 2048, 0},
    {-48, "Archives", 20480, 0},
    {-64, "Databases", 20480, 0},
    {-115, "Images", 3072, 0},
    {-117, "Photos", 3072, -115},
    {-120, "Video", 51200, 0},
    {-122, "Audio", 20480, 0},
    {-112, "Storages and Drive images", 51200, 0},
    {-128, "Mobile", 5120, 0},
    {-80, "Executable", 2048, 0},
    {-133, "E-mail", 2048, 0},
};

// Ids 267, 510, 511, 512 and 612 replace ids that two rows shared; the
// compound-document rule of the search gives 500, 501 and 506 to the
// storage, Excel and Project types.
constexpr BuiltInType kTypes[] = {
    {47, -144, 2048, "Portable Document Format (Adobe Acrobat)", "adobe", "PDF", R"(E 0 = "%PDF-1.")"},
    {42, -144, 2048, "WordPerfect Format", "document", "WPC", "D 0 = FF 57 50 43"},
    {46, -144, 2048, "Microsoft Write", "document", "WRI", "E 1 = BE 00 00 00 AB 00 00 00 00 00 00 00 00"},
    {45, -144, 2048, "Microsoft Reader Document (Windows CE)", "document", "LIT", R"(E 0 = "ITOLITLS")"},
    {41, -144, 2048, "Rich Text Format", "document", "RTF", R"(E 0 = "{\rtf")"},
    {60, -144, 20480, "DjVu Text Format", "document", "DJVU;DJV", R"(E 0 = "AT&TFORM")"},
    {82, -144, 2048, "Adobe Encapsulated PostScript", "adobe", "EPS", R"(E 0 = "%!PS-Adobe")"},
    {51, -144, 5120, "XML File", "xml", "XML", R"(E 0 = "<?xml " or E 0 = "<?XML ")"},
    {52, -144, 1024, "HTML Hypertext Web Document", "web_document", "HTML;HTM",
     R"(Ti 0 = "<HTML" or Ti 0 = "<!DOCTYPE HTML")"},
    {44, -144, 2048, "HTML Help File", "help", "CHM", "Q 0 = 49 54 53 46 03 00 00 00"},
    {43, -144, 2048, "Windows Help File", "help", "HLP", "D 0 = 3F 5F 03 00"},
    {48, -144, 2048, "Lotus 1-2-3/Symphony Document", "document", "WKS", "E 0 = 00 00 02 00 04"},
    {50, -144, 1024, "Business Card (vCard)", "vCard", "VCF", R"(E 0 = "BEGIN:VCARD")"},
    {54, -144, 1024, "Internet shortcut file", "url", "URL", R"(E 0 = "[InternetShortcut]")"},
    {200, -122, 51200, "Windows Audio", "audio", "WAV", R"(D 0 = 52 49 46 46 and E 8 = "WAVEfmt")"},
    {220, -122, 2048, "MIDI Audio (.MID, .MIDI, .KAR, .RMI)", "audio", "MID,MIDI,KAR,RMI",
     "Q 0 = 4D 54 68 64 00 00 00 06"},
    {202, -122, 10240, "OGG Audio", "audio", "OGG", "Q 0 = 4F 67 67 53 00 02 00 00"},
    {221, -122, 10240, "Digital Speech Standard", "audio", "DSS", "D 0 = 02 64 73 73"},
    {222, -122, 5120, "AU Audio", "audio", "AU,SND", "D 0 = 2E 73 6E 64"},
    {223, -122, 5120, "AIF Audio", "audio", "AIF,AIFF,AIFC", R"(D 0 = 46 4F 52 4D and E 8 = "AIF")"},
    {224, -122, 1024, "M3U Play List File", "audio", "M3U", R"(E 0 = "#EXTM3U")"},
    {226, -122, 3072, "Creative Voice File", "audio", "VOC", R"(E 0 = "Creative Voice File")"},
    {227, -122, 3072, "Audio Visual Research File", "audio", "AVR", "D 0 = 32 42 49 54"},
    {83, -115, 3072, "JPEG Image", "image", "JPG,JPEG,JPE,JFIF,JFI", "D 0 = FF D8 FF E1 or D 0 = FF D8 FF E0"},
    {525, -115, 10240, "Bitmap Image", "image", "BMP", "W 0 = 42 4D and D 6 = 00 00 00 00"},
    {85, -115, 1024, "GIF Image", "image", "GIF", "D 0 = 47 49 46 38 and B 5 = 61"},
    {88, -115, 1024, "PNG Image", "image", "PNG", "Q 0 = 89 50 4E 47 0D 0A 1A 0A and Q 8 = 00 00 00 0D 49 48 44 52"},
    {89, -115, 10240, "Photoshop Document", "image", "PSD", "Q 0 = 38 42 50 53 00 01 00 00"},
    {91, -115, 10240, "Windows Metafile", "image", "WMF,MET", "D 0 = D7 CD C6 9A and W 4 = 00 00"},
    {92, -115, 3072, "TrueType Font File", "image", "TTF", "D 0 = 00 01 00 00 and D 12 = 4F 53 2F 32"},
    {93, -115, 10240, "Paint Shop Pro Image", "image", "PSP", R"(E 0 = "Paint Shop Pro Image File")"},
    {94, -115, 10240, "Corel Draw", "image", "CDR", R"(D 0 = 52 49 46 46 and E 8 = "CDR")"},
    // Where "eXtended" lies in the header is not known: it is searched for.
    {95, -115, 5120, "Xerox Image Format", "image", "XIF", R"(E 0 = "II*" and Tc 0 = "eXtended")"},
    // The image count at 4 lies between 1 and 511.
    {90, -115, 1024, "Icon File", "image", "ICO", "D 0 = 00 00 01 00 and WR 4 = 01 00 FF 01 and B 9 = 00"},
    {96, -115, 10240, "AutoCAD Drawing", "image", "DWG", "D 0 = 2A 38 78 02"},
    {97, -115, 1024, "AutoCAD Drawing", "image", "DXF", R"(E 4 = "SECTION")"},
    {110, -117, 5120, "Minolta RAW. Raster image from a Minolta digital camera", "foto_image", "MRW",
     "D 0 = 00 4D 52 4D"},
    {111, -117, 5120, "Canon RAW. Photograph from a Canon camera", "foto_image", "CRW,CR2",
     R"(E 6 = "HEAPCCDR" or E 6 = "HEAPJPGM" or E 6 = "HEAPTIFP" or E 6 = "HEAPARCH")"},
    {112, -117, 5120, "Digital Camera RAW. Photograph from a Kodak digital camera", "foto_image", "DCR",
     "D 0 = 52 49 46 58 or D 0 = 58 46 49 52"},
    {117, -117, 51200, "Fuji RAW. Raster image from a Fuji digital camera", "foto_image", "RAF",
     R"(E 0 = "FUJIFILM")"},
    {114, -117, 10240, "NEF Foto", "foto_image", "NEF", "D 0 = 4D 4D 00 2A or D 0 = 49 49 2A 00"},
    {115, -117, 10240, "Olympus Raw Format", "foto_image", "ORF", "D 0 = 49 49 52 53"},
    {116, -117, 10240, "Pentax Electronic Format", "foto_image", "PEF", "D 0 = 4D 4D 00 2A or D 0 = 49 49 2A 00"},
    {118, -117, 10240, "Sony RAW File", "foto_image", "SRF", "D 0 = 4D 4D 00 2A or D 0 = 49 49 2A 00"},
    {87, -115, 10240, "TIFF Image", "image", "TIFF,TIF", "D 0 = 4D 4D 00 2A or D 0 = 49 49 2A 00"},
    {160, -120, 51200, "ASF", "video", "ASF", "Q 0 = 30 26 B2 75 8E 66 CF 11 and Q 8 = A6 D9 00 AA 00 62 CE 6C"},
    {150, -120, 51200, "RealMedia File", "video", "RM", "D 0 = 2E 52 4D 46"},
    {170, -120, 51200, "QuickTime (Rich Media Format)", "quicktime", "MOV,QT,PKG,M2S,MPGX,MPM,QTIF,QTI",
     "D 4 = 6D 6F 6F 76 or D 4 = 70 6E 6F 74 or D 4 = 6D 64 61 74 or D 4 = 77 69 64 65 or D 4 = 76 69 64 65 or "
     "D 4 = 74 72 61 6B or D 4 = 73 6B 69 70 or D 4 = 4D 50 45 47 or D 4 = 73 74 72 6D or D 4 = 66 72 65 65"},
    {524, -120, 51200, "AVI (RIFF Video Format)", "video", "AVI", R"(D 0 = 52 49 46 46 and E 8 = "AVI LIST")"},
    {181, -120, 5120, "Mobile Phone Video", "mobile_video", "3GP", R"(E 4 = "ftyp3gp")"},
    {141, -120, 51200, "MPEG-4 Video File", "video", "MP4", R"(D 4 = 66 74 79 70 and E 16 = "mp4")"},
    {265, -128, 5120, "SymbianOS Installer File", "mobile_content", "SIS", "D 6 = 04 19 10 00 and W 10 = 10 00"},
    {266, -128, 5120, "Microsoft PocketPC Word", "mobile_content", "PSW", R"(E 0 = "{\pwi")"},
    {267, -128, 5120, "Microsoft PocketPC Buckup", "mobile_content", "PBF", R"(E 0 = "POCKETPCIMAGE")"},
    {300, -48, 10240, "PkZIP/WinZIP Archive File", "archive", "ZIP", "D 0 = 50 4B 03 04"},
    {330, -48, 10240, "TAR Archive File", "archive", "TAR", R"(E 257 = "ustar")"},
    {310, -48, 10240, "RAR Archive File", "archive", "RAR", "D 0 = 52 61 72 21 or E 4 = 1A 07 00"},
    {320, -48, 10240, "ARJ Archive File", "archive", "ARJ", "W 0 = 60 EA"},
    {331, -48, 10240, "GZIP Archive File", "archive", "GZIP", "W 0 = 1F 8B"},
    {332, -48, 10240, "ACE Archive File", "archive", "ACE", R"(E 7 = "**ACE**")"},
    {333, -48, 10240, "LZH Archive File", "archive", "LZH", R"(E 2 = "-lh" or E 2 = "-lz")"},
    {334, -48, 10240, "HA Archive File", "archive", "HA", "W 0 = 48 41"},
    {335, -48, 10240, "HYP Archive File", "archive", "HYP", "E 0 = 1A 50 00 or E 0 = 1A 54 00"},
    {336, -48, 10240, "MS Cabinet File", "archive", "CAB", "Q 0 = 4D 53 43 46 00 00 00 00"},
    {337, -48, 10240, "ZOO Archive File", "archive", "ZOO", "D 0 = 5A 4F 4F 20"},
    {338, -48, 10240, "JAR Archive File", "archive", "JAR", R"(Q 0 = 50 4B 03 04 14 00 08 00 or E 0 = "JARCS" 00)"},
    {339, -48, 10240, "Z Archive File", "archive", "Z", "E 0 = 1F 90 00"},
    {344, -48, 10240, "GZ Archive File", "archive", "GZ", "E 0 = 1F 08 00"},
    {345, -48, 10240, "7Z Archive File", "archive", "7Z", "W 0 = 37 7A and D 2 = BC AF 27 1C"},
    {340, -48, 10240, "AIN Archive File", "archive", "AIN", "D 0 = 21 12 00 00"},
    {341, -48, 10240, "BZIP Archive File", "archive", "BZIP,BZI", R"(E 0 = "BZh91AY&SY")"},
    {342, -48, 10240, "RK Archive File", "archive", "RK", "D 0 = 52 4B 41 37"},
    {343, -48, 10240, "UC2 Archive File", "archive", "UC2", "D 0 = 55 43 32 1A"},
    {400, -80, 10240, "DOS Executable File", "executable", "EXE", "W 0 = 4D 5A"},
    {411, -80, 10240, "LIBCOFF Executable File", "executable", "LIB", "Q 0 = 21 3C 61 72 63 68 3E 0A"},
    {412, -80, 10240, "MSLIB Executable File", "executable", "LIB", "D 0 = F0 0D 00 00"},
    {510, -64, 10240, "Outlook Express E-mail Folder", "outlook_express_data", "DBX", "D 0 = CF AD 12 FE"},
    {511, -64, 10240, "Microsoft Access Database", "access_database", "MDB", R"(E 4 = "Standard Jet DB" 00)"},
    {800, -64, 10240, "Microsoft Money Data", "money_data", "MNY", R"(E 4 = "MSISAM.Database")"},
    {250, -144, 51200, "MS Outlook Personal Folders", "outlook", "PST,OST", "D 0 = 21 42 44 4E"},
    {251, -144, 5120, "MS Outlook Address Book", "outlook_address_book", "OAB", "E 1 = 00 00 00 94 01 00 3E"},
    {53, -144, 5120, "Ichitaro Document (Japanese)", "document", "JXW,JAW,JBW,JSW",
     "D 0 = 44 4F 43 00 and D 4 = 00 00 00 00"},
    {252, -144, 2048, "MS Calendar", "Calendar", "CAL", "Q 0 = B5 A2 B0 B3 B3 B0 A2 B5"},
    {512, -64, 10240, "Microsoft Cardfile", "Cardfile", "CRD", R"(E 0 = "MGC")"},
    {610, -144, 1024000, "Win Organizer", "WinOrganizer", "GSO", R"(E 1 = "TreeData")"},
    {612, -112, 1024000, "Best Crypt Disk Image", "Disk_Image", "JBC", R"(E 3 = "LOCOS")"},
    {611, -112, 1024000, "PGP Disk Image", "Disk_Image", "PGD", R"(E 0 = "PGPdMAIN")"},
    {1, kSystemTypesGroupId, 0, "System Logical FAT12 Disk", "system", "SYSTEM",
     R"(W 510 = 55 AA and B 0 = EB and B 2 = 90 and E 54 = "FAT12")"},
    {4, kSystemTypesGroupId, 0, "System Logical FAT16 Disk", "system", "SYSTEM",
     R"(W 510 = 55 AA and B 0 = EB and B 2 = 90 and E 54 = "FAT16")"},
    {11, kSystemTypesGroupId, 0, "System Logical FAT32 Disk", "system", "SYSTEM",
     R"(W 510 = 55 AA and B 0 = EB and B 2 = 90 and E 82 = "FAT32")"},
    {7, kSystemTypesGroupId, 0, "System Logical NTFS Disk", "system", "SYSTEM",
     R"(W 510 = 55 AA and B 0 = EB and B 2 = 90 and E 3 = "NTFS    ")"},
    {24, kSystemTypesGroupId, 1024, "NTFS File Entry ", "system", "SYSTEM", "D 0 = 46 49 4C 45"},
    {500, -144, 20480, "Microsoft Storage File (DOC,XLS,PPT and etc.)", "document", "DOC", "D 0 = D0 CF 11 E0"},
    {502, -144, 5120, "Microsoft Word Document", "document", "DOC", ""},
    {501, -144, 5120, "Microsoft Excel Document", "document", "XLS", ""},
    {503, -144, 5120, "Microsoft PowerPoint Presentation", "document", "PTT", ""},
    {508, -144, 10240, "Microsoft Publisher Document", "document", "PUB", ""},
    {506, -144, 10240, "Microsoft Project Document", "document", "MPP", ""},
    {505, -144, 5120, "Microsoft Visio Document", "document", "VSD", ""},
    {507, -144, 5120, "Microsoft Works Document", "document", "WPS", ""},
    {522, -144, 5120, "3D Studio Max Model", "discreet", "MAX", ""},
    {81, -144, 5120, "3D Studio Max Model", "discreet", "3DS", ""},
    {523, -144, 3072, "Macromedia Flash", "flash_document", "FLA", ""},
    {520, -144, 5120, "Ichitaro Document (Storage File) (Japanese)", "document", "JTD,JTD,JFW,JTT", ""},
};

// The two counts pin the tables: a row added or dropped by accident stops the build, and a wanted
// change has to alter the number as well.
static_assert(std::size(kGroups) == 11);
static_assert(std::size(kTypes) == 104);

// Splits the notation into words; a quoted text is one word, quotes kept.
std::vector<std::string_view> words(std::string_view text)
{
    // The words are views into `text`, not copies, so the caller has to keep the text alive as
    // long as it uses them.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of blanks, also at either end, give no empty words, and an empty text gives an
        // empty list. The blank is the one separator: a tab would become part of a word.
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t end;
        // A quote counts as such at the start of a word. Blanks inside the quotes belong to the
        // text, so "NTFS    " with its four trailing blanks stays one word of eight characters
        // plus quotes. There is no escape: the next quote closes the text.
        if (text[i] == '"') {
            end = text.find('"', i + 1);
            // Without this check the step past the closing quote would wrap npos to 0, and the
            // scan would start over from the beginning without end.
            if (end == std::string_view::npos) throw std::invalid_argument("unterminated text in signature");
            // Moves past the closing quote so that it stays in the word; isData knows a text by
            // its opening quote, and AddSignaturesFromText strips both.
            ++end;
        } else {
            end = text.find(' ', i);
            // The last word has no blank after it and runs to the end of the text.
            if (end == std::string_view::npos) end = text.size();
        }
        out.push_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

// Names are compared exactly, case included, so "ti" or "b" is refused. "Ti" and "Tc" differ in
// their second letter alone.
SignatureElementKind kindOf(std::string_view word)
{
    using K = SignatureElementKind;
    if (word == "B") return K::ByteValue;
    if (word == "W") return K::WordValue;
    if (word == "D") return K::DwordValue;
    if (word == "Q") return K::QwordValue;
    if (word == "WR") return K::WordRange;
    if (word == "E") return K::ExactBytes;
    if (word == "Ti") return K::TextNoCase;
    if (word == "Tc") return K::TextCase;
    throw std::invalid_argument("unknown element kind in signature: " + std::string(word));
}

// Reads the whole word as one number. std::from_chars skips no blanks and takes neither a plus
// sign nor a "0x" prefix. In base 16 "FF" gives 255, in base 10 "257" gives 257.
std::int32_t numberOf(std::string_view word, int base)
{
    std::int32_t value = 0;
    // std::from_chars stops at the first character that is no digit and still reports success, so
    // "12x" would pass as 12. Comparing `end` with the end of the word catches this; `error`
    // covers a word without digits and a value beyond 32 bits.
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    if (error != std::errc() || end != word.data() + word.size())
        throw std::invalid_argument("bad number in signature: " + std::string(word));
    return value;
}

// Tells data from the words that may follow it by shape alone. This works because no joining word
// or element kind looks like two hex digits: "and" has three letters, and "or", "WR", "Ti" and
// "Tc" each hold a letter beyond F. A new two-letter kind made of A to F would be swallowed as
// data.
bool isData(std::string_view word)
{
    // The casts matter: std::isxdigit is undefined for a negative char, which a byte above 7F can
    // be.
    return word.starts_with('"') || (word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0])) &&
                                     std::isxdigit(static_cast<unsigned char>(word[1])));
}

// The kinds whose data may have any length and so must store it. For the others (B, W, D, Q, WR)
// the kind itself settles the size and the length is passed as 0.
bool isLengthGiven(SignatureElementKind kind)
{
    using K = SignatureElementKind;
    return kind == K::ExactBytes || kind == K::TextCase || kind == K::TextNoCase;
}

}  // namespace

// Both functions return views of constant tables with static storage, so the spans stay valid for
// the whole run and keep the row order.
std::span<const BuiltInGroup> BuiltInGroups() { return kGroups; }
std::span<const BuiltInType> BuiltInTypes() { return kTypes; }

// For D 0 = 52 49 46 46 and E 8 = "WAVEfmt" the result is one signature with two elements: four
// bytes at offset 0 and seven at offset 8. An empty text adds nothing, which the rows without
// signatures rely on.
void AddSignaturesFromText(CFileType& type, std::string_view signatures)
{
    const auto w = words(signatures);
    // The signature that takes the next element, or null when that element has to open a new one.
    // It points into the type's own list and is taken afresh from each AddSignature, so no pointer
    // from before an append is used after it.
    CSignature* current = nullptr;
    std::size_t i = 0;
    while (i < w.size()) {
        // Null here on the first pass alone, as the first element has no joining word before it;
        // each later one must have one.
        if (current) {
            // Dropping the pointer is all that "or" does: the end of the loop then calls
            // AddSignature on the type instead of AddElement on the signature.
            if (w[i] == "or") current = nullptr;
            else if (w[i] != "and") throw std::invalid_argument("expected \"and\" or \"or\" in signature");
            // Steps past the joining word. A text that ends in one gets its own message here; the
            // next check would merely call the element incomplete.
            if (++i == w.size()) throw std::invalid_argument("signature ends after a joining word");
        }
        // An element needs four words at least: kind, offset, "=" and one word of data. The count
        // is tested first, so w[i + 2] is read only when it exists, and the subtraction cannot
        // wrap since i is below the size here.
        if (w.size() - i < 4 || w[i + 2] != "=") throw std::invalid_argument("incomplete element in signature");
        const SignatureElementKind kind = kindOf(w[i]);
        // Offsets are decimal while data bytes are hex: the 257 in the TAR row is the offset 257,
        // not 0x257.
        const std::int32_t offset = numberOf(w[i + 1], 10);
        i += 3;
        std::vector<std::uint8_t> data;
        // Hex bytes and quoted texts may be mixed and are joined in order: "JARCS" 00 gives the
        // six bytes 4A 41 52 43 53 00. The first word that is not data ends the element.
        while (i < w.size() && isData(w[i])) {
            // words() has made sure of a closing quote, so cutting one character at each end is
            // valid; an empty pair of quotes adds no bytes. A hex word has exactly two digits, so
            // its value fits a byte.
            if (w[i].starts_with('"')) data.insert(data.end(), w[i].begin() + 1, w[i].end() - 1);
            else data.push_back(static_cast<std::uint8_t>(numberOf(w[i], 16)));
            ++i;
        }
        // The check for four words does not look at what the fourth is: "D 0 = and" gets past it
        // and is refused here.
        if (data.empty()) throw std::invalid_argument("element without data in signature");
        const auto length = isLengthGiven(kind) ? static_cast<std::uint16_t>(data.size()) : std::uint16_t{0};
        // Compares the bytes read with what the kind demands, so a D with three bytes is refused.
        // WR takes two words, low bound first: 01 00 FF 01 stands for 1 and 511, each with its low
        // byte first.
        if (CSignatureElement::RequiredDataSize(static_cast<std::int32_t>(kind), length) != data.size())
            throw std::invalid_argument("element data of the wrong size in signature");
        // The bytes go in as written, without swapping, since the notation lists them in the order
        // they have in the data.
        if (current) current->AddElement(kind, data, offset, length, 0);
        else current = &type.AddSignature(kind, data, offset, length, 0);
    }
}

}  // namespace recovery

/*
 * Checks how the lists of external compressor and encryptor definitions load from the registry,
 * change in memory, save and answer lookups by name. Most tests load or fill a list, edit it, save
 * it, and then look at the result through a second list or through TSafeRegistry directly. The
 * Modified flag links these steps, because a save writes only definitions that carry it. Tests
 * that need stored definitions must save once first, since loading the built-ins writes nothing.
 * Definition names double as subkey names, which is where the rules on case, backslashes and
 * collisions come from.
 */
#include <gtest/gtest.h>

#include "backup/model/SettingsCompressors.h"
#include "backup/model/SettingsEncryptors.h"
#include "backup/model/SettingsKeys.h"
#include "tests/support/RegistryFaults.h"
#include "tests/support/TestEnvironment.h"

namespace {

// Every definition subkey with its values in stored order, as "[key]" and
// "name=value" lines.
std::string storedDefinitions(std::string_view section)
{
    TSafeRegistry reg;
    // A missing section gives its own text, so it cannot be confused with a section that exists
    // but has no subkeys, which gives an empty string.
    if (!reg.openKeyReadOnly(section)) return "(no key)\n";
    std::string out;
    // Names are taken in the order the registry returns them and are not sorted here, so a
    // comparison with the golden texts checks the order of subkeys and values as well as their
    // content.
    for (const auto& key : reg.getKeyNames()) {
        TSafeRegistry sub;
        sub.openKeyReadOnly(std::string(section) + "\\" + key);
        out += "[" + key + "]\n";
        // A value that cannot be read as a string would appear as "?" and break the comparison.
        // For the value Name under ACE the line becomes "Name=ACE".
        for (const auto& value : sub.getValueNames()) out += value + "=" + sub.ReadStringDef(value, "?") + "\n";
    }
    return out;
}

// The backslash separates key levels. A definition name that held one would therefore address a
// deeper key, which is why such names are refused further down.
std::string subkey(std::string_view section, std::string_view name)
{
    return std::string(section) + "\\" + std::string(name);
}

bool keyExists(std::string_view path)
{
    TSafeRegistry reg;
    return reg.keyExists(path);
}

// The exact stored form of the 13 built-in compressors, compared as one string. Each block has 12
// values, and the empty ones such as "LevelMin=" belong to it because a save writes them too. The
// raw string begins directly at "[ACE]" and ends with a newline, matching the line format
// storedDefinitions builds, so a changed blank or a swapped line fails the test.
const char* const kGoldenCompressors = R"([ACE]
Name=ACE
Extract=ace32 x {-p%%P} -y -c- -std {%%S} %%A @%%LN
ExtractWithoutPaths=ace32 e -av- {-p%%P} -y -c- -std {%%S} %%A @%%LN
Test=ace32 t -y {-p%%P} -c- -std {%%S} %%A
CommentArchive=ace32 cm -y -std {-t%%W} {%%S} %%A
AddFiles=ace32 a -c2 -y -std {-p%%P} {-t%%W} {%%S} %%A @%%LN
AddFilesAndFolders=ace32 a -y -c2 -r -f -std {-p%%P} {-t%%W} {%%S} %%A @%%LN
AllFilesMask=*.*
ArchiveExtension=ace
LevelMin=
LevelMid=
LevelMax=
[AIN]
Name=AIN
Extract=ain x -y %%A @%%LM
ExtractWithoutPaths=ain e -y %%A @%%LM
Test=ain t -y %%A @%%LM
CommentArchive=
AddFiles=ain a -y %%A @%%LM
AddFilesAndFolders=ain a -r -y %%A @%%LM
AllFilesMask=*.*
ArchiveExtension=ain
LevelMin=
LevelMid=
LevelMax=
[ARJ]
Name=ARJ
Extract=arj32 x -+ {-g%%P} -v -y -p1 -- %%A !%%LM
ExtractWithoutPaths=arj32 e -+ {-g%%P} -v -y -p1 -- %%A !%%LM
Test=arj32 t -+ -y {-g%%P} -v -p1 -- %%A
CommentArchive=arj32 c -+ -y {-w%%W} -z -- %%A
AddFiles=arj32 a -+ -y -a1 {-g%%P} {-w%%W} -p {%%S} -- %%A !%%LM
AddFilesAndFolders=arj32 a -+ -r -y -a1 {-g%%P} {-w%%W} -p {%%S} -- %%A !%%LM
AllFilesMask=
ArchiveExtension=arj
LevelMin=
LevelMid=
LevelMax=
[BZip]
Name=BZip
Extract=tar --force-local -xjf %%A %%FSq32768
ExtractWithoutPaths=tar --force-local --transform=s,.*/,, -xjf %%A %%FSq32768
Test=tar --force-local -tjf %%A
CommentArchive=
AddFiles=tar --force-local -cjf %%A %%FSq32768
AddFilesAndFolders=tar --force-local --no-recursion --verbatim-files-from -cjf %%A -T %%LN
AllFilesMask=*
ArchiveExtension=tar.bz2
LevelMin=
LevelMid=
LevelMax=
[CAB]
Name=CAB
Extract=MsCab -i0 -FAR {-ap%%R} {-p%%P} {%%S} x %%A @%%LMA
ExtractWithoutPaths=MsCab -i0 -FAR {-p%%P} {%%S} e %%A @%%LMA
Test=MsCab -i0 {-p%%P} {%%S} t %%A
CommentArchive=
AddFiles=MsCab -i0 -dirs {-ap%%R} {-p%%P} {%%S} a %%A @%%LNA
AddFilesAndFolders=MsCab -r0 -i0 -dirs {-ap%%R} {-p%%P} {%%S} a %%A @%%LNA
AllFilesMask=*
ArchiveExtension=cab
LevelMin=
LevelMid=
LevelMax=
[GZip]
Name=GZip
Extract=tar --force-local -xzf %%A %%FSq32768
ExtractWithoutPaths=tar --force-local --transform=s,.*/,, -xzf %%A %%FSq32768
Test=tar --force-local -tzf %%A
CommentArchive=
AddFiles=tar --force-local -czf %%A %%FSq32768
AddFilesAndFolders=tar --force-local --no-recursion --verbatim-files-from -czf %%A -T %%LN
AllFilesMask=*
ArchiveExtension=tar.gz
LevelMin=
LevelMid=
LevelMax=
[IMP]
Name=IMP
Extract=imp e {-pt%%R} -y %%A @%%LMA
ExtractWithoutPaths=imp e -y -p- %%A @%%LMA
Test=imp t -y %%A
CommentArchive=imp c -i -y %%A
AddFiles=imp a -y {%%S} %%A @%%LMA
AddFilesAndFolders=imp a -r -pl -y {%%S} %%A @%%LMA
AllFilesMask=*.*
ArchiveExtension=imp
LevelMin=
LevelMid=
LevelMax=
[InstallShield]
Name=InstallShield
Extract=icomp -d -i -h -o %%A %%fWQ %%fP
ExtractWithoutPaths=icomp -d -h -o %%A %%fWQ %%fP
Test=icomp -dt -i %%A %%fWQ %%fP
CommentArchive=
AddFiles=icomp -h %%fQ %%A
AddFilesAndFolders=icomp -h -i %%fQ %%A
AllFilesMask=*.*
ArchiveExtension=z
LevelMin=
LevelMid=
LevelMax=
[JAR]
Name=JAR
Extract=jar32 x -y {-g%%P} %%A @%%LMq
ExtractWithoutPaths=jar32 e -y {-g%%P} %%A @%%LMq
Test=jar32 t -y %%A
CommentArchive=jar32 c -z -y %%A
AddFiles=jar32 a -y {-g%%P} {%%S} %%A @%%LMq
AddFilesAndFolders=jar32 a -r -y {-g%%P} {%%S} %%A @%%LMq
AllFilesMask=*.*
ArchiveExtension=j
LevelMin=
LevelMid=
LevelMax=
[RAR]
Name=RAR
Extract=rar x {-p%%P} {-ap%%R} -y -c- -kb -- %%A @%%LNM
ExtractWithoutPaths=rar e {-p%%P} -y -c- -kb -- %%A @%%LNM
Test=rar t -y {-p%%P} -- %%A
CommentArchive=rar c -y {-w%%W} -- %%A
AddFiles=rar a -y {-p%%P} {-ap%%R} {-w%%W} {%%S} -- %%A @%%LN
AddFilesAndFolders=rar a -r0 -y {-p%%P} {-ap%%R} {-w%%W} {%%S} -- %%A @%%LN
AllFilesMask=*.*
ArchiveExtension=rar
LevelMin=-m1
LevelMid=-m3
LevelMax=-m5
[RK]
Name=RK
Extract=rk -x %%A @%%LMA
ExtractWithoutPaths=rk -e %%A @%%LMA
Test=rk -i %%A
CommentArchive=
AddFiles=rk {%%S} -mx3 -Ar+s+h+ %%A @%%LMA
AddFilesAndFolders=rk {%%S} -mx3 -Ar+s+h+ -r %%A @%%LMA
AllFilesMask=*
ArchiveExtension=rk
LevelMin=
LevelMid=
LevelMax=
[TAR]
Name=TAR
Extract=tar --force-local -xf %%A %%FSq32768
ExtractWithoutPaths=tar --force-local --transform=s,.*/,, -xf %%A %%FSq32768
Test=tar --force-local -tf %%A
CommentArchive=
AddFiles=tar --force-local -rf %%A %%FSq32768
AddFilesAndFolders=tar --force-local -rf %%A %%FSq32768
AllFilesMask=*
ArchiveExtension=tar
LevelMin=
LevelMid=
LevelMax=
[ZIP]
Name=ZIP
Extract=pkzip25 -ext -dir -over=all -nozip -mask=none -times=mod {-pass=%%P} %%A @%%LNMA
ExtractWithoutPaths=pkzip25 -ext -over=all -nozip -mask=none -times=mod {-pass=%%P} %%A @%%LNMA
Test=pkzip25 -test=all -nozip {-pass=%%P} %%A
CommentArchive=pkzip25 -hea -nozip {-temp=%%W} %%A
AddFiles=pkzip25 -add -attr=all -nozip {-pass=%%P} {-temp=%%W} %%A @%%LNMA
AddFilesAndFolders=pkzip25 -add -attr=all -dir -nozip {-pass=%%P} {-temp=%%W} %%A @%%LNMA
AllFilesMask=*.*
ArchiveExtension=zip
LevelMin=-es
LevelMid=-en
LevelMax=-exx
)";

// Subkeys list in case-insensitive order, which puts "3DES" first.
const char* const kGoldenEncryptors = R"([3DES (168 Bit)]
Name=3DES (168 Bit)
Description=Data Encryption Standard (DES).  3DES uses three stages of DES so it is much more secure and suffices for most applications currently.
Crypt=crypt -c3 %%S %%D %%P
Decrypt=crypt -e3 %%S %%D %%P
Extension=crypt
[DES (56 Bit)]
Name=DES (56 Bit)
Description=Data Encryption Standard (DES). Is a cipher. DES is now considered to be insecure for many applications. This is chiefly due to the 56-bit key size being too small; DES keys have been broken in less than 24 hours.
Crypt=crypt -cd %%S %%D %%P
Decrypt=crypt -ed %%S %%D %%P
Extension=crypt
[RC4 (128 Bit)]
Name=RC4 (128 Bit)
Description=RC4 is a stream cipher. The algorithm is based on the use of a random permutation.  Independent analysts have scrutinized the algorithm and it is considered secure.
Crypt=crypt -c %%S %%D %%P
Decrypt=crypt -e %%S %%D %%P
Extension=crypt
)";

// GoogleTest builds a new fixture object for each test, so each body starts with a registry of its
// own and no test sees definitions saved by another.
class ExternalDefinitionsTest : public testing::Test {
protected:
    fwtest::ScopedRegistry registry;
};

// Follows the built-ins through a first start: the load fills the lists and marks each definition
// Modified, the save writes them and clears the mark, and a second load reads back equal,
// unmodified definitions.
TEST_F(ExternalDefinitionsTest, WithoutAKeyTheBuiltinsLoadUnsavedAndTheSaveWritesThemVerbatim)
{
    TExternalCompressorsSettings compressors;
    compressors.LoadFromRegistry();
    TExternalEncryptorsSettings encryptors;
    encryptors.LoadFromRegistry();
    // Looks at the root instead of the two sections, so a key created anywhere below it during
    // loading would be noticed as well.
    EXPECT_FALSE(keyExists(kRegistryRoot)) << "loading writes nothing";

    const char* const compressorOrder[] = {"ACE", "AIN", "ARJ", "BZip", "CAB", "GZip", "IMP",
                                           "InstallShield", "JAR", "RAR", "RK", "TAR", "ZIP"};
    ASSERT_EQ(compressors.Count(), std::size(compressorOrder));
    for (std::size_t i = 0; i < compressors.Count(); ++i) {
        EXPECT_EQ(compressors[i].GetName(), compressorOrder[i]);
        EXPECT_TRUE(compressors[i].Modified);
    }
    // The list order of the encryptors differs from the stored order: RC4 comes first here, while
    // the golden text begins with 3DES. The first entry matters because it is the fallback for
    // unknown names.
    const char* const encryptorOrder[] = {"RC4 (128 Bit)", "3DES (168 Bit)", "DES (56 Bit)"};
    ASSERT_EQ(encryptors.Count(), std::size(encryptorOrder));
    for (std::size_t i = 0; i < encryptors.Count(); ++i) {
        EXPECT_EQ(encryptors[i].GetName(), encryptorOrder[i]);
        EXPECT_TRUE(encryptors[i].Modified);
    }

    EXPECT_TRUE(compressors.SaveToRegistry().ok());
    EXPECT_TRUE(encryptors.SaveToRegistry().ok());
    EXPECT_EQ(storedDefinitions(kSectionCompressors), kGoldenCompressors);
    EXPECT_EQ(storedDefinitions(kSectionEncryptors), kGoldenEncryptors);
    for (std::size_t i = 0; i < compressors.Count(); ++i) EXPECT_FALSE(compressors[i].Modified);

    TExternalCompressorsSettings reloaded;
    reloaded.LoadFromRegistry();
    EXPECT_EQ(reloaded, compressors);
    // Definitions read from subkeys whose Name value agrees with the subkey start out unmodified,
    // so saving again at once would have nothing to write.
    for (std::size_t i = 0; i < reloaded.Count(); ++i) EXPECT_FALSE(reloaded[i].Modified);
}

// An existing key without subkeys means that the list was emptied on purpose, so the built-ins do
// not come back. Lookups by name still have to return something usable and take a built-in
// instead.
TEST_F(ExternalDefinitionsTest, AnEmptyKeyGivesAnEmptyListAndEveryNameFallsBack)
{
    TSafeRegistry reg;
    // Creating the keys is what sets this test apart from the previous one; without them both
    // loads would return the built-ins.
    ASSERT_TRUE(reg.createKey(kSectionCompressors));
    ASSERT_TRUE(reg.createKey(kSectionEncryptors));

    TExternalCompressorsSettings compressors;
    compressors.LoadFromRegistry();
    EXPECT_EQ(compressors.Count(), 0u);
    // Compressors fall back to the last built-in, ZIP, although the name asked for is itself a
    // built-in: GetCommands searches the loaded list, not the defaults. The extension "zip" below
    // comes from the same fallback.
    EXPECT_EQ(compressors.GetCommands("RAR"), DefaultExternalCompressors().back());
    EXPECT_EQ(compressors.GetArchiveExtension("RAR"), "zip");

    TExternalEncryptorsSettings encryptors;
    encryptors.LoadFromRegistry();
    EXPECT_EQ(encryptors.Count(), 0u);
    // Encryptors fall back to the first built-in, RC4, not to the last as compressors do.
    // Reordering either default list would change what an unknown name gets.
    EXPECT_EQ(encryptors.GetCommands("Blowfish"), DefaultExternalEncryptors().front());
    EXPECT_EQ(encryptors.GetExtension("Blowfish"), "crypt");
}

// Lookup compares names with case, whereas Add and Rename treat names that differ only in case as
// the same.
TEST_F(ExternalDefinitionsTest, LookupByNameIsExactAndBuiltinIsReserved)
{
    TExternalCompressorsSettings compressors;
    compressors.AddDefaults();
    auto own = std::make_unique<TExternalCompressorSettings>();
    // A definition with this name can be added and is counted, but FindByName never returns it.
    // Its extension "own" therefore stays out of reach and the lookup below gives the fallback
    // "zip".
    own->SetName("BUILTIN");
    own->SetArchiveExtension("own");
    ASSERT_TRUE(compressors.Add(std::move(own)));

    ASSERT_TRUE(compressors.FindByName("RAR"));
    EXPECT_EQ(compressors.FindByName("RAR")->GetLevelMid(), "-m3");
    EXPECT_EQ(compressors.GetArchiveExtension("RAR"), "rar");
    EXPECT_EQ(compressors.FindByName("rar"), nullptr);
    EXPECT_EQ(compressors.GetArchiveExtension("rar"), "zip");
    EXPECT_EQ(compressors.FindByName("BUILTIN"), nullptr);
    EXPECT_EQ(compressors.GetArchiveExtension("BUILTIN"), "zip");

    // Deletion matches exactly like lookup. There are 13 built-ins plus the added one, so "rar"
    // removes nothing and leaves 14, and "RAR" then leaves 13.
    compressors.DeleteByName("rar");
    EXPECT_EQ(compressors.Count(), 14u);
    compressors.DeleteByName("RAR");
    EXPECT_EQ(compressors.Count(), 13u);
    EXPECT_EQ(compressors.FindByName("RAR"), nullptr);

    TExternalEncryptorsSettings encryptors;
    encryptors.AddDefaults();
    EXPECT_EQ(encryptors.FindByName("rc4 (128 bit)"), nullptr);
    EXPECT_EQ(encryptors.GetCommands("DES (56 Bit)").Crypt, "crypt -cd %%S %%D %%P");
}

// Setters compare the new text with the old and set Modified only on a difference. SetCommands is
// the exception: it replaces the whole set and leaves the flag as it was.
TEST_F(ExternalDefinitionsTest, SettersMarkOnlyRealChanges)
{
    TExternalCompressorSettings fresh;
    // A new definition has never been stored, so it starts as Modified and the next save will
    // write it.
    EXPECT_TRUE(fresh.Modified);
    EXPECT_EQ(fresh.GetCommands(), TExternalCompressorCommands{});

    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing; their auto
        // parameter takes its type from this signature.
        void (*change)(TExternalCompressorSettings&);
        bool modifies;
    };
    // The comparison is by exact text, so another case or one trailing blank counts as a change.
    // In the last case the RAR commands are replaced by those of ACE, and the flag still stays
    // clear.
    const Case cases[] = {
        {"same text", [](auto& d) { d.SetLevelMin("-m1"); }, false},
        {"other case", [](auto& d) { d.SetLevelMin("-M1"); }, true},
        {"trailing blank", [](auto& d) { d.SetAddFiles(d.GetAddFiles() + " "); }, true},
        {"new name", [](auto& d) { d.SetName("WinRAR"); }, true},
        {"all at once", [](auto& d) { d.SetCommands(DefaultExternalCompressors()[0]); }, false},
    };
    for (const auto& c : cases) {
        TExternalCompressorSettings d;
        // Index 9 is RAR, counted from 0 in the order checked in the first test. Its LevelMin is
        // "-m1", which the "same text" case sets again.
        d.SetCommands(DefaultExternalCompressors()[9]);
        // Cleared by hand, because a new definition starts as Modified and SetCommands does not
        // reset the flag.
        d.Modified = false;
        c.change(d);
        EXPECT_EQ(d.Modified, c.modifies) << c.what;
    }

    TExternalEncryptorSettings e;
    e.SetCommands(DefaultExternalEncryptors()[0]);
    e.Modified = false;
    // "crypt" is already the extension of the first built-in encryptor, so setting it is no
    // change, while emptying its description below is one.
    e.SetExtension("crypt");
    EXPECT_FALSE(e.Modified);
    e.SetDescription("");
    EXPECT_TRUE(e.Modified);
}

TEST_F(ExternalDefinitionsTest, OnlyModifiedDefinitionsAreWritten)
{
    TExternalCompressorsSettings compressors;
    compressors.LoadFromRegistry();
    // This save stores the built-ins and clears their flags. Without it each definition would
    // still be Modified, and the ARJ edit below would be written along with the rest.
    ASSERT_TRUE(compressors.SaveToRegistry().ok());

    auto commands = compressors.FindByName("ARJ")->GetCommands();
    commands.Test = "changed behind the setters";
    // Because SetCommands leaves Modified clear, this edit lives in memory only. Code that changes
    // a definition this way and wants it stored has to set the flag itself.
    compressors.FindByName("ARJ")->SetCommands(commands);
    compressors.FindByName("ACE")->SetTest("changed");
    ASSERT_TRUE(compressors.SaveToRegistry().ok());

    TExternalCompressorsSettings reloaded;
    reloaded.LoadFromRegistry();
    // The ARJ line is still the built-in text while ACE has the new one, so the second save passed
    // over the unmarked definition.
    EXPECT_EQ(reloaded.FindByName("ARJ")->GetTest(), "arj32 t -+ -y {-g%%P} -v -p1 -- %%A");
    EXPECT_EQ(reloaded.FindByName("ACE")->GetTest(), "changed");
}

// A definition is stored under its name, so the save after a rename has to write the new subkey
// and remove the old one. Leaving the old one would make the definition appear twice on the next
// load.
TEST_F(ExternalDefinitionsTest, ANewNameMovesTheDefinitionToItsOwnSubkey)
{
    TExternalCompressorsSettings compressors;
    compressors.LoadFromRegistry();
    ASSERT_TRUE(compressors.SaveToRegistry().ok());

    ASSERT_TRUE(compressors.Rename(*compressors.FindByName("RAR"), "WinRAR"));
    ASSERT_TRUE(compressors.SaveToRegistry().ok());
    EXPECT_FALSE(keyExists(subkey(kSectionCompressors, "RAR")));
    TSafeRegistry reg;
    ASSERT_TRUE(reg.openKeyReadOnly(subkey(kSectionCompressors, "WinRAR")));
    // The whole definition arrives under the new name, its empty values included, although only
    // the name was changed: 12 values, as in each block of the golden text.
    EXPECT_EQ(reg.getValueNames().size(), 12u);
    EXPECT_EQ(reg.ReadStringDef("Name", ""), "WinRAR");
    EXPECT_EQ(reg.ReadStringDef("LevelMax", ""), "-m5");

    TExternalEncryptorsSettings encryptors;
    encryptors.LoadFromRegistry();
    ASSERT_TRUE(encryptors.SaveToRegistry().ok());
    ASSERT_TRUE(encryptors.Rename(*encryptors.FindByName("DES (56 Bit)"), "Old DES"));
    ASSERT_TRUE(encryptors.SaveToRegistry().ok());
    EXPECT_FALSE(keyExists(subkey(kSectionEncryptors, "DES (56 Bit)")));
    EXPECT_TRUE(keyExists(subkey(kSectionEncryptors, "Old DES")));
}

// Add and Rename apply the same check: a name must not be empty, hold a backslash, or equal
// another definition's name when case is ignored. A refused call leaves the list as it was.
TEST_F(ExternalDefinitionsTest, NamesThatCannotBeKeysOfTheirOwnAreRefused)
{
    TExternalCompressorsSettings compressors;
    compressors.AddDefaults();
    // "rar" and "Zip" collide with RAR and ZIP, the empty name would address the section key
    // itself, and the last two hold the key separator.
    for (const char* name : {"rar", "Zip", "", "My\\Zip", "\\"}) {
        // Add takes ownership through the unique_ptr, so each name needs a new object. A null
        // result means refused, and the definition is not in the list.
        auto d = std::make_unique<TExternalCompressorSettings>();
        d->SetName(name);
        EXPECT_EQ(compressors.Add(std::move(d)), nullptr) << name;
        EXPECT_FALSE(compressors.Rename(*compressors.FindByName("ACE"), name)) << name;
    }
    EXPECT_EQ(compressors.Count(), 13u);
    EXPECT_EQ(compressors.FindByName("ACE")->GetName(), "ACE");
    // The definition being renamed is left out of the collision check; otherwise correcting the
    // case of its own name would be impossible.
    EXPECT_TRUE(compressors.Rename(*compressors.FindByName("RAR"), "Rar")) << "its own name in another case";

    TExternalEncryptorsSettings encryptors;
    encryptors.AddDefaults();
    auto d = std::make_unique<TExternalEncryptorSettings>();
    d->SetName("des (56 bit)");
    EXPECT_EQ(encryptors.Add(std::move(d)), nullptr);
}

// "RAR" and "Rar" address the same subkey. A save that wrote the new name and then deleted the old
// one would delete what it had just written, so this kind of rename has to skip the removal.
TEST_F(ExternalDefinitionsTest, ACaseOnlyRenameKeepsTheSubkey)
{
    TExternalCompressorsSettings compressors;
    compressors.LoadFromRegistry();
    ASSERT_TRUE(compressors.SaveToRegistry().ok());
    ASSERT_TRUE(compressors.Rename(*compressors.FindByName("RAR"), "Rar"));
    ASSERT_TRUE(compressors.SaveToRegistry().ok());

    TExternalCompressorsSettings reloaded;
    reloaded.LoadFromRegistry();
    // A count of 13 shows that the definition was neither lost nor stored a second time.
    EXPECT_EQ(reloaded.Count(), 13u);
    ASSERT_TRUE(reloaded.FindByName("Rar"));
    EXPECT_EQ(reloaded.FindByName("Rar")->GetLevelMin(), "-m1");
}

// SetName does not know the other definitions, so two of them can come to claim one subkey. The
// save has to find this itself, write neither claimant and report failure.
TEST_F(ExternalDefinitionsTest, ACollisionMadeBehindTheListsBackIsReportedAndOverwritesNothing)
{
    TExternalCompressorsSettings compressors;
    compressors.LoadFromRegistry();
    ASSERT_TRUE(compressors.SaveToRegistry().ok());

    auto& ace = *compressors.FindByName("ACE");
    ace.SetName("zip");  // bypasses Rename's check
    // Changes the other claimant too, so the test can see whether either of the two reaches the
    // shared subkey.
    compressors.FindByName("ZIP")->SetLevelMax("-ex");
    const auto result = compressors.SaveToRegistry();
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(ace.Modified) << "not written, so still unsaved";
    EXPECT_TRUE(compressors.FindByName("ZIP")->Modified);

    TExternalCompressorsSettings reloaded;
    reloaded.LoadFromRegistry();
    EXPECT_EQ(reloaded.Count(), 13u);
    ASSERT_TRUE(reloaded.FindByName("ZIP"));
    // The stored level is still the built-in "-exx", not the "-ex" set above: ZIP was held back as
    // well, although its own name had not changed.
    EXPECT_EQ(reloaded.FindByName("ZIP")->GetLevelMax(), "-exx");
    ASSERT_TRUE(reloaded.FindByName("ACE")) << "the old subkey stays while its definition is not written";
    EXPECT_EQ(reloaded.FindByName("ACE")->GetArchiveExtension(), "ace");

    // An empty name also gets past SetName. The save must refuse it, since the path would then end
    // at the section and the values would land beside the subkeys.
    ace.SetName("");
    EXPECT_FALSE(compressors.SaveToRegistry().ok());
    TSafeRegistry reg;
    ASSERT_TRUE(reg.openKeyReadOnly(kSectionCompressors));
    EXPECT_TRUE(reg.getValueNames().empty()) << "an empty name writes nothing into the section itself";
    EXPECT_EQ(reg.getKeyNames().size(), 13u);

    // A free name settles the conflict. The next save writes both waiting definitions, ACE2 and
    // ZIP with "-ex", and only now removes the old ACE subkey.
    ASSERT_TRUE(compressors.Rename(ace, "ACE2"));
    ASSERT_TRUE(compressors.SaveToRegistry().ok());
    reloaded.LoadFromRegistry();
    EXPECT_EQ(reloaded, compressors);
    EXPECT_EQ(reloaded.FindByName("ACE"), nullptr);
    EXPECT_EQ(reloaded.GetCommands("ZIP").LevelMax, "-ex");
}

// When a stored Name value disagrees with its subkey, the subkey wins and the definition is marked
// Modified so that the next save brings the two into line. A difference in case alone counts as
// agreement.
TEST_F(ExternalDefinitionsTest, TheSubkeyNameIsTheIdentityOfAStoredDefinition)
{
    {
        TSafeRegistry reg;
        // The true argument lets openKey create the missing subkey. The same object is then
        // reopened for each of the three, so writes go to the subkey opened last.
        ASSERT_TRUE(reg.openKey(subkey(kSectionEncryptors, "NoName"), true));
        reg.WriteStringSafe("Crypt", "tool -c %%S %%D");
        ASSERT_TRUE(reg.openKey(subkey(kSectionEncryptors, "Renamed"), true));
        reg.WriteStringSafe("Name", "Elsewhere");
        ASSERT_TRUE(reg.openKey(subkey(kSectionEncryptors, "Cased"), true));
        reg.WriteStringSafe("Name", "CASED");
    }
    TExternalEncryptorsSettings encryptors;
    encryptors.LoadFromRegistry();
    ASSERT_EQ(encryptors.Count(), 3u);
    const auto* noName = encryptors.FindByName("NoName");
    ASSERT_TRUE(noName);
    EXPECT_EQ(noName->GetCrypt(), "tool -c %%S %%D");
    EXPECT_EQ(noName->GetDescription(), "") << "a missing value keeps the new definition's empty text";
    // The name came from the subkey because no Name value is stored. The flag makes the save below
    // add that value.
    EXPECT_TRUE(noName->Modified);
    ASSERT_TRUE(encryptors.FindByName("Renamed"));
    ASSERT_TRUE(encryptors.FindByName("CASED"));
    // The spelling of the stored value is kept, so this one is found as "CASED" although the
    // subkey is "Cased", and nothing needs to be rewritten.
    EXPECT_FALSE(encryptors.FindByName("CASED")->Modified);

    ASSERT_TRUE(encryptors.SaveToRegistry().ok());
    TExternalEncryptorsSettings reloaded;
    reloaded.LoadFromRegistry();
    EXPECT_EQ(reloaded, encryptors);
    // After one save the stored names agree with their subkeys, so a second load finds nothing
    // left to correct.
    for (std::size_t i = 0; i < reloaded.Count(); ++i) EXPECT_FALSE(reloaded[i].Modified);
}

TEST_F(ExternalDefinitionsTest, ADefinitionThatCannotBeWrittenStaysUnsavedAndKeepsItsOldSubkey)
{
    TExternalCompressorsSettings compressors;
    compressors.LoadFromRegistry();
    ASSERT_TRUE(compressors.SaveToRegistry().ok());

    fwtest::RegistryFaults faults(registry.databasePath());
    // Only writes of the value AddFiles fail. As GZip is the only modified definition, it is the
    // one the save attempts, and the failure can be tied to it.
    faults.failValueWrites("AddFiles");
    compressors.FindByName("GZip")->SetAddFiles("gzip -9 %%fq");
    const auto result = compressors.SaveToRegistry();
    EXPECT_FALSE(result.ok());
    // The failure text has to name the definition, so that a user can tell which one was not
    // saved.
    EXPECT_NE(result.failure.find("GZip"), std::string::npos) << result.failure;
    // Keeping the flag after a failure is what makes a retry work: once the faults are cleared,
    // the save below writes GZip without another edit.
    EXPECT_TRUE(compressors.FindByName("GZip")->Modified);
    faults.clear();

    EXPECT_TRUE(keyExists(subkey(kSectionCompressors, "GZip")));
    ASSERT_TRUE(compressors.SaveToRegistry().ok());
    TExternalCompressorsSettings reloaded;
    reloaded.LoadFromRegistry();
    EXPECT_EQ(reloaded.FindByName("GZip")->GetAddFiles(), "gzip -9 %%fq");
}

// A copy must own its definitions. If the two lists shared them, changing TAR or deleting ZIP in
// the original would show in the copy, which still has 13 entries and the extension "tar".
TEST_F(ExternalDefinitionsTest, CopiesAreIndependent)
{
    TExternalCompressorsSettings compressors;
    compressors.AddDefaults();
    const TExternalCompressorsSettings copy = compressors;
    compressors.FindByName("TAR")->SetArchiveExtension("tgz");
    compressors.DeleteByName("ZIP");
    EXPECT_EQ(copy.Count(), 13u);
    EXPECT_EQ(copy.GetArchiveExtension("TAR"), "tar");
}

}  // namespace

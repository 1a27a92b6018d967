/*
 * Provides the built-in archiver command templates and the list that combines them with stored
 * definitions. Loading first runs the base list's load, then looks for BZip, GZip and TAR
 * definitions that still equal their old Windows shell form and gives them the current built-in
 * commands. Such a definition is marked as modified, so the change reaches the registry at the
 * next save. The constructor passes the defaults and the position of the fallback among them to
 * the base list, which ties the order of the table to its behaviour.
 */
#include "backup/model/SettingsCompressors.h"

#include "backup/model/SettingsKeys.h"

// Field order: Name, Extract, ExtractWithoutPaths, Test, CommentArchive,
// AddFiles, AddFilesAndFolders, AllFilesMask, ArchiveExtension, LevelMin,
// LevelMid, LevelMax. The templates are kept exactly as stored settings of
// older installations hold them, but for GZip, BZip and TAR: those ran a
// Windows command shell, and here run tar (with gzip or bzip2), whose
// archives tar restores.
const std::array<TExternalCompressorCommands, 13>& DefaultExternalCompressors()
{
    // The strings are matched to fields by position alone. Leaving out an empty one, such as the
    // missing CommentArchive of CAB, would still compile but move every later string of that row
    // into the wrong field. ZIP must stay the last row, since the constructor takes the last index
    // as the fallback.
    static const std::array<TExternalCompressorCommands, 13> defaults{{
        {"ACE",
         "ace32 x {-p%%P} -y -c- -std {%%S} %%A @%%LN",
         "ace32 e -av- {-p%%P} -y -c- -std {%%S} %%A @%%LN",
         "ace32 t -y {-p%%P} -c- -std {%%S} %%A",
         "ace32 cm -y -std {-t%%W} {%%S} %%A",
         "ace32 a -c2 -y -std {-p%%P} {-t%%W} {%%S} %%A @%%LN",
         "ace32 a -y -c2 -r -f -std {-p%%P} {-t%%W} {%%S} %%A @%%LN",
         "*.*", "ace", "", "", ""},
        {"AIN",
         "ain x -y %%A @%%LM",
         "ain e -y %%A @%%LM",
         "ain t -y %%A @%%LM",
         "",
         "ain a -y %%A @%%LM",
         "ain a -r -y %%A @%%LM",
         "*.*", "ain", "", "", ""},
        {"ARJ",
         "arj32 x -+ {-g%%P} -v -y -p1 -- %%A !%%LM",
         "arj32 e -+ {-g%%P} -v -y -p1 -- %%A !%%LM",
         "arj32 t -+ -y {-g%%P} -v -p1 -- %%A",
         "arj32 c -+ -y {-w%%W} -z -- %%A",
         "arj32 a -+ -y -a1 {-g%%P} {-w%%W} -p {%%S} -- %%A !%%LM",
         "arj32 a -+ -r -y -a1 {-g%%P} {-w%%W} -p {%%S} -- %%A !%%LM",
         "", "arj", "", "", ""},
        {"BZip",
         "tar --force-local -xjf %%A %%FSq32768",
         "tar --force-local --transform=s,.*/,, -xjf %%A %%FSq32768",
         "tar --force-local -tjf %%A",
         "",
         "tar --force-local -cjf %%A %%FSq32768",
         "tar --force-local --no-recursion --verbatim-files-from -cjf %%A -T %%LN",
         "*", "tar.bz2", "", "", ""},
        {"CAB",
         "MsCab -i0 -FAR {-ap%%R} {-p%%P} {%%S} x %%A @%%LMA",
         "MsCab -i0 -FAR {-p%%P} {%%S} e %%A @%%LMA",
         "MsCab -i0 {-p%%P} {%%S} t %%A",
         "",
         "MsCab -i0 -dirs {-ap%%R} {-p%%P} {%%S} a %%A @%%LNA",
         "MsCab -r0 -i0 -dirs {-ap%%R} {-p%%P} {%%S} a %%A @%%LNA",
         "*", "cab", "", "", ""},
        {"GZip",
         "tar --force-local -xzf %%A %%FSq32768",
         "tar --force-local --transform=s,.*/,, -xzf %%A %%FSq32768",
         "tar --force-local -tzf %%A",
         "",
         "tar --force-local -czf %%A %%FSq32768",
         "tar --force-local --no-recursion --verbatim-files-from -czf %%A -T %%LN",
         "*", "tar.gz", "", "", ""},
        {"IMP",
         "imp e {-pt%%R} -y %%A @%%LMA",
         "imp e -y -p- %%A @%%LMA",
         "imp t -y %%A",
         "imp c -i -y %%A",
         "imp a -y {%%S} %%A @%%LMA",
         "imp a -r -pl -y {%%S} %%A @%%LMA",
         "*.*", "imp", "", "", ""},
        {"InstallShield",
         "icomp -d -i -h -o %%A %%fWQ %%fP",
         "icomp -d -h -o %%A %%fWQ %%fP",
         "icomp -dt -i %%A %%fWQ %%fP",
         "",
         "icomp -h %%fQ %%A",
         "icomp -h -i %%fQ %%A",
         "*.*", "z", "", "", ""},
        {"JAR",
         "jar32 x -y {-g%%P} %%A @%%LMq",
         "jar32 e -y {-g%%P} %%A @%%LMq",
         "jar32 t -y %%A",
         "jar32 c -z -y %%A",
         "jar32 a -y {-g%%P} {%%S} %%A @%%LMq",
         "jar32 a -r -y {-g%%P} {%%S} %%A @%%LMq",
         "*.*", "j", "", "", ""},
        {"RAR",
         "rar x {-p%%P} {-ap%%R} -y -c- -kb -- %%A @%%LNM",
         "rar e {-p%%P} -y -c- -kb -- %%A @%%LNM",
         "rar t -y {-p%%P} -- %%A",
         "rar c -y {-w%%W} -- %%A",
         "rar a -y {-p%%P} {-ap%%R} {-w%%W} {%%S} -- %%A @%%LN",
         "rar a -r0 -y {-p%%P} {-ap%%R} {-w%%W} {%%S} -- %%A @%%LN",
         "*.*", "rar", "-m1", "-m3", "-m5"},
        {"RK",
         "rk -x %%A @%%LMA",
         "rk -e %%A @%%LMA",
         "rk -i %%A",
         "",
         "rk {%%S} -mx3 -Ar+s+h+ %%A @%%LMA",
         "rk {%%S} -mx3 -Ar+s+h+ -r %%A @%%LMA",
         "*", "rk", "", "", ""},
        {"TAR",
         "tar --force-local -xf %%A %%FSq32768",
         "tar --force-local --transform=s,.*/,, -xf %%A %%FSq32768",
         "tar --force-local -tf %%A",
         "",
         "tar --force-local -rf %%A %%FSq32768",
         "tar --force-local -rf %%A %%FSq32768",
         "*", "tar", "", "", ""},
        {"ZIP",
         "pkzip25 -ext -dir -over=all -nozip -mask=none -times=mod {-pass=%%P} %%A @%%LNMA",
         "pkzip25 -ext -over=all -nozip -mask=none -times=mod {-pass=%%P} %%A @%%LNMA",
         "pkzip25 -test=all -nozip {-pass=%%P} %%A",
         "pkzip25 -hea -nozip {-temp=%%W} %%A",
         "pkzip25 -add -attr=all -nozip {-pass=%%P} {-temp=%%W} %%A @%%LNMA",
         "pkzip25 -add -attr=all -dir -nozip {-pass=%%P} {-temp=%%W} %%A @%%LNMA",
         "*.*", "zip", "-es", "-en", "-exx"},
    }};
    // The table is built at the first call and lives until the program ends, so it is ready even
    // when a list is constructed during the start-up of another static object.
    return defaults;
}

namespace {

// GZip, BZip and TAR as older installations stored them: run through a
// Windows command shell. A stored definition still in one of these forms
// takes the Linux one at its load.
const std::array<TExternalCompressorCommands, 3>& WindowsShellCompressors()
{
    // These rows are compared with stored definitions field by field, so changing a single
    // character here stops the matching definitions from being converted. Each name must also
    // occur in DefaultExternalCompressors(), where the replacement is looked up.
    static const std::array<TExternalCompressorCommands, 3> forms{{
        {"BZip",
         "%COMSPEC% /c bzip2 -cd %%A >%%fq",
         "%COMSPEC% /c bzip2 -cd %%A >%%fq",
         "%COMSPEC% /c bzip2 -cd %%A >nul",
         "",
         "%COMSPEC% /c bzip2 -c %%fq >%%A",
         "%COMSPEC% /c bzip2 -c %%fq >%%A",
         "*", "bz2", "", "", ""},
        {"GZip",
         "%COMSPEC% /c gzip -cd %%A >%%fq",
         "%COMSPEC% /c gzip -cd %%A >%%fq",
         "gzip -t %%A",
         "",
         "%COMSPEC% /c gzip -c %%fq >%%A",
         "%COMSPEC% /c gzip -c %%fq >%%A",
         "*", "gz", "", "", ""},
        {"TAR",
         "tar --force-local -xf %%A %%FSq32768",
         "%comspec% /c tar --force-local -O -xf %%A %%fSq > %%fWq",
         "",
         "",
         "tar --force-local -rf %%A %%FSq32768",
         "tar --force-local -rf %%A %%FSq32768",
         "*", "tar", "", "", ""},
    }};
    return forms;
}

}  // namespace

void TExternalCompressorsSettings::LoadFromRegistry()
{
    // The base load has to come first, as the loop below examines what was stored. The qualified
    // name is needed because this method hides the base one; without it the call would recurse.
    TExternalDefinitionList::LoadFromRegistry();
    for (const TExternalCompressorCommands& old : WindowsShellCompressors()) {
        TExternalCompressorSettings* item = FindByName(old.Name);
        // A definition is converted just when all twelve fields equal the old form. A GZip entry
        // whose LevelMax the user filled in differs in that one field and is left entirely as it
        // is.
        if (!item || item->GetCommands() != old) continue;
        for (const TExternalCompressorCommands& current : DefaultExternalCompressors()) {
            // Rows are paired by name because the two tables are ordered differently: GZip is at
            // index 1 in the old forms and at index 5 in the defaults.
            if (current.Name != old.Name) continue;
            // Replaces the whole set of commands, including the extension: a converted GZip goes
            // from "gz" to "tar.gz". Nothing is written here, so without a save the same
            // conversion happens again at the next load. After a save the stored form no longer
            // equals the old one and is skipped.
            item->SetCommands(current);
            item->Modified = true;  // written at the next save
        }
    }
}

// With 13 rows the fallback index is 12, the ZIP row. It follows the table's size, so a row added
// after ZIP would become the fallback without any change here. The last argument is the name that
// stands for the built-in writer and has no row in the table.
TExternalCompressorsSettings::TExternalCompressorsSettings()
    : TExternalDefinitionList(kSectionCompressors, DefaultExternalCompressors(),
                              DefaultExternalCompressors().size() - 1, kBuiltinCompressorName)
{
}

std::string TExternalCompressorsSettings::GetArchiveExtension(std::string_view name) const
{
    // Returned as a copy, so the result stays valid when the list changes later. The built-in
    // extensions carry no leading dot: "RAR" with its default definition gives "rar".
    return GetCommands(name).ArchiveExtension;
}

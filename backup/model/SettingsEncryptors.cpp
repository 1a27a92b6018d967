/*
 * Provides the built-in encryptor command templates and sets up the list of external encryptors
 * with them. Unlike the compressors, stored definitions get no conversion at load.
 */
#include "backup/model/SettingsEncryptors.h"

#include "backup/model/SettingsKeys.h"

// Field order: Name, Description, Crypt, Decrypt, Extension. The double
// blanks in the first two descriptions are part of the stored texts.
const std::array<TExternalEncryptorCommands, 3>& DefaultExternalEncryptors()
{
    // Strings go to fields by position; adjacent literals join into one description, so a comma
    // between them would shift the rest.
    static const std::array<TExternalEncryptorCommands, 3> defaults{{
        {"RC4 (128 Bit)",
         "RC4 is a stream cipher. The algorithm is based on the use of a random permutation.  Independent analysts "
         "have scrutinized the algorithm and it is considered secure.",
         "crypt -c %%S %%D %%P", "crypt -e %%S %%D %%P", "crypt"},
        {"3DES (168 Bit)",
         "Data Encryption Standard (DES).  3DES uses three stages of DES so it is much more secure and suffices for "
         "most applications currently.",
         "crypt -c3 %%S %%D %%P", "crypt -e3 %%S %%D %%P", "crypt"},
        {"DES (56 Bit)",
         "Data Encryption Standard (DES). Is a cipher. DES is now considered to be insecure for many applications. "
         "This is chiefly due to the 56-bit key size being too small; DES keys have been broken in less than 24 "
         "hours.",
         "crypt -cd %%S %%D %%P", "crypt -ed %%S %%D %%P", "crypt"},
    }};
    return defaults;
}

// Index 0 makes the first row the fallback, so reordering the table changes it.
TExternalEncryptorsSettings::TExternalEncryptorsSettings()
    : TExternalDefinitionList(kSectionEncryptors, DefaultExternalEncryptors(), 0)
{
}

std::string TExternalEncryptorsSettings::GetExtension(std::string_view name) const
{
    // All three built-in definitions give "crypt", so the extension doesn't tell which one was
    // used.
    return GetCommands(name).Extension;
}

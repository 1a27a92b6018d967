#pragma once

// Destination, Compression, Encryption, Old Versions and Obsolete Files
// pages of the task dialog.

#include <string>
#include <vector>

#include "backup/ui/taskprop/TaskPropPage.h"

class TDestPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpDest;
    explicit TDestPage(TTaskPropertiesForm& form);

    // Kinds 0 and 1 choose their entry; CD/DVD and e-mail choose none.
    void LoadDestinationKind(TTask& task);
    // The kind chosen in DestSelComboBox; with no entry shown it stays.
    void StoreDestinationKind(TTask& task);
    // Local folder, FTP address, folder, port, login, password, passive mode.
    void LoadDestination(TTask& task);
    void StoreDestination(TTask& task);

    // Synchronization keeps the local entry.
    void DestSelComboBoxChange();
    void DestLocalFolderButtonClick();
    void DestFtpAdvancedSettingsButtonClick();
};

class TCompressPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpCompress;
    explicit TCompressPage(TTaskPropertiesForm& form);

    // The built-in archiver first, then the external definitions by name.
    void FillArchivers();
    void LoadCompression(TTask& task);
    void StoreCompression(TTask& task);

    void CompressSettingsButtonClick();
    // Why the ticked external archiver cannot run, or empty; shown on the page.
    std::string MissingProgram();
    // Whether the ticked archiver protects its archives with the password.
    bool TakesPassword();
    void UpdateProgramWarning();
};

class TCryptPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpCrypt;
    explicit TCryptPage(TTaskPropertiesForm& form);

    void FillEncryptors();
    void LoadEncryption(TTask& task);
    void StoreEncryption(TTask& task);
    // Shows what the chosen encryptor does, and whether its program is there.
    void CryptComboBoxChange();
    void CryptSettingsButtonClick();
    // Why the ticked encryptor cannot run, or empty.
    std::string MissingProgram();
};

class TVersionsPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpVersions;
    explicit TVersionsPage(TTaskPropertiesForm& form);

    void LoadVersions(TTask& task);
    void StoreVersions(TTask& task);
    void VersionsBrowseButtonClick();
};

class TObsoletePage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpObsolete;
    explicit TObsoletePage(TTaskPropertiesForm& form);

    void LoadObsolete(TTask& task);
    void StoreObsolete(TTask& task);
    void ObsoleteFolderBrowseButtonClick();
};

// The entry a combo box of definition names opens on: `first` (the first
// entry, or -1 for none), then every entry equal to `stored` in turn, so the
// last equal one wins.
int LastEqualEntry(const std::vector<std::string>& entries, const std::string& stored, int first);

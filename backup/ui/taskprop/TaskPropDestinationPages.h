#pragma once

// Destination, Compression, Encryption, Old Versions and Obsolete Files
// pages of the task dialog.

#include "backup/ui/taskprop/TaskPropPage.h"

class TDestPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpDest;
    explicit TDestPage(TTaskPropertiesForm& form);

    void LoadDestinationKind(TTask& task);
    // The kind chosen in DestSelComboBox; with no entry shown it stays.
    void StoreDestinationKind(TTask& task);
    // Local folder, FTP address, folder, port, login, password, passive mode.
    void LoadDestination(TTask& task);
    void StoreDestination(TTask& task);
};

class TCompressPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpCompress;
    explicit TCompressPage(TTaskPropertiesForm& form);

    // The built-in archiver first, then the external definitions by name.
    void FillArchivers();
    void LoadCompression(TTask& task);
    void StoreCompression(TTask& task);
};

class TCryptPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpCrypt;
    explicit TCryptPage(TTaskPropertiesForm& form);

    void FillEncryptors();
    void LoadEncryption(TTask& task);
    void StoreEncryption(TTask& task);
    // Shows the description of the chosen encryptor.
    void CryptComboBoxChange();
};

class TVersionsPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpVersions;
    explicit TVersionsPage(TTaskPropertiesForm& form);

    void LoadVersions(TTask& task);
    void StoreVersions(TTask& task);
};

class TObsoletePage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpObsolete;
    explicit TObsoletePage(TTaskPropertiesForm& form);

    void LoadObsolete(TTask& task);
    void StoreObsolete(TTask& task);
};

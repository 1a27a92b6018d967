#pragma once

// What the worker thread and the decryption wizard encrypt and decrypt
// through.

#include <string>

#include "backup/runner/TaskCustomLauncher.h"

class TCustomEncryptor : public TCustomExternalLauncher {
public:
    using TCustomExternalLauncher::TCustomExternalLauncher;

    // True only when the destination file exists afterwards.
    virtual bool Encrypt(const std::string& source, std::string& destination) = 0;
    virtual bool Decrypt(const std::string& source, std::string& destination) = 0;
};

#pragma once

// The computer model's file-type services for the entry, on the engine's
// file-type database.

#include "recovery/engine/FileTypeDB.h"
#include "recovery/ui/app/ProgramEntry.h"

namespace recovery::ui {

class FileTypesComputer final : public ComputerModel {
public:
    bool LoadFileTypes() override { return database_.LoadFileTypes(); }
    // Tells the user through the application's prompt.
    void AddSignatureFile(std::string_view path) override { database_.AddSignatureFile(path); }
    CFileTypeDB& FileTypes() { return database_; }

private:
    CFileTypeDB database_;
};

}  // namespace recovery::ui

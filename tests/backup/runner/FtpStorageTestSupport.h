#pragma once

// An FTP storage against a real server (pyftpdlib on 127.0.0.1) with the
// fake run context: a backup task from a temporary source folder into
// "/backup" on the server.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backup/model/TaskTypes.h"
#include "backup/runner/storage/ftp/FtpStorage.h"
#include "tests/backup/runner/FakeRunContext.h"
#include "tests/backup/runner/StorageTestSupport.h"
#include "tests/support/FtpServer.h"
#include "tests/support/TestEnvironment.h"

namespace runnertest {

// The storage with its index flag reachable, as a loaded index sets it.
class TestFtpStorage : public TFtpStorage {
public:
    using TFtpStorage::TFtpStorage;
    void MarkIndexLoaded() { Indexes().MarkLoaded(TIndexSide::Forward); }
};

inline void setFtpServer(TTask& task, const fwtest::FtpServer& server, bool passive = true)
{
    task.DestType = dstFtp;
    task.FtpServer.Address = "127.0.0.1";
    task.FtpServer.Port = server.port();
    task.FtpServer.Login = fwtest::FtpServer::kUser;
    task.FtpServer.Password = fwtest::FtpServer::kPassword;
    task.FtpServer.Folder = "/backup";
    task.FtpServer.PassiveMode = passive;
    task.FtpServer.ReconnectRetries = 3;
    task.FtpServer.PauseBeforeRetry = 1;
    task.FtpServer.TimeOut = 10;
}

class FtpStorageFixture : public testing::Test {
protected:
    explicit FtpStorageFixture(const QStringList& serverArgs = {}, bool passive = true) : server(serverArgs)
    {
        fs::create_directories(src);
        fs::create_directories(work);
        task.ID = "0123456789ABCDEF01234";
        task.Name = "FTP";
        task.SourceFolders.Add(str(src));
        task.PinSettings(std::make_shared<TGlobalSettings>());
        task.LogUseDefault = false;
        task.LogIncludeSkipping = true;
        setFtpServer(task, server, passive);
        run.workFolder = str(work) + "/";
    }

    TestFtpStorage& storage()
    {
        if (!storage_) storage_ = std::make_unique<TestFtpStorage>(task, run);
        return *storage_;
    }
    // Ends the session (QUIT) as the worker does at the end of a run.
    void endStorage() { storage_.reset(); }

    std::string srcRoot() const { return str(src) + "/"; }
    fs::path remote(const std::string& relative) const { return server.root() / "backup" / relative; }
    // A copy stored before the sources were last written: the server gives
    // its date, which the store decision weighs.
    fs::path putRemote(const std::string& relative, const std::string& content) const
    {
        const fs::path path = remote(relative);
        fs::create_directories(path.parent_path());
        fwtest::writeFile(path, content);
        setFileTime(path, kBaseTime - 3600);
        return path;
    }
    std::vector<std::string> remoteNames(const std::string& relative = {}) const { return namesIn(remote(relative)); }
    bool serverGot(const std::string& command) const
    {
        const auto commands = server.commands();
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }

    fwtest::FtpServer server;
    fwtest::TempDir dir;
    fs::path src = dir / "src";
    fs::path work = dir / "work";
    TTask task;
    FakeRunContext run;

private:
    std::unique_ptr<TestFtpStorage> storage_;
};

}  // namespace runnertest

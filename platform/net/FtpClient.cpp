/*
 * Forwards FTP calls to an engine made by the separately loaded network module, so this code needs
 * no FTP library itself. Calls that need a session go through forwarded, which answers
 * NotConnected with the load failure's text when there is no engine. Calls that name something on
 * the server go through naming first, which can refuse a name before anything is sent. The
 * remaining calls test engine_ themselves and do nothing or return an empty value without it.
 */
#include "platform/net/FtpClient.h"

#include <initializer_list>
#include <utility>

#include "platform/core/TextEncoding.h"
#include "platform/net/FtpClientEngine.h"
#include "platform/net/NetModule.h"

namespace platform::net {
namespace {

// Without the module there is never a session to use.
template <class Call>
FtpResult forwarded(FtpClientEngine* engine, const std::string& unavailable, Call&& call)
{
    if (!engine) return {FtpOutcome::NotConnected, 0, unavailable};
    return call(*engine);
}

// The same for a call that names something on the server: refused, unsent,
// where the server cannot be given those names as they are.
template <class Call>
FtpResult naming(FtpClientEngine* engine, const std::string& unavailable, std::initializer_list<const std::string*> names,
                 Call&& call)
{
    // The check applies only while the engine reports UTF-8 names; otherwise the bytes go as they
    // are. Without an engine the call falls through to forwarded, which reports that.
    if (engine && engine->utf8Names())
        for (const std::string* name : names)
            if (!isValidUtf8(*name))
                return {FtpOutcome::Refused, 0, "the name is not UTF-8, and the server takes UTF-8 names only"};
    return forwarded(engine, unavailable, std::forward<Call>(call));
}

}  // namespace

FtpClient::FtpClient()
{
    // The reason for a failed load is kept in unavailable_ for later results, so constructing a
    // client does not itself report the failure.
    if (const NetModule* module = LoadNetModule(&unavailable_)) engine_ = module->makeFtpClient();
}

// Defined here because the header only declares FtpClientEngine, and unique_ptr needs the complete
// type to delete it.
FtpClient::~FtpClient() = default;

void FtpClient::setTrafficHook(TrafficHook hook)
{
    if (engine_) engine_->setTrafficHook(std::move(hook));
}

FtpResult FtpClient::connect(const FtpConnectSettings& settings)
{
    // Refused rather than NotConnected, since this is the call that would have made the session.
    if (!engine_) return {FtpOutcome::Refused, 0, unavailable_};
    return engine_->connect(settings);
}

bool FtpClient::connected() const
{
    return engine_ && engine_->connected();
}

bool FtpClient::utf8Names() const
{
    return engine_ && engine_->utf8Names();
}

const std::vector<std::string>& FtpClient::loginMessage() const
{
    // The fallback is a member because the function returns a reference, which must stay valid
    // after the call.
    return engine_ ? engine_->loginMessage() : noMessage_;
}

void FtpClient::quit(std::chrono::milliseconds wait)
{
    if (engine_) engine_->quit(wait);
}

void FtpClient::close()
{
    if (engine_) engine_->close();
}

FtpResult FtpClient::changeDir(const std::string& folder)
{
    return naming(engine_.get(), unavailable_, {&folder}, [&](FtpClientEngine& engine) { return engine.changeDir(folder); });
}

FtpResult FtpClient::currentDir(std::string& folder)
{
    return forwarded(engine_.get(), unavailable_, [&](FtpClientEngine& engine) { return engine.currentDir(folder); });
}

FtpResult FtpClient::makeDir(const std::string& folder)
{
    return naming(engine_.get(), unavailable_, {&folder}, [&](FtpClientEngine& engine) { return engine.makeDir(folder); });
}

FtpResult FtpClient::removeDir(const std::string& folder)
{
    return naming(engine_.get(), unavailable_, {&folder}, [&](FtpClientEngine& engine) { return engine.removeDir(folder); });
}

FtpResult FtpClient::deleteFile(const std::string& path)
{
    return naming(engine_.get(), unavailable_, {&path}, [&](FtpClientEngine& engine) { return engine.deleteFile(path); });
}

FtpResult FtpClient::rename(const std::string& from, const std::string& to)
{
    // Both names are checked before the engine is called, so a bad target name stops the rename
    // before its first command.
    return naming(engine_.get(), unavailable_, {&from, &to}, [&](FtpClientEngine& engine) { return engine.rename(from, to); });
}

FtpResult FtpClient::list(std::vector<FtpListItem>& items)
{
    return forwarded(engine_.get(), unavailable_, [&](FtpClientEngine& engine) { return engine.list(items); });
}

FtpResult FtpClient::upload(const std::string& localFile, const std::string& remoteName, const Progress& progress,
                            const files::SourceSeen* seen, Sent* sent)
{
    // Only the remote name is checked; the local path never goes to the server as a name and may
    // hold any bytes.
    return naming(engine_.get(), unavailable_, {&remoteName},
                  [&](FtpClientEngine& engine) { return engine.upload(localFile, remoteName, progress, seen, sent); });
}

FtpResult FtpClient::download(const std::string& remoteName, const std::string& localFile, const Progress& progress)
{
    return naming(engine_.get(), unavailable_, {&remoteName}, [&](FtpClientEngine& engine) { return engine.download(remoteName, localFile, progress); });
}

FtpResult FtpClient::command(const std::string& verb, const std::string& argument)
{
    // The argument is checked like a name, whatever the verb; an empty one passes, so commands
    // without an argument are unaffected.
    return naming(engine_.get(), unavailable_, {&argument}, [&](FtpClientEngine& engine) { return engine.command(verb, argument); });
}

}  // namespace platform::net

// The finish e-mail of a run, sent by the task's logger to a real SMTP sink
// on 127.0.0.1 (the sink script of the SMTP client's tests).

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "backup/model/TaskTypes.h"
#include "backup/runner/TaskLogger.h"
#include "tests/backup/runner/RunnerTestSupport.h"
#include "tests/support/TestEnvironment.h"

namespace {

struct Received {
    std::vector<std::string> to;
    std::string data;
};

class SmtpSink {
public:
    SmtpSink()
    {
        process_.start("/usr/bin/python3", QStringList{SMTP_SINK_SCRIPT});
        if (!process_.waitForStarted(10000)) return;
        const QByteArray line = readLine(15000);
        if (line.startsWith("PORT ")) port_ = line.mid(5).trimmed().toInt();
    }
    ~SmtpSink()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    int port() const { return port_; }

    std::optional<Received> next()
    {
        const QByteArray line = readLine(10000);
        if (line.isEmpty()) return std::nullopt;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        Received r;
        for (const auto& v : o["to"].toArray()) r.to.push_back(v.toString().toStdString());
        r.data = o["data"].toString().toStdString();
        return r;
    }

private:
    QByteArray readLine(int timeoutMs)
    {
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(timeoutMs)) return {};
        return process_.readLine().trimmed();
    }

    QProcess process_;
    int port_ = 0;
};

// The message text as the reader sees it: soft line breaks joined, "=XX" decoded.
std::string decodeQuotedPrintable(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out += text[i];
        } else if (text.compare(i + 1, 2, "\r\n") == 0) {
            i += 2;
        } else if (text.compare(i + 1, 1, "\n") == 0) {
            i += 1;
        } else if (i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
    }
    return out;
}

TEST(TaskLoggerEmail, FinishMailCarriesTheRunsLog)
{
    SmtpSink sink;
    ASSERT_GT(sink.port(), 0);
    fwtest::TempDir dir;

    InstallTaskLogger({.clock = [] { return platform::encodeDateTime(2024, 3, 5, 14, 7, 9); }});
    TTask task;
    task.Name = "Daily";
    task.LogUseDefault = false;
    task.LogFileName = (dir / "task.log").string();
    task.EventAlertsUseDefault = false;
    task.ScheduledAlerts = TEventAlertsRec{};
    task.ScheduledAlerts[TAlertEvent::Finish] = {false, false, false, "", true, "ops@example.org", true};
    task.EmailSettingsUseDefault = false;
    task.SmtpServer = "127.0.0.1";
    task.SmtpServerPort = sink.port();
    task.EmailFrom = "backup@example.org";
    task.EmailSubject = "Automatic Backup Notification";

    TTaskLogger& logger = *TaskLoggerOf(task);
    logger.Log(ltStarted, "");
    logger.Log(ltFile, "Copied /home/alice/a.txt");
    logger.Log(ltFinished, "");
    SetTaskLogSinkFactory({});

    const auto got = sink.next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->to, std::vector<std::string>{"ops@example.org"});
    const std::size_t headerEnd = got->data.find("\r\n\r\n");
    ASSERT_NE(headerEnd, std::string::npos) << got->data;
    const std::string header = got->data.substr(0, headerEnd);
    EXPECT_NE(header.find("Subject: Automatic Backup Notification (Task Finished)"), std::string::npos) << header;
    const std::string data = decodeQuotedPrintable(got->data.substr(headerEnd));
    // The message keeps the body's lines; line ends on the wire may differ.
    const std::vector<std::string> lines = {
        "Task name: Daily",
        "05/03/2024 14:07:09: Task finished.",
        "Detailed backup log: ",
        "05/03/2024 14:07:09 Task started.",
        "05/03/2024 14:07:09 Copied /home/alice/a.txt",
    };
    std::size_t at = 0;
    for (const std::string& line : lines) {
        at = data.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << data;
        at += line.size();
    }
    EXPECT_EQ(data.find("Task finished.", data.find("Detailed backup log: ")), std::string::npos);
}

}  // namespace

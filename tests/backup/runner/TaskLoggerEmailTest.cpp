// The finish e-mail of a run, sent by the task's logger to a real SMTP sink
// on 127.0.0.1 (the sink script of the SMTP client's tests).

#include <gtest/gtest.h>


#include "backup/model/TaskTypes.h"
#include "backup/runner/log/TaskLogger.h"
#include "tests/backup/runner/RunnerTestSupport.h"
#include "tests/support/SmtpSink.h"
#include "tests/support/TestEnvironment.h"

namespace {

using fwtest::SmtpSink;
using fwtest::decodeQuotedPrintable;

// Sends a whole run through the logger and over a socket, so it covers what a recorded message
// can't show: the subject as it stands in the header, the body's encoding and the order of the
// lines.
TEST(TaskLoggerEmail, FinishMailCarriesTheRunsLog)
{
    SmtpSink sink;
    ASSERT_GT(sink.port(), 0);
    fwtest::TempDir dir;

    // Installed before the task is made, because a task gets its logger from the factory in place
    // at that moment. The fixed clock lets the stamps be compared as plain text.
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
    // Each search starts where the last match ended, so the lines must appear in this order and
    // not merely be present.
    std::size_t at = 0;
    for (const std::string& line : lines) {
        at = data.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << data;
        at += line.size();
    }
    // The finish line stands above the heading as the event, but is not repeated in the log below
    // it. The loop has already proved that the heading exists; without that, a search starting
    // from npos would pass for nothing.
    EXPECT_EQ(data.find("Task finished.", data.find("Detailed backup log: ")), std::string::npos);
}

}  // namespace

// The Advanced FTP Settings dialog offscreen, and FTP settings entered
// through the task dialog connecting to a real server (pyftpdlib).

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "backup/model/SettingsKeys.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/storage/ftp/FtpStorage.h"
#include "backup/ui/taskprop/TaskProp.h"
#include "backup/ui/taskprop/TaskPropFtpAdv.h"
#include "platform/net/FtpClient.h"
#include "tests/backup/ui/taskprop/FtpAdvDialogScript.h"
#include "tests/backup/ui/taskprop/TaskDialogHarness.h"
#include "tests/support/FtpServer.h"
#include "tests/support/TestEnvironment.h"

namespace {

using taskproptest::OnFtpAdvDialog;
using taskproptest::TaskDialogHarness;

// Runs the advanced FTP dialog first on its own, through EditFtpAdvancedSettings, and then from
// its button in the task dialog. The call that opens the dialog blocks until it closes, so a
// script is always handed to OnFtpAdvDialog beforehand and does its work while the dialog is up.
// Results are read from the TFtpServerConnection afterwards: OK must store the fields, another end
// must leave them alone. The last test takes the settings the whole way, from the controls through
// the registry to a log-in on a test server.
template <class W>
W* control(QWidget& form, const char* name)
{
    return form.findChild<W*>(QString::fromLatin1(name));
}

// Gives a value to each of the nine settings that fields() compares. The tests call it again for
// the expected side, so it must return the same values each time.
TFtpServerConnection sample()
{
    TFtpServerConnection ftp;
    ftp.ProxyUse = true;
    ftp.ProxyAddress = "proxy.example.com";
    ftp.ProxyPort = 8080;
    ftp.ProxyAuthUse = true;
    ftp.ProxyAuthLogin = "gate";
    ftp.ProxyAuthPassword = "gatepass";
    ftp.ReconnectRetries = 7;
    ftp.PauseBeforeRetry = 15;
    ftp.TimeOut = 40000;  // above the up-down's range: opens and is kept
    return ftp;
}

// Puts the settings into one tuple of copies, so a single comparison covers them all. A setting
// added to the dialog has to be added here too, or the Cancel and OK tests will not notice it.
auto fields(const TFtpServerConnection& f)
{
    return std::tuple(f.ProxyUse, f.ProxyAddress, f.ProxyPort, f.ProxyAuthUse, f.ProxyAuthLogin, f.ProxyAuthPassword,
                      f.ReconnectRetries, f.PauseBeforeRetry, f.TimeOut);
}

TEST(FtpAdvancedDialog, OpensOnOptionsWithEveryFieldLoaded)
{
    TFtpServerConnection ftp = sample();
    // Set when the script has run. Without it the checks inside could be skipped unnoticed, as
    // Edit would still return false and change nothing.
    bool opened = false;
    OnFtpAdvDialog(
        [](TTaskFTPAdvForm& form) {
            EXPECT_EQ(form.windowTitle(), "Advanced FTP Settings");
            // Proxy is the first tab, yet the dialog opens on Options, so the start page is set on
            // purpose and is not simply index 0.
            EXPECT_EQ(form.Pages()->tabText(form.Pages()->currentIndex()), "&Options");
            EXPECT_EQ(form.Pages()->tabText(0), "&Proxy");
            EXPECT_EQ(form.property(kHelpKeywordProperty).toString(), "/files/task.destination.html");
            EXPECT_TRUE(control<QCheckBox>(form, "ProxyUseCheckBox")->isChecked());
            EXPECT_EQ(control<QLineEdit>(form, "ProxyAddressEdit")->text(), "proxy.example.com");
            EXPECT_EQ(control<QSpinBox>(form, "ProxyPortEdit")->value(), 8080);
            EXPECT_TRUE(control<QCheckBox>(form, "ProxyAuthUseCheckBox")->isChecked());
            EXPECT_EQ(control<QLineEdit>(form, "ProxyAuthLoginEdit")->text(), "gate");
            EXPECT_EQ(control<QLineEdit>(form, "ProxyAuthPasswordEdit")->text(), "gatepass");
            EXPECT_EQ(control<QLineEdit>(form, "ProxyAuthPasswordEdit")->echoMode(), QLineEdit::Password);
            EXPECT_EQ(control<QSpinBox>(form, "ReconnectRetriesEdit")->value(), 7);
            EXPECT_EQ(control<QSpinBox>(form, "PauseBeforeRetryEdit")->value(), 15);
            // Above the 32767 that the neighbouring box allows. The value must be shown as stored,
            // or an OK without any edit would shorten the time-out.
            EXPECT_EQ(control<QSpinBox>(form, "TimeOutEdit")->value(), 40000);
            EXPECT_EQ(control<QSpinBox>(form, "ReconnectRetriesEdit")->maximum(), 32767);
            EXPECT_EQ(control<QSpinBox>(form, "ProxyPortEdit")->maximum(), 65535);
            EXPECT_EQ(control<QSpinBox>(form, "ProxyPortEdit")->minimum(), 0);
        },
        &opened);
    // The script pressed nothing, so the dialog ends without OK and the result is false.
    EXPECT_FALSE(EditFtpAdvancedSettings(ftp));
    EXPECT_TRUE(opened);
    EXPECT_EQ(fields(ftp), fields(sample()));
}

TEST(FtpAdvancedDialog, CancelAfterEditingEveryFieldChangesNothing)
{
    // The casts give both elements the same type; a plain nullptr beside a string would leave the
    // type of the list undecided.
    for (const char* close : {static_cast<const char*>("CancelButton"), static_cast<const char*>(nullptr)}) {  // Cancel, or closed another way
        SCOPED_TRACE(close ? close : "closed");
        TFtpServerConnection ftp = sample();
        OnFtpAdvDialog([close](TTaskFTPAdvForm& form) {
            // This tick has to come before the next one: with the proxy off it is disabled, and
            // click() on a disabled box does nothing.
            control<QCheckBox>(form, "ProxyAuthUseCheckBox")->click();
            control<QCheckBox>(form, "ProxyUseCheckBox")->click();
            // The proxy is off by now and these boxes are disabled, but values set from code still
            // arrive, so there is something for Cancel to throw away.
            control<QLineEdit>(form, "ProxyAddressEdit")->setText("other");
            control<QSpinBox>(form, "ProxyPortEdit")->setValue(3128);
            control<QLineEdit>(form, "ProxyAuthLoginEdit")->setText("x");
            control<QLineEdit>(form, "ProxyAuthPasswordEdit")->setText("y");
            control<QSpinBox>(form, "ReconnectRetriesEdit")->setValue(1);
            control<QSpinBox>(form, "PauseBeforeRetryEdit")->setValue(2);
            control<QSpinBox>(form, "TimeOutEdit")->setValue(3);
            if (close) control<QPushButton>(form, close)->click();
        });
        EXPECT_FALSE(EditFtpAdvancedSettings(ftp));
        EXPECT_EQ(fields(ftp), fields(sample()));
    }
}

TEST(FtpAdvancedDialog, OkStoresEveryFieldAndHighPorts)
{
    // The two ends of the port range and two values between them. 50021 is above 32767 and would
    // be lost if the port passed through a signed 16-bit number.
    for (int port : {0, 8080, 50021, 65535}) {
        SCOPED_TRACE(port);
        // A fresh connection has the proxy off, so the single click below turns it on.
        TFtpServerConnection ftp;
        OnFtpAdvDialog([port](TTaskFTPAdvForm& form) {
            control<QCheckBox>(form, "ProxyUseCheckBox")->click();
            control<QLineEdit>(form, "ProxyAddressEdit")->setText("127.0.0.1");
            control<QSpinBox>(form, "ProxyPortEdit")->setValue(port);
            control<QSpinBox>(form, "ReconnectRetriesEdit")->setValue(0);
            control<QSpinBox>(form, "TimeOutEdit")->setValue(32767);
            control<QPushButton>(form, "OkButton")->click();
        });
        EXPECT_TRUE(EditFtpAdvancedSettings(ftp));
        EXPECT_TRUE(ftp.ProxyUse);
        EXPECT_EQ(ftp.ProxyAddress, "127.0.0.1");
        EXPECT_EQ(ftp.ProxyPort, port);
        EXPECT_FALSE(ftp.ProxyAuthUse);
        EXPECT_EQ(ftp.ReconnectRetries, 0);
        // The script does not touch this box, so 60 is the default of a fresh connection, carried
        // through the dialog and back.
        EXPECT_EQ(ftp.PauseBeforeRetry, 60);
        EXPECT_EQ(ftp.TimeOut, 32767);
    }
}

// Login and password need both ticks. Row two has the log-in ticked but the proxy off, and
// everything below the proxy tick stays disabled.
TEST(FtpAdvancedDialog, EnablingFollowsTheTwoTicks)
{
    struct Row {
        bool proxyUse, authUse;
        bool proxy, auth;  // expected: address, port and the tick; login and password
    };
    const Row rows[] = {{false, false, false, false},
                        {false, true, false, false},
                        {true, false, true, false},
                        {true, true, true, true}};
    for (const Row& row : rows) {
        // Prints the two ticks as digits, so a failure in the second row is marked "01".
        SCOPED_TRACE(testing::Message() << row.proxyUse << row.authUse);
        TFtpServerConnection ftp = sample();
        ftp.ProxyUse = row.proxyUse;
        ftp.ProxyAuthUse = row.authUse;
        OnFtpAdvDialog([&row](TTaskFTPAdvForm& form) {
            for (const char* name : {"ProxyAddressLabel", "ProxyAddressEdit", "ProxyPortLabel", "ProxyPortEdit",
                                     "ProxyAuthUseCheckBox"})
                EXPECT_EQ(control<QWidget>(form, name)->isEnabled(), row.proxy) << name;
            for (const char* name : {"ProxyAuthLoginLabel", "ProxyAuthLoginEdit", "ProxyAuthPasswordLabel",
                                     "ProxyAuthPasswordEdit"})
                EXPECT_EQ(control<QWidget>(form, name)->isEnabled(), row.auth) << name;
            // The proxy tick must stay usable in all four rows, or a proxy once switched off could
            // not be switched on again.
            EXPECT_TRUE(control<QCheckBox>(form, "ProxyUseCheckBox")->isEnabled());
            control<QPushButton>(form, "OkButton")->click();
        });
        ASSERT_TRUE(EditFtpAdvancedSettings(ftp));
        // Disabled controls keep their values and store them.
        TFtpServerConnection expected = sample();
        // Only the two ticks differ from the sample. The address, the login and the password must
        // come back even from rows where their boxes were disabled.
        expected.ProxyUse = row.proxyUse;
        expected.ProxyAuthUse = row.authUse;
        EXPECT_EQ(fields(ftp), fields(expected));
    }
    // The rules alone, also painting the boxes.
    const auto states = FtpAdvControlStates(true, false);
    const auto login = std::find_if(states.begin(), states.end(), [](const auto& s) { return s.name == "ProxyAuthLoginEdit"; });
    ASSERT_NE(login, states.end());
    EXPECT_EQ(login->paint, TControlPaint::ButtonFace);
}

class FtpDestination : public testing::Test {
protected:
    FtpDestination() { ResetRememberedTaskPropPage(); }

    // Name, ID, a source and a filter, but no destination: each test sets that up itself, in the
    // task or through the dialog.
    static void makeValid(TTask& task)
    {
        task.Name = "FTP";
        task.GenerateID();
        task.SourceFolders.Add("/home/alice");
        task.Filters.Add();
    }

    fwtest::ScopedRegistry registry_;
    TaskDialogHarness harness_;
};

TEST_F(FtpDestination, AdvancedButtonWritesIntoTheTaskAndRunsTheRules)
{
    TTask task;
    makeValid(task);
    task.DestType = dstFtp;
    harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        auto* advanced = form.ControlAs<QPushButton>("DestFtpAdvancedSettingsButton");
        // A probe: the rules enable this box for an FTP destination, so switching it off by hand
        // shows later whether they have run.
        form.Control("DestFtpAddressEdit")->setEnabled(false);
        // The script must be waiting before the click, because click() does not return until the
        // advanced dialog has closed.
        OnFtpAdvDialog([](TTaskFTPAdvForm& adv) { control<QPushButton>(adv, "CancelButton")->click(); });
        advanced->click();
        EXPECT_FALSE(form.Control("DestFtpAddressEdit")->isEnabled());  // no rules after Cancel

        OnFtpAdvDialog([](TTaskFTPAdvForm& adv) {
            control<QSpinBox>(adv, "ProxyPortEdit")->setValue(50021);
            control<QPushButton>(adv, "OkButton")->click();
        });
        advanced->click();
        // Already in the task while the task dialog is still open, so its own Cancel has to take
        // the value back.
        EXPECT_EQ(task.FtpServer.ProxyPort, 50021);
        EXPECT_TRUE(form.Control("DestFtpAddressEdit")->isEnabled());  // the rules ran
    });
    EXPECT_TRUE(harness_.leftOpen);
    EXPECT_EQ(task.FtpServer.ProxyPort, 21);  // the task dialog's Cancel undid it
}

// Settings typed into the pages, stored, read back as a run reads them, and
// used by the FTP client: log-in, the folder and its listing.
TEST_F(FtpDestination, StoredSettingsConnect)
{
    // The same server also plays the proxy, and these arguments are the log-in it expects in that
    // role.
    fwtest::FtpServer server({"--proxy-user", "gate", "--proxy-password", "gatepass"});
    // Without a port the server did not start, and the rows below would fail for a reason that has
    // nothing to do with them.
    ASSERT_GT(server.port(), 0);
    std::filesystem::create_directories(server.root() / "backup");
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before a client lists it.
    std::ofstream(server.root() / "backup" / "hello.txt") << "hello";

    struct Row {
        const char* what;
        // Serves twice: as the setting typed into the form and as what the server's command log
        // must show at the end.
        bool passive;
        bool proxy;
        const char* password;
    };
    const Row rows[] = {
        {"passive", true, false, fwtest::FtpServer::kPassword},
        {"active", false, false, fwtest::FtpServer::kPassword},
        {"through the proxy log-in", true, true, fwtest::FtpServer::kPassword},
        {"wrong password", true, false, "wrong"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // All rows share one server, so a log-in from an earlier row could otherwise satisfy the
        // checks of this one.
        server.clearCommands();
        TTask task;
        makeValid(task);
        ASSERT_TRUE(harness_.Edit(task, [&](TTaskPropertiesForm& form) {
            auto* kind = form.ControlAs<QComboBox>("DestSelComboBox");
            kind->setCurrentIndex(1);
            // setCurrentIndex does not send activated, the signal of a user's choice, so it is
            // sent by hand to make the form switch to FTP.
            emit kind->activated(1);
            form.ControlAs<QLineEdit>("DestFtpAddressEdit")->setText("127.0.0.1");
            form.ControlAs<QSpinBox>("DestFtpPortUpDown")->setValue(server.port());
            form.ControlAs<QLineEdit>("DestFtpAuthLoginEdit")->setText(fwtest::FtpServer::kUser);
            form.ControlAs<QLineEdit>("DestFtpAuthPasswordEdit")->setText(row.password);
            form.ControlAs<QLineEdit>("DestFtpFolderEdit")->setText("/backup/");
            form.ControlAs<QCheckBox>("DestFtpPassiveModeCheckBox")->setChecked(row.passive);
            if (row.proxy) {
                OnFtpAdvDialog([&server](TTaskFTPAdvForm& adv) {
                    adv.Pages()->setCurrentIndex(0);
                    control<QCheckBox>(adv, "ProxyUseCheckBox")->click();
                    control<QLineEdit>(adv, "ProxyAddressEdit")->setText("127.0.0.1");
                    // The same port as the destination, so both log-ins land in one command log
                    // and their order can be compared.
                    control<QSpinBox>(adv, "ProxyPortEdit")->setValue(server.port());
                    control<QCheckBox>(adv, "ProxyAuthUseCheckBox")->click();
                    control<QLineEdit>(adv, "ProxyAuthLoginEdit")->setText("gate");
                    control<QLineEdit>(adv, "ProxyAuthPasswordEdit")->setText("gatepass");
                    control<QPushButton>(adv, "OkButton")->click();
                });
                // Blocks until the script above has pressed OK, after which the proxy settings are
                // in the task.
                form.ControlAs<QPushButton>("DestFtpAdvancedSettingsButton")->click();
            }
            form.ControlAs<QLineEdit>("DestLocalFolderEdit")->setText("/unused");
            form.OkButton()->click();
        }));

        const std::string key = std::string(kSectionTasks) + "\\Ftp";
        ASSERT_TRUE(task.SaveToRegistry(key));
        // A new task filled from the registry alone, so a setting that was never stored cannot
        // slip through from the edited one.
        TTask run;
        run.LoadFromRegistry(key);
        EXPECT_EQ(run.DestType, dstFtp);

        platform::net::FtpClient client;
        const platform::net::FtpResult login = client.connect(FtpConnectSettingsOf(run));
        // Turned into a std::string so that the characters are compared; two plain pointers would
        // compare addresses.
        if (row.password != std::string(fwtest::FtpServer::kPassword)) {
            EXPECT_FALSE(login);
            // 530 is the FTP reply for a log-in that was refused. It shows that the connection
            // itself worked and only the password was wrong.
            EXPECT_EQ(login.code, 530);
            EXPECT_NE(login.reply.find("Authentication failed"), std::string::npos) << login.reply;
            // The remaining steps need a session, which this row does not have.
            continue;
        }
        ASSERT_TRUE(login) << login.reply;
        ASSERT_TRUE(client.changeDir(run.GetFtpDestinationFolder(-1)));
        std::vector<platform::net::FtpListItem> items;
        ASSERT_TRUE(client.list(items));
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].name, "hello.txt");
        client.quit(std::chrono::seconds(5));

        const std::vector<std::string> commands = server.commands();
        // Gives the position of a command, or the size of the list when it is missing. With ten
        // commands a missing one gives 10, so "less than size" means found.
        const auto at = [&](const std::string& line) {
            return std::find(commands.begin(), commands.end(), line) - commands.begin();
        };
        EXPECT_LT(at("USER tester"), static_cast<long>(commands.size()));
        if (row.proxy) {
            // The proxy log-in must come first. If it were missing, its position would be the size
            // of the list and the comparison would fail as well.
            EXPECT_LT(at("USER gate"), at("USER tester"));
        }
        const bool sawPassive = std::any_of(commands.begin(), commands.end(), [](const std::string& c) {
            // rfind with position 0 tests only the start of the line. EPSV counts too, since a
            // client may use either command for passive mode.
            return c.rfind("PASV", 0) == 0 || c.rfind("EPSV", 0) == 0;
        });
        // Checked both ways: a passive row must show such a command and the active row must show
        // none.
        EXPECT_EQ(sawPassive, row.passive);
    }
}

}  // namespace

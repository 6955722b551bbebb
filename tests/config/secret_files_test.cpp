// Files that may hold secrets or tell who talked to whom are created
// readable for the gateway's account and its group only, whatever the umask.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/eventlog.h"
#include "config/extra_settings.h"
#include "config/servers.h"
#include "config_fixture.h"
#include "util/files.h"

namespace kx::test {
namespace {

using SecretFiles = ConfigTest;

// The logs hold what callers typed: the gateway's account alone reads them.
// The server list is the door's to read as well (its group).
TEST_F(SecretFiles, LogAndOldLogAre0600ServerListIs0640) {
    const mode_t saved = ::umask(0);
    g.settings.vMaxLogSize = 1024;
    WriteEventLog(g, "first");
    WriteEventLog(g, std::string(2000, 'x'));
    WriteEventLog(g, "after the rotation");  // KORVEX.OLD
    SaveIrcServers(dir.path(), {"irc.example.net"});
    CreateEmptyFile(dir.File("IRC-S2.CFG"), false, kServerFileMode);
    ::umask(saved);
    for (const char* name : {"KORVEX.LOG", "KORVEX.OLD", "IRC-S.CFG", "IRC-S2.CFG"}) {
        struct stat st{};
        ASSERT_EQ(::stat(dir.File(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, std::string(name).rfind("KORVEX.", 0) == 0 ? 0600u : 0640u) << name;
    }
    // A log an earlier version left readable for its group becomes the account's alone.
    ASSERT_EQ(::chmod(dir.File("KORVEX.LOG").c_str(), 0640), 0);
    WriteEventLog(g, "again");
    struct stat st{};
    ASSERT_EQ(::stat(dir.File("KORVEX.LOG").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Loading a SASL password makes the process non-dumpable: no core file and
// no other program of the account can read its memory. Checked in a child
// process, so that the test program stays as it is.
TEST_F(SecretFiles, SaslPasswordMakesTheProcessNonDumpable) {
    auto dumpableAfterLoading = [this](const std::string& ini) {
        dir.Write("KORVEX.INI", ini);
        const pid_t child = ::fork();
        if (child == 0) {
            ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);  // however the test program was started
            ReloadExtraSettings(g);
            _exit(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(dumpableAfterLoading("[Server irc.example.net]\r\nTLS=yes\r\nSASLUser=joe\r\n"), 1);
    EXPECT_EQ(dumpableAfterLoading("[Server irc.example.net]\r\nSASLUser=joe\r\nSASLPassword=hunter2\r\n"), 0);
}

}  // namespace
}  // namespace kx::test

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

TEST_F(SecretFiles, LogOldLogAndServerListAre0640) {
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
        EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
    }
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

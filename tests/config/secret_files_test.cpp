// Files that may hold secrets or tell who talked to whom are created
// readable for the gateway's account and its group only, whatever the umask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/eventlog.h"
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

}  // namespace
}  // namespace kx::test

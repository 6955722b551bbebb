// KORVEX.INI and the sample installation writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/extra_settings.h"
#include "config/hostbbs.h"
#include "config/sample_bbs.h"
#include "config/servers.h"
#include "config_fixture.h"
#include "util/files.h"

namespace kx {
namespace {

// Checks that KORVEX.INI keys are read by name and that WriteSampleInstallation produces files the
// gateway's own readers accept. The writer tests go from options to files in the fixture's
// temporary folder, then compare sizes, fixed offsets and decoded records. The last test runs the
// command-line tool as a separate process and judges it by its output, its files and its exit
// status.
class ExtraSettingsTest : public test::ConfigTest {};

TEST_F(ExtraSettingsTest, KeysValuesAndDefaults) {
    // KORVEX.INI has not been written yet: a missing file gives the caller's default, not an
    // error.
    EXPECT_EQ(ReadExtraSetting(dir.path(), "WebSiteAddress", "dflt"), "dflt");
    dir.Write("KORVEX.INI",
              "# maker's addresses\r\n"
              "WebSiteAddress = https://example.test/ \r\n"
              "  supportaddress=https://example.test/help?a=b\n"
              "#DonateAddress=https://commented.test/\n"
              "broken line\n"
              "Empty=\n");
    // The first = splits a line, so ?a=b stays in the value. "Empty=" is present and gives "",
    // while a commented-out key or a line without = counts as absent and gives the default.
    struct Case {
        std::string key, value;
    } cases[] = {
        {"WebSiteAddress", "https://example.test/"},
        {"SUPPORTADDRESS", "https://example.test/help?a=b"},
        {"DonateAddress", "dflt"},
        {"Empty", ""},
        {"broken line", "dflt"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadExtraSetting(dir.path(), c.key, "dflt"), c.value) << c.key;
    // Built-in download root carries no credentials.
    EXPECT_EQ(std::string(kDefaultUpdateDownloadRoot).find('@'), std::string::npos);
}

class SampleBbsTest : public test::ConfigTest {};

TEST_F(SampleBbsTest, WritesReadableRecords) {
    SampleBbsOptions opt;
    opt.nodes = 4;
    opt.name = "A Board Name";
    opt.ircHost = "LocalHost";
    opt.ircPort = 16667;
    const auto r = WriteSampleInstallation(dir.File("bbs"), opt);
    EXPECT_EQ(r.mainDir, dir.File("bbs"));
    EXPECT_EQ(r.dataDir, dir.File("bbs/DATA"));
    EXPECT_EQ(r.files.size(), 5u);

    const std::string sys = ReadSysPaths(r.mainDir);
    EXPECT_EQ(SysPath(sys, 1), r.mainDir);
    EXPECT_EQ(SysPath(sys, 6), r.dataDir);
    EXPECT_EQ(SysPath(sys, 2), "");
    EXPECT_EQ(FileSize(r.mainDir + "/SYSPATHS.CFG"), 400);
    EXPECT_EQ(FileSize(r.mainDir + "/MAIN.CFG"), 372);
    // One 106-byte record per node plus one more: 4 nodes give 5 * 106 = 530 bytes.
    EXPECT_EQ(FileSize(r.dataDir + "/CONTROL.DAT"), 5 * 106);
    // Record 3, counted from 0, starts at 3 * 106 = 318 and its 32-byte name field at 350. "Sample
    // Caller 3" has 15 characters, so 17 spaces fill the field.
    const std::string control = ReadBytesAt(r.dataDir + "/CONTROL.DAT", 3 * 106 + 32, 32);
    EXPECT_EQ(control, "Sample Caller 3" + std::string(17, ' '));
    EXPECT_EQ(GetInt16(ReadBytesAt(r.mainDir + "/BRAMBLE.CFG", 0, 144), 132), 3);
    EXPECT_EQ(FileSize(r.mainDir + "/BRAMBLE.CFG"), 144);
    // The host comes back in lower case although the option was "LocalHost".
    EXPECT_EQ(LoadIrcServers(r.mainDir), std::vector<std::string>{"localhost 16667 0"});

    Gateway h;
    h.host.mainDir = r.mainDir;
    h.host.dataDir = r.dataDir;
    const std::string main = ReadMainConfig(h);
    EXPECT_EQ(RecordText(main, 0, 40), "A Board Name");
    EXPECT_EQ(GetInt16(main, 210), 4);

    // Writing again over the same folder replaces the files.
    opt.nodes = 1;
    // CONTROL.DAT must shrink from 530 to 212 bytes, so overwriting the old file without
    // truncating it would fail here.
    WriteSampleInstallation(dir.File("bbs"), opt);
    EXPECT_EQ(FileSize(r.dataDir + "/CONTROL.DAT"), 2 * 106);
}

TEST_F(SampleBbsTest, RefusesWhatTheRecordsCannotHold) {
    EXPECT_THROW(WriteSampleInstallation(dir.File(std::string(40, 'x')), {}), std::runtime_error);
    SampleBbsOptions opt;
    opt.nodes = -1;
    EXPECT_THROW(WriteSampleInstallation(dir.File("a"), opt), std::runtime_error);
    EXPECT_THROW(WriteSampleInstallation("", {}), std::runtime_error);
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// The command-line tool around the writer (skipped when it is not built).
TEST_F(SampleBbsTest, ToolWritesAndLists) {
    const std::string tool = std::string(KX_BIN_DIR) + "/korvex-samplebbs";
    if (!FileExists(tool)) GTEST_SKIP() << "korvex-samplebbs not built";
    // The single quotes keep the shell from splitting names at spaces; 2>&1 puts error text into
    // `out`, which a failed check prints.
    const std::string cmd = "'" + tool + "' '" + dir.File("t") +
                            "' --nodes 1 --name 'Tool Board' --irc-host 127.0.0.1 --irc-port 16668 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // The pipe is read to its end first, so the tool cannot block on a full pipe. pclose then
    // waits for it and returns its wait status, which is 0 for a normal exit with code 0.
    EXPECT_EQ(::pclose(p), 0) << out;
    EXPECT_NE(out.find("wrote " + dir.File("t") + "/SYSPATHS.CFG"), std::string::npos) << out;
    EXPECT_EQ(dir.Read("t/IRC-S.CFG"), "127.0.0.1 16668 0\r\n");
    EXPECT_EQ(FileSize(dir.File("t/DATA/CONTROL.DAT")), 2 * 106);
    EXPECT_NE(std::system(("'" + tool + "' --nodes x >/dev/null 2>&1").c_str()), 0);
}

}  // namespace
}  // namespace kx

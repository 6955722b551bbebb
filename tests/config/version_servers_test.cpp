// The product version record and the IRC server list file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/servers.h"
#include "config/version_record.h"
#include "config_fixture.h"
#include "util/files.h"

namespace kx {
namespace {

using Strings = std::vector<std::string>;

// Each test starts with a path to KXDATA.DAT in the fixture's directory and no file there. The
// record is 66 bytes: a 6-byte date stamp at 0, then four 15-byte version fields at 6, 21, 36 and
// 51, so 6 + 4 * 15 = 66.
class VersionRecordTest : public test::ConfigTest {
protected:
    std::string path = VersionRecordPath(dir.path());
};

TEST_F(VersionRecordTest, GatewayVersionIntoANewFile) {
    // The gateway field is the last, so a first write has to create the 51 bytes before it as
    // NULs. The ten characters of the version are padded with five spaces to fill the 15.
    WriteVersionField(path, VersionField::Gateway, "1.1.060402");
    EXPECT_EQ(dir.Read("KXDATA.DAT"), std::string(51, '\0') + "1.1.060402     ");
    WriteVersionField(path, VersionField::DateStamp, "061216");
    WriteVersionField(path, VersionField::Updater, "1.1.060118-and-a-long-tail");
    const auto v = ReadAllVersions(path);
    // Reading turns a field of NULs into an empty string but keeps the padding spaces, so a caller
    // that compares versions must trim them first. The updater's text was cut at 15 bytes, or it
    // would have run into the field at 21.
    EXPECT_EQ(v, (std::array<std::string, 5>{"061216", "1.1.060118-and-", "", "", "1.1.060402     "}));
    EXPECT_EQ(FileSize(path), 66);
}

TEST_F(VersionRecordTest, ReadModifyWriteKeepsTheRest) {
    std::string rec(66, '\0');
    PutText(rec, 21, 15, "2.0.051101");
    PutText(rec, 36, 15, "3.2.060101");
    // Forty bytes end four characters into the field at 36. The write at 51 must leave those four
    // as they are and fill the gap of 11 bytes, 40 to 50, with NULs.
    dir.Write("KXDATA.DAT", rec.substr(0, 40) );  // short: mail server field cut
    WriteVersionField(path, VersionField::Gateway, "1.1.060402");
    std::string want = rec.substr(0, 40) + std::string(11, '\0') + "1.1.060402     ";
    EXPECT_EQ(dir.Read("KXDATA.DAT"), want);
    // A file longer than the record keeps its tail, so the write must not cut it to 66 bytes. The
    // ten-digit stamp is cut to six.
    dir.Write("KXDATA.DAT", rec + "beyond the record");
    WriteVersionField(path, VersionField::DateStamp, "0612160000");
    EXPECT_EQ(dir.Read("KXDATA.DAT"), "061216" + rec.substr(6) + "beyond the record");
}

TEST_F(VersionRecordTest, MissingFileReadsEmptyAndStaysMissing) {
    EXPECT_EQ(ReadAllVersions(path), (std::array<std::string, 5>{}));
    EXPECT_FALSE(dir.Exists("KXDATA.DAT"));
    EXPECT_THROW(WriteVersionField(dir.File("gone/KXDATA.DAT"), VersionField::Gateway, "x"),
                 std::runtime_error);
}

// The build is the run of digits that opens the last dotted part, read as decimal: 060402 gives
// 60402, and 06040x stops at the x and gives 6040. No digits gives 0. Spaces and NULs around the
// version do not count, so a padded field can be passed straight from the record.
TEST(InstalledBuildNumber, Cases) {
    struct Case {
        std::string version;
        int32_t build;
    } cases[] = {
        {"1.1.060402     ", 60402}, {"", 0},   {std::string(15, '\0'), 0}, {"   ", 0},
        {"abc", 0},                  {"12", 12}, {"1.1.06040x", 6040},           {" 2.0.051101 ", 51101},
        {std::string("1.1.060402\0\0\0\0\0", 15), 60402},
    };
    for (const auto& c : cases) EXPECT_EQ(InstalledBuildNumber(c.version), c.build) << c.version;
    EXPECT_EQ(FormatScanDate(1143993809), "060402");
}

class ServersTest : public test::ConfigTest {
protected:
    std::string file = IrcServerFilePath(dir.path());
};

TEST_F(ServersTest, LoadSkipsBlankLinesAndStopsAt101) {
    EXPECT_TRUE(LoadIrcServers(dir.path()).empty());
    dir.Write("IRC-S.CFG", "newserver 6667 0\r\n\r\n   \r\n");
    EXPECT_EQ(LoadIrcServers(dir.path()), Strings{"newserver 6667 0"});
    SaveIrcServers(dir.path(), LoadIrcServers(dir.path()));
    EXPECT_EQ(dir.Read("IRC-S.CFG"), "newserver 6667 0\r\n");

    dir.Write("IRC-S.CFG", " a 1 0 \nb 2 0\rc 3 0\r\nd");  // any line end; lines kept unchanged
    EXPECT_EQ(LoadIrcServers(dir.path()), (Strings{" a 1 0 ", "b 2 0", "c 3 0", "d"}));

    std::string many;
    // The blank line after each entry shows what the limit counts: if blank lines used it up, the
    // list would end near s51 instead of at s101.
    for (int i = 1; i <= 103; ++i) many += "s" + std::to_string(i) + " 6667 0\r\n\r\n";
    dir.Write("IRC-S.CFG", many);
    const Strings listed = LoadIrcServers(dir.path());
    ASSERT_EQ(listed.size(), 101u);
    EXPECT_EQ(listed.back(), "s101 6667 0");
}

TEST_F(ServersTest, SaveDropsEmptiedLinesAndKeepsTheUnlisted) {
    std::string many;
    for (int i = 1; i <= 103; ++i) many += "s" + std::to_string(i) + " 6667 0\r\n";
    dir.Write("IRC-S.CFG", many);
    Strings listed = LoadIrcServers(dir.path());
    listed[0] = "";     // deleted
    listed[1] = "   ";  // deleted
    listed[2] = "renamed 7000 3";
    // The list holds 101 of the 103 lines, so saving has to take s102 and s103 from the file
    // itself and put them after the listed ones. Writing the list alone would lose them.
    SaveIrcServers(dir.path(), listed);
    const Strings after = LoadIrcServers(dir.path());
    EXPECT_EQ(after.front(), "renamed 7000 3");
    // 103 lines less the two deleted leaves 101: the renamed one and s4 to s103. The two that were
    // past the limit are now inside it.
    EXPECT_EQ(after.size(), 101u);
    const std::string text = dir.Read("IRC-S.CFG");
    EXPECT_NE(text.find("s101 6667 0\r\ns102 6667 0\r\ns103 6667 0\r\n"), std::string::npos);
    EXPECT_EQ(text.find("s1 6667"), std::string::npos);
    SaveIrcServers(dir.path(), {});
    EXPECT_EQ(dir.Read("IRC-S.CFG"), "");
    EXPECT_THROW(SaveIrcServers(dir.File("gone"), {"x 1 0"}), std::runtime_error);
}

TEST(ServerLines, EditorReading) {
    // The port stays text while the flags are a number. A number may have a fraction or an
    // exponent: 1e1 gives flags 10, and 0.98 comes back as .98 without its leading zero. A word
    // such as x, or a missing field, reads as 0.
    struct Case {
        std::string line, host, port;
        int32_t flags;
    } cases[] = {
        {"MyServer    6667   12", "MyServer", "6667", 12},
        {"  irc.example.net 6697 3 secret  pass ", "irc.example.net", "6697", 3},
        {"lonely", "lonely", "0", 0},
        {"h x y", "h", "0", 0},
        {"h 66.5 1e1", "h", "66.5", 10},
        {"", "", "0", 0},
        {"h 0.98 -3", "h", ".98", -3},
    };
    for (const auto& c : cases) {
        const IrcServerEntry e = ParseIrcServerLine(c.line);
        EXPECT_EQ(e.host, c.host) << c.line;
        EXPECT_EQ(e.port, c.port) << c.line;
        EXPECT_EQ(e.flags, c.flags) << c.line;
    }
    // A megabyte of spaces collapses without trouble.
    EXPECT_EQ(ParseIrcServerLine("h" + std::string(1 << 20, ' ') + "7").port, "7");
}

TEST(ServerLines, FlagsAndWriting) {
    for (int f = 0; f <= 15; ++f) {
        const ServerSwitches s = DecodeServerFlags(f);
        EXPECT_EQ(s, (ServerSwitches{(f & 1) != 0, (f & 2) != 0, (f & 4) != 0, (f & 8) != 0})) << f;
        EXPECT_EQ(EncodeServerFlags(s), f);
    }
    // 16 and 1000 turn on all four switches instead of being masked. The low four bits of 1000 are
    // 8, so a mask would set only the last. A negative value turns on none, though the bits of -1
    // are all set.
    EXPECT_EQ(DecodeServerFlags(16), (ServerSwitches{true, true, true, true}));
    EXPECT_EQ(DecodeServerFlags(1000), (ServerSwitches{true, true, true, true}));
    EXPECT_EQ(DecodeServerFlags(-1), ServerSwitches{});
    EXPECT_EQ(DecodeServerFlags(12), (ServerSwitches{false, false, true, true}));

    EXPECT_EQ(FormatIrcServerLine("", "", {}), "unknown 0 0");
    EXPECT_EQ(FormatIrcServerLine("  MyServer ", " 6667 ", DecodeServerFlags(12)), "myserver 6667 12");
    EXPECT_EQ(FormatIrcServerLine("X", "1", DecodeServerFlags(16)), "x 1 15");
    EXPECT_EQ(ServerLinePassword("myserver 6667 0  s3cret word "), "s3cret word");
    // Runs of spaces are skipped here, so this line has no fourth field. LookupServerPassword
    // counts differently, as the shifted host in its test shows.
    EXPECT_EQ(ServerLinePassword("MyServer    6667   12"), "");
    // The new host, port and switches replace the first three fields, and the old line's password
    // is carried over, so an edit does not lose it.
    EXPECT_EQ(RewriteIrcServerLine("old 1 0 pw", "New", "2", {true, false, false, false}), "new 2 1 pw");
    EXPECT_EQ(RewriteIrcServerLine("old 1 0", "New", "2", {}), "new 2 0");
}

// The first line of the host gives the password, whatever its port; it is
// held back only from a plain connection to a host marked for TLS (by
// KORVEX.INI or by its line's TLS port). KORVEX.INI's Password= comes first.
TEST_F(ServersTest, GatewayPasswordLookup) {
    EXPECT_EQ(LookupServerPassword(dir.path(), "any", false, false).password, "");  // no file
    dir.Write("IRC-S.CFG",
              "other 6667 0 nope\r\n"
              "myserver 6667 0  secret \r\n"
              "MYSERVER 6667 0 second\r\n"
              "myserver 7000 0 seven\r\n"
              "plain 6667 0\r\n"
              "shifted  6667 0 pw\r\n"
              "lf 1 0 unix\n"
              "secure 6697 0 tlspw\r\n"
              "secure 6667 0 notthis\r\n"
              "plus +7000 0 pluspw\r\n"
              "marked 6667 0 markedpw\r\n"
              "private 6667 0 fromcfg\r\n");
    g.extra.servers = {{"marked", ServerSettings{.tls = true}},
                       {"private", ServerSettings{.password = "fromini"}},
                       {"privatetls", ServerSettings{.tls = true, .password = "initls"}}};
    // tls says how the connection is made, not how the host is marked. For shifted, the second
    // space after the host makes an empty field, so the flags digit is read as the start of the
    // password.
    struct Case {
        std::string host;
        bool tls;
        std::string password;
        bool heldBack;
    } cases[] = {
        {"MYSERVER", false, "secret", false},
        {" myServer ", false, "secret", false},
        {"myserver", true, "secret", false},    // the first line, whatever the port
        {"plain", false, "", false},
        {"shifted", false, "0 pw", false},
        {"lf", false, "unix", false},
        {"missing", true, "", false},
        {"secure", true, "tlspw", false},
        {"secure", false, "", true},            // its first line names the TLS port: not in clear
        {"plus", false, "", true},
        {"plus", true, "pluspw", false},
        {"marked", false, "", true},            // TLS=yes in KORVEX.INI
        {"marked", true, "markedpw", false},
        {"private", false, "fromini", false},   // KORVEX.INI's own password first
        {"privatetls", false, "", true},
        {"privatetls", true, "initls", false},
    };
    for (const auto& c : cases) {
        const ServerPassword p = LookupServerPassword(g, c.host, c.tls);
        EXPECT_EQ(p.password, c.password) << c.host << (c.tls ? " over TLS" : " plain");
        // heldBack is a text, filled when a password exists but is not given out. It tells secure
        // on a plain connection from plain, which has no password: both return an empty one.
        EXPECT_EQ(!p.heldBack.empty(), c.heldBack) << c.host << (c.tls ? " over TLS" : " plain") << ": " << p.heldBack;
    }
}

// A password in IRC-S.CFG that the door's group (or anybody) can read is
// warned about; one only the gateway's account reads is not.
TEST_F(ServersTest, ReadablePasswordWarning) {
    dir.Write("IRC-S.CFG", "host 6667 0\r\n");
    ::chmod(file.c_str(), 0644);
    EXPECT_EQ(ReadableServerPasswordWarning(dir.path()), "");  // no password
    dir.Write("IRC-S.CFG", "host 6667 0\r\nother 6667 0 pw\r\n");
    ::chmod(file.c_str(), 0640);
    EXPECT_NE(ReadableServerPasswordWarning(dir.path()).find("Password="), std::string::npos);
    ::chmod(file.c_str(), 0600);
    EXPECT_EQ(ReadableServerPasswordWarning(dir.path()), "");
}

TEST_F(ServersTest, GarbageFile) {
    std::string junk;
    for (int i = 0; i < 200000; ++i) junk += std::string("h\0 1 0 x\r\n", 10);
    junk += "real 1 0 found\r\n";
    dir.Write("IRC-S.CFG", junk);
    EXPECT_EQ(LoadIrcServers(dir.path()).size(), 101u);
    EXPECT_EQ(LookupServerPassword(dir.path(), "real", false, false).password, "found");
    EXPECT_EQ(LoadIrcServers(dir.path())[0], std::string("h\0 1 0 x", 8));

    // A pipe in place of the file: nothing read, saving fails, nothing blocks.
    std::filesystem::remove(file);
    // Opening a pipe for reading normally waits for a writer, and none comes here. The path has to
    // be free first, because mkfifo fails on an existing name.
    ASSERT_EQ(::mkfifo(file.c_str(), 0666), 0);
    EXPECT_TRUE(LoadIrcServers(dir.path()).empty());
    EXPECT_EQ(LookupServerPassword(dir.path(), "real", false, false).password, "");
    EXPECT_THROW(SaveIrcServers(dir.path(), {"x 1 0"}), std::runtime_error);
}

}  // namespace
}  // namespace kx

// KORVEX.INI sections: reading, warnings, look-up by host, the TLS rule and
// writing back without losing the sysop's lines.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/eventlog.h"
#include "config/extra_settings.h"
#include "config_fixture.h"
#include "util/files.h"

namespace kx {
namespace {

// Checks the way from KORVEX.INI text to settings and back: parsing with line-numbered warnings,
// look-up by host, the TLS decision, fingerprint normalising, and edits that leave other lines
// alone. The tests on plain strings come first; the file tests then use the fixture's folder and
// Gateway, where ReloadExtraSettings must fill g.extra and send its warnings to both the event log
// and the reporter. kSample is the shared input, and several writing tests parse their own result
// again to show that writer and reader agree.
const std::string kFp = "AB:CD:EF:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";
// The form in which settings hold a fingerprint: 64 upper-case hex digits without colons. kFp is
// the same 32 bytes as colon-separated pairs, some in lower case, so comparing the two covers both
// conversions.
const std::string kFpNorm = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";

// The # in the address and the ; and # in the quoted password must not start a comment, while the
// ; after spaces and the # after a tab must. Letter case varies in keys and section names. The
// writing test searches for exact pieces of this text, so its spacing matters.
const char* const kSample =
    "; KORVEX extra settings\r\n"
    "WebSiteAddress=https://example.test/#top\r\n"
    "\r\n"
    "[Network]\r\n"
    "CodePage=CP437          ; the BBS's code page\r\n"
    "floodburst = 3\r\n"
    "FloodInterval=250\t# ms\r\n"
    "\r\n"
    "[Server irc.example.net]  ; one section per host\r\n"
    "TLS=yes\r\n"
    "TLSFingerprint=AB:CD:EF:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89\r\n"
    "SASLUser=name\r\n"
    "SASLPassword=\"p;ss #word\"\r\n"
    "Charset=ISO-8859-1\r\n"
    "[SERVER Other.Example.NET]\r\n"
    "tls=no\r\n"
    "Password=\" server pw\"\r\n";

TEST(ExtraSettings, ReadsSectionsKeysAndComments) {
    std::vector<std::string> warnings;
    const ExtraSettings s = ParseExtraSettings(kSample, &warnings);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_EQ(s.network, (NetworkSettings{CodePage::CP437, 3, 250}));
    ASSERT_EQ(s.servers.size(), 2u);
    // The host is trimmed and compared without regard to letter case, but must match as a whole:
    // "irc.example" below finds nothing.
    const ServerSettings* a = s.FindServer("  IRC.Example.Net ");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->tls, true);
    EXPECT_EQ(a->tlsFingerprint, kFpNorm);
    EXPECT_EQ(a->saslUser, "name");
    EXPECT_EQ(a->saslPassword, "p;ss #word");
    EXPECT_EQ(a->charset, "ISO-8859-1");
    EXPECT_EQ(s.ForServer("other.example.net").tls, false);
    EXPECT_EQ(s.ForServer("other.example.net").password, " server pw");
    // The Password of the second section must not spill over into the first.
    EXPECT_EQ(a->password, "");
    EXPECT_EQ(s.FindServer("irc.example"), nullptr);
    // For an unknown host FindServer gives null, while ForServer gives default settings that can
    // be used without a check.
    EXPECT_EQ(s.ForServer("nowhere"), ServerSettings{});
    EXPECT_EQ(ParseExtraSettings("", nullptr).network, NetworkSettings{});
}

TEST(ExtraSettings, ProblemsGiveOneWarningEachAndTheDefault) {
    const std::string text =
        "Colour=red\n"                         // 1 unknown top key
        "[Network]\n"
        "CodePage=UTF-8\n"                     // 3 invalid
        "FloodBurst=-1\n"                      // 4 invalid
        "FloodInterval=0\n"                    // 5 invalid
        "Nick=x\n"                             // 6 unknown
        "[Server a.example]\n"
        "TLS=maybe\n"                          // 8 invalid
        "TLSFingerprint=12:34\n"               // 9 invalid
        "Charset=no-such-set\n"                // 10 invalid
        "SASLPasword=hunter2secret\n"          // 11 unknown (misspelt), value not shown
        "SASLPassword=\"hunter2secret\n"       // 12 quote not closed
        "hunter2secret\n"                      // 13 not a key line, not shown
        "[Server]\n"                           // 14 no host
        "TLS=yes\n"                            // in an ignored section: no warning
        "[Elsewhere]\n";                       // 16 unknown section
    std::vector<std::string> warnings;
    const ExtraSettings s = ParseExtraSettings(text, &warnings);
    EXPECT_EQ(s.network, NetworkSettings{});
    const ServerSettings a = s.ForServer("a.example");
    EXPECT_EQ(a.tls, std::nullopt);
    EXPECT_EQ(a.tlsFingerprint, "");
    EXPECT_EQ(a.charset, "UTF-8");
    // An unclosed quote is the exception among the bad values: it is warned about, yet the text is
    // kept with its quote mark instead of falling back to the default.
    EXPECT_EQ(a.saslPassword, "\"hunter2secret");
    const int expectedLines[] = {1, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 16};
    // This has to stop the test on a mismatch, because the loop runs to warnings.size() and uses
    // the same index in expectedLines.
    ASSERT_EQ(warnings.size(), std::size(expectedLines));
    for (size_t i = 0; i < warnings.size(); ++i) {
        EXPECT_EQ(warnings[i].rfind("KORVEX.INI line " + std::to_string(expectedLines[i]) + ": ", 0), 0u)
            << warnings[i];
        EXPECT_EQ(warnings[i].find("hunter2"), std::string::npos) << warnings[i];
    }
    EXPECT_EQ(warnings[1], "KORVEX.INI line 3: CodePage \"UTF-8\" is not CP437, CP850, CP1252, ISO-8859-1 or None; None used");
    EXPECT_EQ(warnings[2], "KORVEX.INI line 4: FloodBurst \"-1\" is not a whole number from 0 to 1000; 5 used");
    EXPECT_EQ(warnings[3], "KORVEX.INI line 5: FloodInterval \"0\" is not a whole number from 1 to 60000; 1000 used");
}

TEST(ExtraSettings, ServerSilenceTimes) {
    const ExtraSettings s = ParseExtraSettings("[Network]\nPingIdleSeconds=30\npingtimeoutseconds = 5\n", nullptr);
    EXPECT_EQ(s.network.pingIdleSeconds, 30);
    EXPECT_EQ(s.network.pingTimeoutSeconds, 5);
    EXPECT_EQ(NetworkSettings{}.pingIdleSeconds, 120);
    EXPECT_EQ(NetworkSettings{}.pingTimeoutSeconds, 60);
    std::vector<std::string> warnings;
    // 0 and 3601 lie just outside the range 1 to 3600, so each gives a warning and leaves its
    // default, 120 and 60.
    const ExtraSettings bad =
        ParseExtraSettings("[Network]\nPingIdleSeconds=0\nPingTimeoutSeconds=3601\n", &warnings);
    EXPECT_EQ(bad.network, NetworkSettings{});
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "KORVEX.INI line 2: PingIdleSeconds \"0\" is not a whole number from 1 to 3600; 120 used");
    EXPECT_EQ(warnings[1],
              "KORVEX.INI line 3: PingTimeoutSeconds \"3601\" is not a whole number from 1 to 3600; 60 used");
}

TEST(ExtraSettings, ValueForms) {
    // A ; or # starts a comment only after a space or tab: "a ; comment" gives "a", but "a;b#c"
    // stays whole. Unquoted values are trimmed, quoted ones keep their spaces, and a doubled quote
    // mark inside quotes stands for one.
    struct Case {
        std::string line, value;
    } cases[] = {
        {"SASLUser=plain", "plain"},
        {"SASLUser =  spaced out  ", "spaced out"},
        {"SASLUser=a ; comment", "a"},
        {"SASLUser=a\t# comment", "a"},
        {"SASLUser=a;b#c", "a;b#c"},
        {"SASLUser= ; only a comment", ""},
        {"SASLUser=\" padded \" ; c", " padded "},
        {"SASLUser=\"say \"\"hi\"\"\"", "say \"hi\""},
        {"SASLUser=", ""},
    };
    for (const Case& c : cases) {
        const ExtraSettings s = ParseExtraSettings("[Server h]\n" + c.line + "\n", nullptr);
        EXPECT_EQ(s.ForServer("h").saslUser, c.value) << c.line;
    }
}

TEST(ExtraSettings, TlsFollowsPlusPortSectionThenPort) {
    ServerSettings unset, yes, no;
    yes.tls = true;
    no.tls = false;
    // With neither pin nor credentials, a plus on the port comes first and beats even TLS=no on
    // 6697. Without the plus, yes or no in the section beats the port; the port decides when tls
    // is unset, so 6697 gives TLS and 6667 does not.
    struct Case {
        const ServerSettings* s;
        int port;
        bool plus, tls;
    } cases[] = {
        {&unset, 6667, false, false}, {&unset, 6697, false, true},  {&unset, 6667, true, true},
        {&yes, 6667, false, true},    {&no, 6697, false, false},    {&no, 6697, true, true},
    };
    for (const Case& c : cases) EXPECT_EQ(UseTls(*c.s, c.port, c.plus), c.tls) << c.port << c.plus;
}

// The door names the port: a pin or SASL credentials make TLS whatever port
// it names, so a local listener on a plain port never sees a password.
TEST(ExtraSettings, PinAndSaslCredentialsImplyTls) {
    ServerSettings pinned, sasl, saslNo, saslYes, pinnedNo;
    pinned.tlsFingerprint = pinnedNo.tlsFingerprint = std::string(64, 'A');
    pinnedNo.tls = false;
    sasl.saslUser = saslNo.saslUser = saslYes.saslUser = "joe";
    sasl.saslPassword = saslNo.saslPassword = saslYes.saslPassword = "pw";
    saslNo.tls = false;
    saslYes.tls = true;
    // A pin overrides TLS=no but SASL credentials do not: pinnedNo ends up with TLS, saslNo
    // without it.
    struct Case {
        const ServerSettings* s;
        bool tls;
        bool implied;  // the session says why
    } cases[] = {
        {&pinned, true, true}, {&pinnedNo, true, true}, {&sasl, true, true}, {&saslNo, false, false},
        {&saslYes, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UseTls(*c.s, 6667, false), c.tls);
        // A reason is given where the pin or the credentials are what turned TLS on. saslNo has
        // none because it stays plain, and saslYes none because its section asked for TLS. On port
        // 6697 the reason is empty for each of these cases.
        EXPECT_EQ(!TlsImpliedBy(*c.s, 6667, false).empty(), c.implied);
        EXPECT_TRUE(TlsImpliedBy(*c.s, 6697, false).empty());
    }
}

TEST(ExtraSettings, TlsNoWithCredentialsOrPinIsWarnedOnceAtLoad) {
    std::vector<std::string> warnings;
    const ExtraSettings s = ParseExtraSettings(
        "[Server a.example]\nTLS=no\nSASLUser=joe\nSASLPassword=pw\n"
        "[Server b.example]\nTLS=no\nTLSFingerprint=" + std::string(64, 'a') + "\n"
        "[Server c.example]\nSASLUser=joe\nSASLPassword=pw\n",
        &warnings);
    // Two warnings for three sections: c.example leaves TLS unset, so its credentials turn TLS on
    // without a conflict. a.example stays plain and is told about the password; for b.example the
    // pin wins over TLS=no.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("a.example]: TLS=no sends the SASL password in clear"), std::string::npos);
    EXPECT_NE(warnings[1].find("b.example]: TLS=no is not followed"), std::string::npos);
    for (const std::string& w : warnings) EXPECT_EQ(w.find("pw"), std::string::npos);
    EXPECT_FALSE(UseTls(s.ForServer("a.example"), 6667, false));
    EXPECT_TRUE(UseTls(s.ForServer("b.example"), 6667, false));
    EXPECT_TRUE(UseTls(s.ForServer("c.example"), 6667, false));
}

TEST(ExtraSettings, Fingerprints) {
    EXPECT_EQ(NormalizeFingerprint(kFp), kFpNorm);
    EXPECT_EQ(NormalizeFingerprint(" " + std::string(64, 'a') + " "), std::string(64, 'A'));
    // Empty text is valid and means no pin, whereas nullopt means malformed. ":::" also has no
    // digits but is refused, so a damaged pin is not mistaken for none. 63 digits are too few, and
    // 63 plus "g" has the right length but a non-hex character.
    EXPECT_EQ(NormalizeFingerprint(""), "");
    EXPECT_EQ(NormalizeFingerprint(std::string(63, 'a')), std::nullopt);
    EXPECT_EQ(NormalizeFingerprint(std::string(63, 'a') + "g"), std::nullopt);
    EXPECT_EQ(NormalizeFingerprint(":::"), std::nullopt);
}

TEST(ExtraSettings, WritingKeepsEverythingElse) {
    NetworkSettings n{CodePage::CP850, 0, 2000};
    const std::string out = WithNetworkSettings(kSample, n);
    // Just the three values may change; key spelling, spacing and comments stay. The offsets are
    // found in the original kSample yet still fit the edited copy, because the first two
    // replacements keep the length (15 and 14 characters). The longer "2000" comes last.
    EXPECT_EQ(out,
              std::string(kSample).replace(std::string(kSample).find("CodePage=CP437 "), 15, "CodePage=CP850 ")
                  .replace(std::string(kSample).find("floodburst = 3"), 14, "floodburst = 0")
                  .replace(std::string(kSample).find("FloodInterval=250"), 17, "FloodInterval=2000"));
    EXPECT_EQ(ParseExtraSettings(out, nullptr).network, n);

    ServerSettings s;
    // An unset tls removes the TLS line on writing, and the empty tlsFingerprint of this new
    // object removes the fingerprint line too.
    s.tls = std::nullopt;
    s.saslUser = "new user";
    s.saslPassword = " lead;ing";
    s.password = "pw";
    const std::string srv = WithServerSettings(out, "IRC.EXAMPLE.NET", s);
    std::vector<std::string> warnings;
    const ExtraSettings back = ParseExtraSettings(srv, &warnings);
    EXPECT_TRUE(warnings.empty());
    ServerSettings expected = s;
    expected.charset = "ISO-8859-1";  // not the dialog's: left as it was
    EXPECT_EQ(back.ForServer("irc.example.net"), expected);
    EXPECT_EQ(back.network, n);
    EXPECT_EQ(back.ForServer("other.example.net").tls, false);
    // Remaining keys keep their places, and Password, which this section lacked, goes after its
    // last key. The quotes preserve the leading space of the SASL password, which reading would
    // otherwise trim; the inner space of "new user" needs none.
    EXPECT_NE(srv.find("[Server irc.example.net]  ; one section per host\r\nSASLUser=new user\r\n"
                       "SASLPassword=\" lead;ing\"\r\nCharset=ISO-8859-1\r\nPassword=pw\r\n"),
              std::string::npos)
        << srv;
    // The search is case-sensitive, so the "tls=no" of the other server's section does not count.
    EXPECT_EQ(srv.find("TLS"), std::string::npos);  // defaults are removed
}

TEST(ExtraSettings, WritingAddsMissingSectionsAndKeys) {
    // A file without sections, LF line ends, no final line end.
    const std::string text = "WebSiteAddress=https://x.test/\n# note\nDonateAddress=https://d.test/";
    ServerSettings s;
    s.tls = true;
    s.tlsFingerprint = kFpNorm;
    std::string out = WithServerSettings(WithNetworkSettings(text, NetworkSettings{}), " New.Host ", s);
    // A missing final line end is supplied, and new lines use LF like the rest of the text. The
    // host is trimmed and put in lower case for the header. A new [Network] section gets these
    // three keys even at their defaults but not the ping times; a new server section gets only
    // what differs from the defaults.
    EXPECT_EQ(out, text + "\n\n[Network]\nCodePage=None\nFloodBurst=5\nFloodInterval=1000\n\n"
                          "[Server new.host]\nTLS=yes\nTLSFingerprint=" + kFpNorm + "\n");
    // Nothing to store for a host without a section: the text stays.
    EXPECT_EQ(WithServerSettings(text, "quiet.host", ServerSettings{}), text);
    // A section holding only some keys gets the others after its last key.
    out = WithServerSettings("[Server h]\nTLS=no\n\n[Network]\n", "h", [] {
        ServerSettings t;
        t.tls = false;
        t.saslUser = "u";
        return t;
    }());
    // SASLUser goes directly after TLS=no, ahead of the blank line, so the gap before [Network] is
    // kept.
    EXPECT_EQ(out, "[Server h]\nTLS=no\nSASLUser=u\n\n[Network]\n");
    // A key repeated in the section, or in a repeated section, is written once.
    out = WithServerSettings("[Server h]\nSASLUser=a\nSASLUser=b\n[Server H]\nsasluser=c\n", "h", [] {
        ServerSettings t;
        t.saslUser = "z";
        return t;
    }());
    // The first SASLUser takes the new value and both later ones go, including the one under the
    // differently spelt header. That header itself stays, although its section is now empty.
    EXPECT_EQ(out, "[Server h]\nSASLUser=z\n[Server H]\n");
}

class ExtraSettingsFileTest : public test::ConfigTest {};

TEST_F(ExtraSettingsFileTest, SaveReloadAndWarningsInTheEventLog) {
    dir.Write("KORVEX.INI", std::string(kSample) + "Bogus=1\r\n[Mystery]\r\nx=1\r\n");
    ReloadExtraSettings(g);
    EXPECT_EQ(g.extra.network.codePage, CodePage::CP437);
    const std::string log = dir.Read("KORVEX.LOG");
    EXPECT_NE(log.find("KORVEX.INI line 18: unknown key \"Bogus\" in a [Server] section ignored"), std::string::npos) << log;
    EXPECT_NE(log.find("KORVEX.INI line 19: unknown section [Mystery] ignored"), std::string::npos) << log;
    EXPECT_EQ(log.find("p;ss"), std::string::npos);
    EXPECT_EQ(log.find("server pw"), std::string::npos);

    NetworkSettings n{CodePage::CP1252, 7, 500};
    SaveNetworkSettings(dir.path(), n);
    // Starting from the loaded settings matters: fields left at their defaults in a new object
    // would have their lines removed from the file.
    ServerSettings s = g.extra.ForServer("irc.example.net");
    s.saslPassword = "changed";
    SaveServerSettings(dir.path(), "irc.example.net", s);
    // The save functions get a folder, not the Gateway, so g.extra holds the old values until this
    // reload.
    ReloadExtraSettings(g);
    EXPECT_EQ(g.extra.network, n);
    EXPECT_EQ(g.extra.ForServer("irc.example.net"), s);
    // The reader ignores this section, but both saves must carry it through unchanged.
    EXPECT_NE(dir.Read("KORVEX.INI").find("[Mystery]\r\nx=1\r\n"), std::string::npos);

    // A new file holds a password: only its owner may read it.
    test::TempDir other;
    SaveServerSettings(other.path(), "h", s);
    struct stat st {};
    ASSERT_EQ(::stat((other.path() + "/KORVEX.INI").c_str(), &st), 0);
    // The mask drops the file-type bits of st_mode; 0600 is read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ServerSettings written = s;
    written.charset = "UTF-8";  // Charset is not among the keys written
    EXPECT_EQ(LoadExtraSettings(other.path(), nullptr).ForServer("H"), written);
    // A folder that cannot be written: an error, the old file untouched.
    EXPECT_THROW(SaveNetworkSettings(other.path() + "/missing", n), std::runtime_error);
}

// Every warning reaches the activity window too (standard output when
// headless), with the time; a file that cannot be read is an error there.
TEST_F(ExtraSettingsFileTest, WarningsReachTheActivityWindow) {
    // Taken from the clock that g.clock points to, so the text matches as long as that clock
    // stands still until the reload.
    const std::string time = FormatClockTime(clock.Now());
    dir.Write("KORVEX.INI", "[Network]\r\nFloodBurst=lots\r\n");
    ReloadExtraSettings(g);
    ASSERT_EQ(report.activity.size(), 1u);
    EXPECT_EQ(report.activity[0], time + " : KORVEX.INI line 2: FloodBurst \"lots\" is not a whole number from 0 to 1000; 5 used");
    EXPECT_NE(dir.Read("KORVEX.LOG").find("KORVEX.INI line 2: FloodBurst"), std::string::npos);

    // Cleared so that the comparison of the whole list below sees just the second reload.
    report.activity.clear();
    std::filesystem::remove(dir.File("KORVEX.INI"));
    std::filesystem::create_directory(dir.File("KORVEX.INI"));  // cannot be read as a file
    ReloadExtraSettings(g);
    const std::string error = "KORVEX.INI could not be read; defaults used: " + dir.File("KORVEX.INI") +
                              " is not a plain file";
    // Unlike a warning, the error entry starts with "Error: " and carries no time.
    EXPECT_EQ(report.activity, std::vector<std::string>{"Error: " + error});
    EXPECT_NE(dir.Read("KORVEX.LOG").find(error), std::string::npos);
}

TEST_F(ExtraSettingsFileTest, TopKeysAreNotTakenFromSections) {
    dir.Write("KORVEX.INI", "WebSiteAddress=https://a.test/ ; the site\n[Network]\nWebSiteAddress=https://b.test/\n");
    // The second address comes after a section header and must not replace the first. The key
    // matches in any letter case, and the comment after the value is cut off.
    EXPECT_EQ(ReadExtraSetting(dir.path(), "websiteaddress", "d"), "https://a.test/");
    EXPECT_EQ(ReadExtraSetting(dir.path(), "DonateAddress", "d"), "d");
}

}  // namespace
}  // namespace kx

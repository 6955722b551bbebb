// What a sysop sees on the first starts, through the real programs: the main
// folder given on the command line, errors that say why and where, KORVEX.INI
// warnings on the activity lines, and kxupdate where it cannot run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include <filesystem>
#include <regex>
#include <string>

#include "irc_fixture.h"

namespace kx::itest {
namespace {

// Runs build/bin/<program> in `workDir` with these variables set and no
// display (nor Qt platform) unless one is set here.
DoorRun RunWith(const std::string& program, const QStringList& args, const std::string& workDir,
                const std::vector<std::pair<QString, QString>>& set) {
    QProcessEnvironment env = ProgramEnvironment(UniqueInstanceName());
    env.remove("QT_QPA_PLATFORM");
    for (const auto& [name, value] : set) env.insert(name, value);
    return RunProgramWith(env, program, args, workDir);
}

// kxupdate shows its list in a window: without a display it says so in one
// line and ends with 1 (no abort), /QUIET or not; outside a BBS it says why.
TEST(KxUpdateStart, SaysWhyItCannotRun) {
    SampleBbs bbs(FreePort());
    TempDir empty;
    struct Case {
        const char* what;
        std::string dir;
        QStringList args;
        std::vector<std::pair<QString, QString>> env;
        std::string err;
    } cases[] = {
        {"no display", bbs.mainDir(), {}, {},
         "kxupdate: no display (DISPLAY and WAYLAND_DISPLAY are not set); KXUpdate shows its list in a window and "
         "needs a graphical session\n"},
        {"no display, quiet", bbs.mainDir(), {"/QUIET"}, {},
         "kxupdate: no display (DISPLAY and WAYLAND_DISPLAY are not set); KXUpdate shows its list in a window and "
         "needs a graphical session\n"},
        {"a display nobody serves", bbs.mainDir(), {"/QUIET"}, {{"DISPLAY", ":97"}, {"QT_QPA_PLATFORM", "xcb"}},
         "kxupdate: cannot open the display :97; KXUpdate needs a graphical session\n"},
        {"outside a BBS", empty.path(), {"/QUIET"}, {{"QT_QPA_PLATFORM", "offscreen"}},
         "kxupdate: no SYSPATHS.CFG in " + empty.path() + ": start KXUpdate in the BBS main directory.\n"},
    };
    for (const Case& c : cases) {
        const DoorRun run = RunWith("kxupdate", c.args, c.dir, c.env);
        EXPECT_EQ(run.exitCode, 1) << c.what << "\n" << run.err;
        EXPECT_EQ(run.err, c.err) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
    }
    EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
    EXPECT_FALSE(Exists(bbs.mainDir() + "/KXDATA.DAT"));  // nothing written without a window
}

// The gateway with a display it cannot open: one line, exit 1, no abort.
TEST(GatewayDisplay, UnreachableDisplayIsOneLine) {
    SampleBbs bbs(FreePort());
    const DoorRun run = RunWith("korvex", {}, bbs.mainDir(), {{"DISPLAY", ":97"}, {"QT_QPA_PLATFORM", "xcb"}});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.err, "korvex: cannot open the display :97; use --headless to run without windows\n");
    EXPECT_FALSE(Exists(bbs.mainDir() + "/KORVEX.LOG"));
}

// --main-dir: the gateway runs for that folder wherever it is started; the
// status command checks that the running gateway is the one of that folder.
TEST(MainDirOption, GatewayAndStatusUseTheNamedFolder) {
    EnsureApp();
    SampleBbs bbs(FreePort());
    SampleBbs other(FreePort());
    TempDir elsewhere;
    KorvexProcess korvex;
    ASSERT_TRUE(korvex.Start(elsewhere.path(), bbs.instanceName(), {"--main-dir", Q(bbs.mainDir())}))
        << korvex.err();
    EXPECT_TRUE(WaitUntil([&] { return bbs.Log().find("Loaded") != std::string::npos; }));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));

    const DoorRun status =
        RunProgram("korvex", {"--status", "--main-dir", Q(bbs.mainDir())}, bbs.instanceName(), elsewhere.path());
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_EQ(status.out, "no sessions\nconnections: 0 total, 0 active\n");
    const DoorRun wrong =
        RunProgram("korvex", {"--status", "--main-dir", Q(other.mainDir())}, bbs.instanceName(), elsewhere.path());
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, "korvex: the running KORVEX gateway (pid " + std::to_string(korvex.pid()) + ") serves " +
                             bbs.mainDir() + ", not " + other.mainDir() + "\n");
    EXPECT_EQ(korvex.Terminate(), 0) << korvex.err();

    const DoorRun missing =
        RunProgram("korvex", {"--headless", "--main-dir", Q(elsewhere.File("none"))}, UniqueInstanceName());
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "korvex: Cannot change to the BBS main directory " + elsewhere.File("none") +
                               ": No such file or directory. KORVEX does not start.\n");
    EXPECT_EQ(RunProgram("korvex", {"--main-dir"}).exitCode, 2);
}

// A folder where one of the gateway's files belongs: the gateway still runs
// and ends normally; the failure keeps its text and adds what failed on which
// path and why, on standard error and in the event log.
TEST(ErrorReasons, FolderWhereAFileBelongsIsNamedWithWhy) {
    EnsureApp();
    struct Case {
        std::vector<std::string> folders;
        std::string err;     // "<main>" stands for the BBS main directory
        std::string logged;  // in the event log too ("": not checked)
    } cases[] = {
        {{"KORVEX.CFG", "KXDATA.DAT"},
         "Error: Error While Loading KORVEX.CFG: cannot open <main>/KORVEX.CFG: Is a directory\n"
         "Error: Error While Saving KXDATA.DAT: cannot open <main>/KXDATA.DAT: Is a directory\n",
         "  Error While Saving KXDATA.DAT: cannot open <main>/KXDATA.DAT: Is a directory\r\n"},
        // Not the gateway's log: set aside, said once, and a log of its own started.
        {{"KORVEX.LOG"},
         "Error: <main>/KORVEX.LOG is a folder <who>: set aside as <main>/KORVEX.LOG.FOREIGN, a new one "
         "started\n",
         "  <main>/KORVEX.LOG is a folder <who>: set aside as <main>/KORVEX.LOG.FOREIGN"},
        {{"KORVEX.INI"}, "Error: KORVEX.INI could not be read; defaults used: <main>/KORVEX.INI is not a plain file\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folders.front());
        SampleBbs bbs(FreePort());
        const std::string main = bbs.mainDir();
        for (const std::string& name : c.folders) std::filesystem::create_directory(main + "/" + name);
        // The owner and mode of the first folder, as a report names them.
        struct stat st{};
        ASSERT_EQ(::stat((main + "/" + c.folders.front()).c_str(), &st), 0);
        char who[64];
        std::snprintf(who, sizeof who, "(owner %u, mode %04o)", static_cast<unsigned>(st.st_uid),
                      static_cast<unsigned>(st.st_mode & 07777));
        const auto inMain = [&](std::string text) {
            for (size_t at; (at = text.find("<main>")) != std::string::npos;) text.replace(at, 6, main);
            for (size_t at; (at = text.find("<who>")) != std::string::npos;) text.replace(at, 5, who);
            return text;
        };
        KorvexProcess korvex;
        ASSERT_TRUE(korvex.Start(main, bbs.instanceName())) << korvex.err();
        EXPECT_EQ(korvex.Terminate(), 0) << korvex.err();
        EXPECT_EQ(korvex.err(), inMain(c.err));
        if (!c.logged.empty()) {
            EXPECT_NE(bbs.Log().find(inMain(c.logged)), std::string::npos) << bbs.Log();
        }
    }
}

// KORVEX.INI's warnings are activity lines (standard output headless, with
// the time), never with a secret of the file.
TEST(IniWarnings, ReachTheActivityLines) {
    EnsureApp();
    SampleBbs bbs(FreePort());
    WriteFile(bbs.mainDir() + "/KORVEX.INI", "[Server irc.example.net]\r\nSASLPassword=sekrit\r\nTLS=maybe\r\n");
    KorvexProcess korvex;
    ASSERT_TRUE(korvex.Start(bbs.mainDir(), bbs.instanceName())) << korvex.err();
    EXPECT_EQ(korvex.Terminate(), 0) << korvex.err();
    EXPECT_TRUE(std::regex_search(korvex.out(), std::regex("(^|\n)\\d\\d:\\d\\d:\\d\\d : KORVEX\\.INI line 3: TLS "
                                                           "\"maybe\" is not yes or no; chosen by the port\n")))
        << korvex.out();
    EXPECT_EQ(korvex.err(), "");
    EXPECT_EQ(korvex.out().find("sekrit"), std::string::npos);
}

}  // namespace
}  // namespace kx::itest

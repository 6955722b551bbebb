// Every program's --help, --version and unknown options; the programs' own
// slash switches still pass.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/gateway.h"
#include "irc_fixture.h"
#include "updater/update_logic.h"

namespace kx::itest {
namespace {

// Runs each executable as a separate process and checks its exit code, standard output and
// standard error. The table below drives the first two tests, so a row added there must meet the
// same rules for help, version and unknown options. Exit codes tell the outcomes apart: 0 for a
// request that was met, 2 for a command line that was refused, 1 for a KXUpdate that accepted its
// switches but found no BBS.
struct Program {
    const char* name;
    std::string version;
};

const Program kPrograms[] = {
    {"korvex", kProgramVersion},
    {"kxupdate", upd::kVersionText},
    {"korvex-door", kProgramVersion},
    {"korvex-samplebbs", kProgramVersion},
};

TEST(ProgramCommandLine, HelpAndVersionOnStandardOutput) {
    for (const Program& p : kPrograms) {
        TempDir cwd;  // nothing may be written here
        const DoorRun help = RunProgram(p.name, {"--help"}, UniqueInstanceName(), cwd.path());
        EXPECT_EQ(help.exitCode, 0) << p.name << help.err;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The space after the name keeps "Usage: korvex-door" from passing for korvex.
        EXPECT_EQ(help.out.rfind(std::string("Usage: ") + p.name + " ", 0), 0u) << p.name << "\n" << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << p.name;
        EXPECT_EQ(help.err, "") << p.name;

        const DoorRun version = RunProgram(p.name, {"--version"}, UniqueInstanceName(), cwd.path());
        EXPECT_EQ(version.exitCode, 0) << p.name << version.err;
        EXPECT_EQ(version.out, std::string(p.name) + " " + p.version + "\n");
        EXPECT_EQ(version.err, "") << p.name;
        // Checked after both runs, so a file left by either one fails here.
        EXPECT_TRUE(std::filesystem::is_empty(cwd.path())) << p.name;
    }
}

TEST(ProgramCommandLine, UnknownOptionIsAnErrorOnStandardError) {
    for (const Program& p : kPrograms) {
        for (const char* bad : {"--no-such-option", "-x"}) {
            TempDir cwd;
            const DoorRun run = RunProgram(p.name, {bad}, UniqueInstanceName(), cwd.path());
            EXPECT_EQ(run.exitCode, 2) << p.name << " " << bad;
            EXPECT_EQ(run.out, "") << p.name << " " << bad;
            EXPECT_NE(run.err.find(std::string(p.name) + ": unknown option '" + bad + "'"), std::string::npos)
                << p.name << " " << bad << "\n" << run.err;
            EXPECT_NE(run.err.find("--help"), std::string::npos) << p.name;
            EXPECT_TRUE(std::filesystem::is_empty(cwd.path())) << p.name;
        }
    }
    // A missing value or argument is the same kind of error.
    EXPECT_EQ(RunProgram("korvex-door", {"--data"}).exitCode, 2);
    EXPECT_EQ(RunProgram("korvex-samplebbs", {}).exitCode, 2);
    // Here the value is present but is not a number, which must also end with 2.
    EXPECT_EQ(RunProgram("korvex-samplebbs", {"--nodes", "many", "x"}).exitCode, 2);
}

// The switches of the programs themselves are not options in this sense.
TEST(ProgramCommandLine, SlashSwitchesStillPass) {
    TempDir empty;  // no SYSPATHS.CFG: KXUpdate ends saying so, nothing shown
    const std::string noBbs =
        "kxupdate: no SYSPATHS.CFG in " + empty.path() + ": start KXUpdate in the BBS main directory.\n";
    const DoorRun update = RunProgram("kxupdate", {"/TYPE=2", "/QUIET"}, UniqueInstanceName(), empty.path());
    EXPECT_EQ(update.exitCode, 1) << update.err;
    EXPECT_EQ(update.err, noBbs);
    // Lower case and split into three arguments, this must act like /TYPE=2. An exit code of 1
    // with the same message shows that no part was refused as an option, which would give 2.
    const DoorRun spaced = RunProgram("kxupdate", {"/type", "=", "2"}, UniqueInstanceName(), empty.path());
    EXPECT_EQ(spaced.exitCode, 1) << spaced.err;
    EXPECT_EQ(spaced.err, noBbs);

    EnsureApp();
    SampleBbs bbs(FreePort());
    KorvexProcess korvex;
    ASSERT_TRUE(korvex.Start(bbs.mainDir(), bbs.instanceName(), {"/RESETWINDOW"})) << korvex.err();
    EXPECT_EQ(korvex.Terminate(), 0) << korvex.err();
    // Read after the process has ended, so output during shutdown counts too.
    EXPECT_EQ(korvex.err(), "");
}

}  // namespace
}  // namespace kx::itest

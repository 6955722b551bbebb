// What the door side can plant under an exchange file's name: a link to one
// of the gateway account's files, a hard link, a FIFO, a folder. None of them
// may make the gateway write, truncate, re-permission or disclose another
// file, or wait; each is reported once per node.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "config/eventlog.h"
#include "config/extra_settings.h"
#include "config/servers.h"
#include "config/settings.h"
#include "config/stats.h"
#include "config/version_record.h"
#include "engine/door_writer.h"
#include "engine/exchange.h"
#include "engine/relay.h"
#include "engine/startup.h"
#include "engine_fixture.h"
#include "util/files.h"

namespace kx::test {
namespace {

enum class Plant { Symlink, HardLink, Fifo, Folder };

const char* PlantName(Plant p) {
    switch (p) {
        case Plant::Symlink: return "Symlink";
        case Plant::HardLink: return "HardLink";
        case Plant::Fifo: return "Fifo";
        case Plant::Folder: return "Folder";
    }
    return "";
}

class PlantedFiles : public EngineTest {
protected:
    static constexpr const char* kSecret = "machine github.com password s3cret\n";
    std::string victim;

    void SetUp() override {
        Init(9);
        std::filesystem::create_directory(dir.File("home"));
        victim = dir.File("home/victim.txt");
        dir.Write("home/victim.txt", kSecret);
        ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    }
    // The attack: whatever was there goes, the plant takes its name.
    void PlantAs(int node, char letter, Plant p) {
        const std::string path = dir.File(Name(node, letter));
        std::filesystem::remove_all(path);
        switch (p) {
            case Plant::Symlink: ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0); break;
            case Plant::HardLink: ASSERT_EQ(::link(victim.c_str(), path.c_str()), 0); break;
            case Plant::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); break;
            case Plant::Folder: ASSERT_EQ(::mkdir(path.c_str(), 0777), 0); break;
        }
    }
    void ExpectVictimUntouched() const {
        EXPECT_EQ(dir.Read("home/victim.txt"), kSecret);
        struct stat st{};
        ASSERT_EQ(::stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_gid, ::getegid());
    }
    struct stat LStat(int node, char letter) const {
        struct stat st{};
        ::lstat(dir.File(Name(node, letter)).c_str(), &st);
        return st;
    }
    bool IsOwnRegularFile(int node, char letter) const {
        const struct stat st = LStat(node, letter);
        return S_ISREG(st.st_mode) && st.st_nlink == 1;
    }
    std::string Report(int node, char letter, Plant p) const {
        const char* why = p == Plant::Symlink    ? "is a symbolic link"
                          : p == Plant::HardLink ? "has more than one link"
                          : p == Plant::Fifo     ? "is a FIFO"
                                                 : "is a folder";
        const bool own = letter == 'A' || letter == 'C';
        return dir.File(Name(node, letter)) + " " + why + ": " + (own ? "deleted" : "not used");
    }
};

class PlantedFilesTable : public PlantedFiles, public ::testing::WithParamInterface<Plant> {};

// An idle node: the session poll resets the output file and empties the
// request file every pass.
TEST_P(PlantedFilesTable, IdleNodeNeitherFollowsNorWaits) {
    const Plant p = GetParam();
    for (char letter : {'A', 'B'}) {
        PlantAs(5, letter, p);
        SessionPoll(g);
        SessionPoll(g);
        ExpectVictimUntouched();
    }
    // The output file's name is the gateway's: it holds a fresh ring again.
    EXPECT_TRUE(IsOwnRegularFile(5, 'A'));
    EXPECT_EQ(Read(5, 'A'), Fresh());
    EXPECT_EQ(CountInLog(Report(5, 'A', p)), 1);  // once per node
    EXPECT_EQ(CountInLog(dir.File(Name(5, 'B'))), 0);
    // The request file's name is the door's: what it planted stays, unused.
    EXPECT_FALSE(IsOwnRegularFile(5, 'B'));
    EXPECT_EQ(g.sessions[5].State(), SessionState::Idle);
}

// The race: with the request file a folder the output file is reset
// every pass; a FIFO in its place must not hold up the gateway.
TEST_P(PlantedFilesTable, OutputFileRaceWithRequestFileAFolder) {
    PlantAs(9, 'B', Plant::Folder);
    PlantAs(9, 'A', GetParam());
    SessionPoll(g);
    ExpectVictimUntouched();
    EXPECT_EQ(Read(9, 'A'), Fresh());
    EXPECT_TRUE(IsOwnRegularFile(9, 'A'));
}

// During a session: the ready, command and output files.
TEST_P(PlantedFilesTable, OpenSessionNeitherFollowsNorDiscloses) {
    const Plant p = GetParam();
    OpenSession(6);
    // The command file: never read, never emptied, nothing goes out or to the log.
    PlantAs(6, 'D', p);
    InputPoll(g);
    InputPoll(g);
    ExpectVictimUntouched();
    EXPECT_EQ(socks.socks[6].sent, "");
    EXPECT_EQ(CountInLog("s3cret"), 0);
    EXPECT_EQ(CountInLog(Report(6, 'D', p)), 1);
    EXPECT_EQ(g.sessions[6].State(), SessionState::Open);

    // The output file replaced under the held one: written afresh, never through the plant.
    PlantAs(6, 'A', p);
    SendToCaller(g, 6, "hello\r\n");
    ExpectVictimUntouched();
    EXPECT_TRUE(IsOwnRegularFile(6, 'A'));
    EXPECT_EQ(DoorReads(6), "hello\r\n");

    // The ready file: what is not the gateway's own file is no ready file.
    PlantAs(6, 'C', p);
    InputPoll(g);
    ExpectVictimUntouched();
    EXPECT_EQ(g.sessions[6].State(), SessionState::Idle);
    EXPECT_FALSE(Exists(6, 'C'));
}

INSTANTIATE_TEST_SUITE_P(Plants, PlantedFilesTable,
                         ::testing::Values(Plant::Symlink, Plant::HardLink, Plant::Fifo, Plant::Folder),
                         [](const ::testing::TestParamInfo<Plant>& info) { return PlantName(info.param); });

// A door can delete the ready file and plant a link in the gap before it is
// written: the gateway creates it anew (O_EXCL), never writes through it.
TEST_F(PlantedFiles, CreatedFilesNeverGoThroughALink) {
    for (char letter : {'A', 'C', 'D'}) {
        PlantAs(2, letter, Plant::Symlink);
        if (letter == 'A') {
            ResetOutputFile(g, 2);
        } else {
            CreateExchangeFile(g, 2, letter, letter == 'C' ? "Ready" : "");
        }
        ExpectVictimUntouched();
        EXPECT_TRUE(IsOwnRegularFile(2, letter)) << letter;
    }
    EXPECT_EQ(Read(2, 'C'), "Ready\r\n");
}

// A ready or output file of another account is not the gateway's: it goes.
TEST_F(PlantedFiles, GatewaysFilesOfAnotherAccountAreNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
    OpenSession(3);
    ASSERT_EQ(::chown(dir.File(Name(3, 'C')).c_str(), 65534, 65534), 0);
    InputPoll(g);
    EXPECT_EQ(g.sessions[3].State(), SessionState::Idle);
    EXPECT_EQ(CountInLog(dir.File(Name(3, 'C')) + " belongs to another account: deleted"), 1);
    // The door's own request and command files may be the door's.
    OpenSession(4);
    ASSERT_EQ(::chown(dir.File(Name(4, 'B')).c_str(), 65534, 65534), 0);
    Write(4, 'D', "NAMES #a\r\n");
    ASSERT_EQ(::chown(dir.File(Name(4, 'D')).c_str(), 65534, 65534), 0);
    InputPoll(g);
    EXPECT_EQ(socks.socks[4].sent, "NAMES #a\r\n");
    EXPECT_EQ(Read(4, 'D'), "");
    EXPECT_EQ(g.sessions[4].State(), SessionState::Open);
}

// Only a file just created gets the folder's group and mode: one the door
// made and the gateway empties keeps its own.
TEST_F(PlantedFiles, EmptyingLeavesModeAndGroupAlone) {
    OpenSession(1);
    Write(1, 'D', "NAMES #a\r\n");
    ASSERT_EQ(::chmod(dir.File(Name(1, 'D')).c_str(), 0600), 0);
    InputPoll(g);
    EXPECT_EQ(Read(1, 'D'), "");
    EXPECT_EQ(LStat(1, 'D').st_mode & 07777, 0600u);
}

// KORVEX's own files in its main folder: a link planted under any of their
// names is never written through (nor is the settings file's temporary).
struct MainFileCase {
    const char* name;
    std::function<void(Gateway&)> use;
};

class MainFolderLinks : public PlantedFiles, public ::testing::WithParamInterface<MainFileCase> {};

TEST_P(MainFolderLinks, NeverWrittenThrough) {
    const MainFileCase& c = GetParam();
    ASSERT_EQ(::symlink(victim.c_str(), dir.File(c.name).c_str()), 0);
    g.settings.vSaveStats = 1;
    g.settings.vMaxLogSize = 1024;
    try {
        c.use(g);
    } catch (const std::exception&) {
        // refusing is all that is asked
    }
    ExpectVictimUntouched();
}

INSTANTIATE_TEST_SUITE_P(
    Files, MainFolderLinks,
    ::testing::Values(
        MainFileCase{"KORVEX.LOG", [](Gateway& g) { WriteEventLog(g, "hello"); }},
        MainFileCase{"KORVEX.OLD",
                     [](Gateway& g) {
                         WriteEventLog(g, std::string(2000, 'x'));  // past VMaxLogSize: rotated
                         WriteEventLog(g, "rotate");
                     }},
        MainFileCase{"KORVEX.CFG", [](Gateway& g) { SaveSettings(g); }},
        MainFileCase{"KORVEX.DAT", [](Gateway& g) { SaveWindowPlacement(g, ScreenGeometry{}); }},
        MainFileCase{"KORVSTAT.DAT", [](Gateway& g) { SaveStatistics(g); }},
        MainFileCase{"KORVEX.INI", [](Gateway& g) { SaveNetworkSettings(g.host.mainDir, NetworkSettings{}); }},
        MainFileCase{"KORVEX.INI.new", [](Gateway& g) { SaveNetworkSettings(g.host.mainDir, NetworkSettings{}); }},
        MainFileCase{"IRC-S.CFG", [](Gateway& g) { SaveIrcServers(g.host.mainDir, {"irc.example.net"}); }},
        MainFileCase{"KXDATA.DAT",
                     [](Gateway& g) { WriteVersionField(VersionRecordPath(g.host.mainDir), VersionField::Gateway, "1"); }}),
    [](const ::testing::TestParamInfo<MainFileCase>& info) {
        std::string n = info.param.name;
        for (char& ch : n) {
            if (ch == '.' || ch == '-') ch = '_';
        }
        return n;
    });

// A folder with files in it under one of the gateway's names cannot be
// cleared: at start-up that node is left out, said once, and every other
// node starts; found while running, the log says what happened.
TEST_F(PlantedFiles, UndeletableFolderLeavesOnlyItsNodeOut) {
    for (const char* name : {"IRC2.C", "IRC4.A"}) {
        std::filesystem::remove(dir.File(name));
        ASSERT_TRUE(std::filesystem::create_directory(dir.File(name)));
        dir.Write(std::string(name) + "/inside", "x");
    }
    ASSERT_NO_THROW(Init(5));
    for (int n : {0, 1, 3, 5}) EXPECT_EQ(Read(n, 'A'), Fresh()) << n;
    EXPECT_TRUE(g.exchangeFolder.LeftOut(2));
    EXPECT_TRUE(g.exchangeFolder.LeftOut(4));
    EXPECT_FALSE(g.exchangeFolder.LeftOut(3));
    for (int n : {2, 4}) {
        const std::string file = dir.File(n == 2 ? "IRC2.C" : "IRC4.A");
        EXPECT_EQ(CountInLog(file + " is a folder and cannot be deleted (Directory not empty): node " + std::to_string(n) +
                             " is left out until KORVEX is started again"),
                  1);
    }
    EXPECT_EQ(CountInLog("left out"), 2);  // once each
    EXPECT_EQ(CountInLog(": deleted"), 0);

    // The left-out nodes are passed over; the others serve their callers.
    Write(2, 'B', Request());
    Write(4, 'B', Request());
    SessionPoll(g);
    SessionPoll(g);
    InputPoll(g);
    EXPECT_EQ(g.sessions[2].State(), SessionState::Idle);
    EXPECT_EQ(g.sessions[4].State(), SessionState::Idle);
    OpenSession(3);
    EXPECT_EQ(Read(3, 'C'), "Ready\r\n");

    // Planted while the gateway runs, on the output file of a node in session.
    OpenSession(1);
    std::filesystem::remove(dir.File(Name(1, 'A')));
    ASSERT_TRUE(std::filesystem::create_directory(dir.File(Name(1, 'A'))));
    dir.Write(Name(1, 'A') + "/inside", "x");
    SendToCaller(g, 1, "hello\r\n");
    SessionPoll(g);
    SessionPoll(g);
    InputPoll(g);
    EXPECT_EQ(g.sessions[1].State(), SessionState::Idle);
    EXPECT_EQ(CountInLog(dir.File("IRC1.A") + " is a folder and cannot be deleted (Directory not empty): node 1 is "
                                              "left out until KORVEX is started again"),
              1);
    EXPECT_EQ(CountInLog("cannot delete"), 0) << Log();
    EXPECT_EQ(CountInLog(": deleted"), 0);
    EXPECT_EQ(g.sessions[3].State(), SessionState::Open);

    // Every start the same: only those nodes are left out.
    ASSERT_NO_THROW(Init(5));
    EXPECT_TRUE(g.exchangeFolder.LeftOut(1));
    EXPECT_FALSE(g.exchangeFolder.LeftOut(3));
}

// With no node's files in order the start fails, naming why.
TEST_F(PlantedFiles, NoDataFolderFailsTheStart) {
    g.host.dataDir = dir.File("missing");
    EXPECT_THROW(InitConnections(g), std::runtime_error);
}

// The door (with the main folder writable for its group) moves the data
// folder away and puts something in its place while sessions run: what is
// there is never used, the sessions end, and it is said once.
enum class Swap { LinkToPrivateFolder, AnotherFolder, Deleted };

class SwappedDataFolder : public PlantedFiles, public ::testing::WithParamInterface<Swap> {};

TEST_P(SwappedDataFolder, NeitherFollowedNorUsed) {
    const std::string data = dir.File("DATA");
    const std::string priv = dir.File("private");
    ASSERT_TRUE(std::filesystem::create_directory(data));
    ASSERT_TRUE(std::filesystem::create_directory(priv));
    ASSERT_EQ(::chmod(priv.c_str(), 0700), 0);
    dir.Write("private/keep.txt", kSecret);
    g.host.dataDir = data;
    InitConnections(g);
    auto name = [&](int n, char l) { return "DATA/" + Name(n, l); };
    dir.Write(name(1, 'B'), Request());
    SessionPoll(g);
    ASSERT_EQ(g.sessions[1].State(), SessionState::Open);

    ASSERT_EQ(::rename(data.c_str(), dir.File("moved").c_str()), 0);
    switch (GetParam()) {
        case Swap::LinkToPrivateFolder: ASSERT_EQ(::symlink(priv.c_str(), data.c_str()), 0); break;
        case Swap::AnotherFolder: ASSERT_TRUE(std::filesystem::create_directory(data)); break;
        case Swap::Deleted: std::filesystem::remove_all(dir.File("moved")); break;
    }
    dir.Write("moved/IRC2.B", Request());  // the door's new request, in the old folder (gone for Deleted)
    // Whatever runs first: a write for the caller, the polls, a reset.
    SendToCaller(g, 1, "hello\r\n");
    for (int i = 0; i < 3; ++i) {
        SessionPoll(g);
        InputPoll(g);
    }
    EXPECT_THROW(ResetOutputFile(g, 0), std::runtime_error);
    EXPECT_EQ(g.sessions[1].State(), SessionState::Idle);
    EXPECT_EQ(g.sessions[2].State(), SessionState::Idle);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(priv), std::filesystem::directory_iterator()), 1);
    EXPECT_EQ(dir.Read("private/keep.txt"), kSecret);
    if (GetParam() == Swap::AnotherFolder) {
        EXPECT_TRUE(std::filesystem::is_empty(data));
    }
    EXPECT_EQ(CountInLog("The data folder " + data + " was replaced while KORVEX ran"), 1);
    EXPECT_EQ(CountInLog("it is not used until KORVEX is started again"), 1);
    EXPECT_EQ(CountInLog("Node "), 0) << Log();  // said once, not again for every node
}

INSTANTIATE_TEST_SUITE_P(Swaps, SwappedDataFolder,
                         ::testing::Values(Swap::LinkToPrivateFolder, Swap::AnotherFolder, Swap::Deleted),
                         [](const ::testing::TestParamInfo<Swap>& info) {
                             return info.param == Swap::LinkToPrivateFolder ? std::string("LinkToPrivateFolder")
                                    : info.param == Swap::AnotherFolder   ? std::string("AnotherFolder")
                                                                          : std::string("Deleted");
                         });

// A DataDir that is a link when the gateway starts is the sysop's: it is
// followed. Pointed elsewhere while the gateway runs, it is not.
TEST_F(PlantedFiles, DataFolderGivenAsALinkIsFollowedUntilItChanges) {
    ASSERT_TRUE(std::filesystem::create_directory(dir.File("real")));
    ASSERT_TRUE(std::filesystem::create_directory(dir.File("private")));
    const std::string link = dir.File("DATA");
    ASSERT_EQ(::symlink(dir.File("real").c_str(), link.c_str()), 0);
    g.host.dataDir = link;
    InitConnections(g);
    EXPECT_EQ(dir.Read("real/IRC1.A"), Fresh());
    dir.Write("real/IRC1.B", Request());
    SessionPoll(g);
    ASSERT_EQ(g.sessions[1].State(), SessionState::Open);
    EXPECT_EQ(CountInLog("The data folder"), 0);

    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("private").c_str(), link.c_str()), 0);
    SessionPoll(g);
    InputPoll(g);
    EXPECT_EQ(g.sessions[1].State(), SessionState::Idle);
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("private")));
    EXPECT_EQ(CountInLog("The data folder " + link + " was replaced while KORVEX ran (another folder is in its place)"),
              1);
}

TEST_F(PlantedFiles, MainFolderWritableByOthersIsNamed) {
    EXPECT_EQ(FolderWritableByOthers(dir.path()), "");
    ASSERT_EQ(::chmod(dir.path().c_str(), 02770), 0);
    EXPECT_EQ(FolderWritableByOthers(dir.path()), "group");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    EXPECT_EQ(FolderWritableByOthers(dir.path()), "group, others");
}

}  // namespace
}  // namespace kx::test

// The korvex program against a real ngircd: sessions opened by the door,
// relayed, ended from every side; shut-down, second instance, fatal errors.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <vector>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include "irc_fixture.h"

namespace kx::itest {
namespace {

// Runs the korvex program as a child process and checks it from three sides: the exchange files a
// door reads and writes, a second IRC client on the same server, and korvex's own output and event
// log. The fixture starts the IRC server first, because the sample BBS is built on its port, and
// then starts korvex in that BBS's folder under its instance name. Fixture tests then play callers
// through Door objects on numbered nodes. Tests outside the fixture build their own pieces, since
// they need a failing start, a fake server or a closed port.
class Gateway : public IntegrationTest {
protected:
    void SetUp() override {
        IntegrationTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so it has to be asked
        // for here; otherwise a server would be started for a test that will not run.
        if (IsSkipped()) return;
        server = std::make_unique<IrcServer>();
        ASSERT_TRUE(server->ok()) << server->error();
        bbs = std::make_unique<SampleBbs>(server->port());
        ASSERT_TRUE(korvex.Start(bbs->mainDir(), bbs->instanceName())) << korvex.err();
    }
    // Runs after a skipped or failed SetUp too, when there may be no process to stop, hence the
    // pid check. For the other fixture tests it adds a check of its own: korvex must still end
    // with exit code 0.
    void TearDown() override {
        if (korvex.pid() > 0) {
            EXPECT_EQ(korvex.Terminate(), 0) << korvex.err();
        }
    }
    // Destruction runs in reverse order of declaration: korvex goes first, then the BBS whose
    // folder it works in, then the server it is connected to. Keep this order when adding members.
    std::unique_ptr<IrcServer> server;
    std::unique_ptr<SampleBbs> bbs;
    KorvexProcess korvex;
};

TEST_F(Gateway, DoorOpensRegistersRelaysAndQuits) {
    RawIrcClient watcher;
    ASSERT_TRUE(watcher.Connect(server->port(), "watcher"));
    // The watcher joins before the caller, so that the server relays the caller's JOIN and all
    // later channel lines to it.
    watcher.Send("JOIN #korvex");
    ASSERT_TRUE(watcher.WaitFor("JOIN"));

    Door door(*bbs, 1);
    door.Request(server->port(), "Caller1");
    ASSERT_TRUE(door.WaitReady());
    // The literal is split because a hex escape takes every hex digit that follows: "\x031" would
    // be one character, not the colour code byte followed by "1". The same goes for "\x01" before
    // "ACTION" below.
    ASSERT_TRUE(door.WaitForText("COMMAND CHARACTER IS: \x03" "1+\r\n"));
    EXPECT_TRUE(korvex.WaitForOutput("[1] Creating connection to: 127.0.0.1\n"));
    EXPECT_TRUE(korvex.WaitForOutput("[1] User: "));

    // Registered with the USER parameters of the request.
    ASSERT_TRUE(door.WaitForText("Welcome"));
    // The 311 reply to WHOIS carries the user name and the real name, which the server can only
    // know from the USER line korvex sent.
    watcher.Send("WHOIS Caller1");
    std::string whois;
    ASSERT_TRUE(watcher.WaitFor(" 311 ", kWaitMs, &whois));
    EXPECT_NE(whois.find("guest"), std::string::npos) << whois;
    EXPECT_NE(whois.find(":Joe Caller"), std::string::npos) << whois;

    ASSERT_TRUE(door.Say("+JOIN #korvex"));
    ASSERT_TRUE(watcher.WaitFor(":Caller1!"));
    ASSERT_TRUE(door.Say("PRIVMSG #korvex :hello there"));
    ASSERT_TRUE(watcher.WaitFor("PRIVMSG #korvex :hello there"));
    // The command character also counts at the start of a message's text: +ME goes out as a CTCP
    // ACTION and +TOPIC as a plain TOPIC command. A server does not send a client's channel
    // messages back to it, so the line the caller sees must be korvex's own echo.
    ASSERT_TRUE(door.Say("PRIVMSG #korvex :+ME waves"));
    ASSERT_TRUE(watcher.WaitFor("PRIVMSG #korvex :\x01" "ACTION waves\x01"));
    EXPECT_TRUE(door.WaitForText("\x03U* Caller1 waves\r\n"));
    ASSERT_TRUE(door.Say("PRIVMSG #korvex :+TOPIC #korvex :chat here"));
    ASSERT_TRUE(watcher.WaitFor("TOPIC #korvex :chat here"));

    // The watcher's words reach the caller.
    watcher.Send("PRIVMSG #korvex :hi caller");
    EXPECT_TRUE(door.WaitForText("hi caller"));

    ASSERT_TRUE(door.Say("QUIT :bye now"));
    ASSERT_TRUE(watcher.WaitFor("QUIT :")) << watcher.lines().back();
    EXPECT_TRUE(door.WaitNoSession());
    EXPECT_TRUE(korvex.WaitForOutput("[1] QUIT :bye now\n"));
    EXPECT_TRUE(korvex.WaitForOutput("[1] Closing connection.\n"));
    EXPECT_NE(korvex.out().find("[1] JOIN #korvex\n"), std::string::npos);
    EXPECT_NE(korvex.out().find("[1] TOPIC #korvex :chat here\n"), std::string::npos);
    EXPECT_EQ(korvex.out().find("hello there"), std::string::npos);  // messages are not logged
}

TEST_F(Gateway, LongMessageArrivesWholeInSeveralLines) {
    RawIrcClient watcher;
    ASSERT_TRUE(watcher.Connect(server->port(), "watcher"));
    watcher.Send("JOIN #korvex");
    ASSERT_TRUE(watcher.WaitFor("JOIN"));
    Door door(*bbs, 1);
    door.Request(server->port(), "Caller1");
    ASSERT_TRUE(door.WaitReady());
    ASSERT_TRUE(door.WaitForText("Welcome"));
    ASSERT_TRUE(door.Say("+JOIN #korvex"));
    ASSERT_TRUE(watcher.WaitFor(":Caller1!"));

    std::string text;  // 900 bytes: "word001 word002 ... word112 word"
    // The first word takes 7 bytes and each later one 8 with its space. After word112 the text has
    // 7 + 111 * 8 = 895 bytes, word113 brings it to 903, and the cut to 900 leaves a bare "word"
    // at the end.
    for (int i = 1; text.size() < 900; ++i) {
        char w[16];
        std::snprintf(w, sizeof w, "%sword%03d", text.empty() ? "" : " ", i);
        text += w;
    }
    text.resize(900);
    // This is "word" without a number. A line that ends in a complete word such as "word056" does
    // not match it, so the wait below ends at the last piece and not at an earlier one.
    const std::string lastWord = text.substr(text.rfind(' ') + 1);
    ASSERT_TRUE(door.Say("PRIVMSG #korvex :" + text));
    ASSERT_TRUE(watcher.WaitUntilLine([&](const std::string& l) {
        return l.size() >= lastWord.size() && l.substr(l.size() - lastWord.size()) == lastWord;
    }));

    const std::string relayed = " PRIVMSG #korvex :";
    std::string joined;
    int count = 0;
    size_t longest = 0;
    for (const std::string& l : watcher.lines()) {
        const size_t at = l.find(relayed);
        if (at == std::string::npos) continue;
        ++count;
        EXPECT_LE(l.size() + 2, 512u) << l;  // as the server relayed it, prefix and CR LF included
        longest = std::max(longest, l.size() + 2);
        // One space is put back between pieces, so the comparison holds only if the text was split
        // at spaces and each split dropped exactly the one space.
        joined += (joined.empty() ? "" : " ") + l.substr(at + relayed.size());
    }
    EXPECT_GE(count, 2);
    EXPECT_EQ(joined, text);  // whole, in order, every word once
    // The server's own prefix (from its welcome) was counted, not an
    // estimate: the first line is full up to a word.
    EXPECT_GT(longest, 512u - 8);
}

// Asks the server with ISON; its 303 reply lists those of the asked nicknames that are online.
// With a single nickname asked, it stands directly after the colon. No reply within 10 seconds
// also gives false.
bool IsOnline(RawIrcClient& watcher, const std::string& nick) {
    watcher.Send("ISON " + nick);
    std::string reply;
    if (!watcher.WaitFor(" 303 ", 10000, &reply)) return false;
    return reply.find(":" + nick) != std::string::npos;
}

TEST_F(Gateway, DoorHangsUpByDeletingReadyOrEmptyingRequest) {
    RawIrcClient watcher;
    ASSERT_TRUE(watcher.Connect(server->port(), "watcher"));
    for (int way = 0; way < 2; ++way) {
        Door door(*bbs, 2);
        const std::string nick = "Hang" + std::to_string(way);
        door.Request(server->port(), nick);
        ASSERT_TRUE(door.WaitReady());
        // The caller must be seen online before the hang-up. Otherwise the final check that the
        // nickname is gone could pass for a caller who had never registered.
        ASSERT_TRUE(WaitUntil([&] { return IsOnline(watcher, nick); }));
        if (way == 0) {
            std::filesystem::remove(door.File('C'));
        } else {
            WriteFile(door.File('B'), "");
        }
        // Both rounds use node 2, so the first session must be fully gone before the loop makes
        // its next request there.
        EXPECT_TRUE(door.WaitNoSession());
        EXPECT_TRUE(WaitUntil([&] { return !Exists(door.File('D')); }));
        EXPECT_TRUE(WaitUntil([&] { return !IsOnline(watcher, nick); }));  // the server sees the caller go
    }
    EXPECT_TRUE(korvex.WaitForOutput("[2] Closing connection.\n"));
}

TEST_F(Gateway, ShutdownWithOpenSessionsLeavesNoExchangeFile) {
    Door one(*bbs, 0), two(*bbs, 3);
    one.Request(server->port(), "First");
    two.Request(server->port(), "Second");
    // Both doors read their output meanwhile, as doors do: a delivery run
    // waits for its door and holds up everything beneath it.
    ASSERT_TRUE(WaitUntil([&] {
        one.Consume();
        two.Consume();
        return Exists(one.File('C')) && Exists(two.File('C'));
    })) << korvex.out();
    EXPECT_EQ(korvex.Terminate(), 0) << korvex.err();
    EXPECT_TRUE(bbs->ExchangeFiles().empty());
    const std::string log = bbs->Log();
    EXPECT_NE(log.find("[0] Closing connection."), std::string::npos);
    EXPECT_NE(log.find("[3] Closing connection."), std::string::npos);
    // The last session closing must come before the unload line, so both sessions are ended as
    // part of the shut-down and not after it.
    EXPECT_LT(log.rfind("Closing connection."), log.find("--- KORVEX Unloaded"));
}

TEST_F(Gateway, InterruptRunsTheNormalShutdown) {
    Door door(*bbs, 1);
    door.Request(server->port(), "Interrupted");
    ASSERT_TRUE(WaitUntil([&] {
        door.Consume();
        return Exists(door.File('C'));
    })) << korvex.out();
    // SIGINT is what Ctrl+C in a terminal sends. It must lead to the same orderly end: exit code
    // 0, no exchange files left and the closing lines in the log.
    EXPECT_EQ(korvex.Terminate(kWaitMs, SIGINT), 0) << korvex.err();
    EXPECT_EQ(korvex.err(), "");
    EXPECT_TRUE(bbs->ExchangeFiles().empty());
    const std::string log = bbs->Log();
    EXPECT_NE(log.find("[1] Closing connection."), std::string::npos);
    EXPECT_NE(log.find("--- KORVEX Unloaded"), std::string::npos);
}

TEST_F(Gateway, SecondInstanceEndsWithoutTouchingFiles) {
    // The running gateway must have written its start-up lines before the log is copied, or they
    // would look like changes made by the later starts.
    ASSERT_TRUE(WaitUntil([&] { return bbs->Log().find("Loaded") != std::string::npos; }));
    const std::string logBefore = bbs->Log();
    TempDir empty;
    KorvexProcess second;
    // The second start has only the instance name in common with the first. It runs in an empty
    // folder, so it must find the running gateway by that name and not by any file.
    ASSERT_TRUE(second.Start(empty.path(), bbs->instanceName(), {}, false));
    EXPECT_EQ(second.WaitForExit(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
    EXPECT_EQ(second.err(), "");
    // Each start says which gateway runs and that it brought it forward.
    const std::string which = "A KORVEX gateway already runs on this machine (pid " +
                              std::to_string(korvex.pid()) + ", main folder " + bbs->mainDir() +
                              "); this start brought it forward and ends.\n";
    EXPECT_EQ(second.out(), which);
    KorvexProcess third;  // started in the BBS itself
    ASSERT_TRUE(third.Start(bbs->mainDir(), bbs->instanceName(), {}, false));
    EXPECT_EQ(third.WaitForExit(), 0);
    EXPECT_EQ(bbs->Log(), logBefore);
    EXPECT_EQ(third.out(), which);
    // The running gateway was asked to come forward, twice: activity lines
    // with their time.
    const std::regex line("\\d\\d:\\d\\d:\\d\\d : Another start of KORVEX found this gateway running "
                          "\\(no window to bring forward\\)\\.");
    // Exactly two matches are wanted, one for each extra start. The output is searched again on
    // every try because the lines arrive while the test is waiting.
    EXPECT_TRUE(WaitUntil([&] {
        const std::string& out = korvex.out();
        return std::distance(std::sregex_iterator(out.begin(), out.end(), line), std::sregex_iterator()) == 2;
    })) << korvex.out();
}

// korvex --status asks the running gateway: one line per session, then the
// counters; without a gateway it fails clearly.
TEST_F(Gateway, StatusListsTheSessionsOfTheRunningGateway) {
    Door one(*bbs, 1), two(*bbs, 2);
    one.Request(server->port(), "Caller1");
    ASSERT_TRUE(one.WaitReady());
    ASSERT_TRUE(one.WaitForText("COMMAND CHARACTER IS"));
    two.Request(server->port(), "Caller2");
    ASSERT_TRUE(two.WaitReady());
    ASSERT_TRUE(two.WaitForText("COMMAND CHARACTER IS"));

    const DoorRun status = RunProgram("korvex", {"--status"}, bbs->instanceName());
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_EQ(status.err, "");
    const std::string port = std::to_string(server->port());
    // Times and counters are matched by shape only, and the state may be either word, because a
    // delivery can be under way at the moment of the question. The hours are fixed at 0, as the
    // sessions have only just begun.
    const std::regex line(
        "node ([12]): (Caller[12]) on 127\\.0\\.0\\.1:" + port +
        " \\((open|delivering)\\) since \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\(0d 0h \\d+m \\d+s\\), "
        "\\d+ lines delivered, \\d+ bytes waiting");
    std::vector<std::string> lines;
    std::istringstream in(status.out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Two session lines and the counter line. This has to be an ASSERT because the lines are read
    // by index below, where line i must belong to node i + 1.
    ASSERT_EQ(lines.size(), 3u) << status.out;
    for (int i = 0; i < 2; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, line)) << lines[i];
        EXPECT_EQ(m[1].str(), std::to_string(i + 1));
        EXPECT_EQ(m[2].str(), "Caller" + std::to_string(i + 1));
    }
    EXPECT_EQ(lines[2], "connections: 2 total, 2 active");
    EXPECT_EQ(korvex.out().find("Another start"), std::string::npos);  // a question, not a start

    one.Say("QUIT :bye");
    ASSERT_TRUE(one.WaitNoSession());
    // With node 1 gone, the list must begin with node 2. The total stays at 2 because it counts
    // connections made, while the active count falls to 1.
    const DoorRun after = RunProgram("korvex", {"--status"}, bbs->instanceName());
    EXPECT_EQ(after.exitCode, 0);
    EXPECT_EQ(after.out.rfind("node 2: Caller2 on", 0), 0u) << after.out;
    EXPECT_NE(after.out.find("\nconnections: 2 total, 1 active\n"), std::string::npos) << after.out;
}

TEST(GatewayStatus, NoGatewayRunning) {
    // A fresh instance name keeps a gateway that happens to run on the machine from answering.
    const DoorRun status = RunProgram("korvex", {"--status"}, UniqueInstanceName());
    EXPECT_EQ(status.exitCode, 1);
    EXPECT_EQ(status.out, "");
    EXPECT_EQ(status.err.rfind("korvex: no KORVEX gateway is running on this machine", 0), 0u) << status.err;
}

// The instance name held by a program that is not KORVEX: the start fails
// loudly and touches nothing.
TEST(GatewayStart, InstanceNameHeldByAnotherProgramIsAStartUpError) {
    EnsureApp();
    SampleBbs bbs(FreePort());
    const std::string name = bbs.instanceName();
    const int holder = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying to sun_path + 1 leaves the first byte zero, which puts the name in Linux's abstract
    // socket namespace, where no file is created. The length given to bind stops right after the
    // name, because every byte within it counts as part of an abstract name.
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
              0);  // bound, never listening
    KorvexProcess k;
    ASSERT_TRUE(k.Start(bbs.mainDir(), name, {}, false));
    EXPECT_EQ(k.WaitForExit(), 1);
    EXPECT_EQ(k.err(), "korvex: The instance name @" + name +
                           " is in use but refuses connections. KORVEX does not start.\n");
    EXPECT_EQ(k.out(), "");
    EXPECT_FALSE(Exists(bbs.mainDir() + "/KORVEX.LOG"));
    ::close(holder);
}

TEST(GatewayStart, FatalStartUpErrorGoesToStandardError) {
    EnsureApp();
    TempDir empty;
    KorvexProcess k;
    ASSERT_TRUE(k.Start(empty.path(), UniqueInstanceName(), {}, false));
    EXPECT_EQ(k.WaitForExit(), 1);
    // One line: the box's second line (the folder it looked in) follows a blank.
    EXPECT_EQ(k.err(), "Cannot find SYSPATHS.CFG! Make sure KORVEX.EXE is in your BRAM main directory. Looked in: " +
                           empty.path() + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
}

// Under systemd the error reaches the journal as an error: the line carries
// the journal's error priority when standard error is the journal stream.
TEST(GatewayStart, ErrorsCarryTheJournalPriorityUnderSystemd) {
    EnsureApp();
    TempDir empty;
    // A shell starts korvex here because JOURNAL_STREAM must hold the device and inode of the
    // standard error pipe, which exists only once the child is started. The exec then replaces the
    // shell, so korvex inherits that same pipe and the numbers still match.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KORVEX_INSTANCE_NAME", Q(UniqueInstanceName()));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(Q(empty.path()));
    // JOURNAL_STREAM names standard error's pipe, as systemd does for the journal.
    p.start("/bin/sh", {"-c", "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$0\" --headless",
                        Q(KorvexProcess::Program())});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_EQ(p.readAllStandardError().toStdString(),
              "<3>Cannot find SYSPATHS.CFG! Make sure KORVEX.EXE is in your BRAM main directory. Looked in: " +
                  empty.path() + "\n");
}

// A server that accepts the registration and then drops the connection.
TEST(GatewayDrop, ServerDroppingTheConnectionEndsTheSession) {
    EnsureApp();
    QTcpServer fake;
    ASSERT_TRUE(fake.listen(QHostAddress::LocalHost, 0));
    std::string received;
    QTcpSocket* peer = nullptr;
    // These handlers run only while Qt events are processed, which happens inside the waits below.
    // They use local variables by reference, so the variables must outlive the connections.
    QObject::connect(&fake, &QTcpServer::newConnection, [&] {
        peer = fake.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, [&] { received += peer->readAll().toStdString(); });
    });
    SampleBbs bbs(fake.serverPort());
    KorvexProcess korvex;
    ASSERT_TRUE(korvex.Start(bbs.mainDir(), bbs.instanceName())) << korvex.err();
    // The server password has to be in place before the door's request, since it becomes the PASS
    // line that opens the registration.
    WriteFile(bbs.mainDir() + "/IRC-S.CFG", "127.0.0.1 " + std::to_string(fake.serverPort()) + " 0 sekrit\r\n");

    Door door(bbs, 1);
    door.Request(fake.serverPort(), "Dropped");
    ASSERT_TRUE(door.WaitReady());
    // USER is the last of the three registration lines, so once it has arrived the PASS and NICK
    // lines before it can be checked as well.
    ASSERT_TRUE(WaitUntil([&] { return received.find("USER guest host server :Joe Caller\r\n") != std::string::npos; }));
    EXPECT_EQ(received.rfind("PASS sekrit\r\nNICK Dropped\r\n", 0), 0u) << received;
    peer->write(":irc.fake 001 Dropped :Welcome\r\n");
    peer->flush();
    EXPECT_TRUE(door.WaitForText("Welcome"));
    peer->close();

    EXPECT_TRUE(door.WaitNoSession());
    EXPECT_TRUE(korvex.WaitForOutput("[1] Closing connection.\n"));
    EXPECT_EQ(korvex.out().find("sekrit"), std::string::npos);
    EXPECT_EQ(bbs.Log().find("sekrit"), std::string::npos);
    EXPECT_EQ(korvex.Terminate(), 0);
}

// A door that writes junk: the gateway keeps serving the other nodes.
TEST_F(Gateway, JunkFromTheDoorIsSurvived) {
    Door junk(*bbs, 1);
    WriteFile(junk.File('B'), std::string(4 * 1024 * 1024, '\x01'));
    WriteFile(junk.File('A'), "short");
    Door door(*bbs, 2);
    door.Request(server->port(), "Sturdy");
    ASSERT_TRUE(door.WaitReady());
    // The file is changed only after the session is ready, so the bad offset hits a ring in use.
    // Read low byte first, the two bytes give 0x7FFF, or 32767, far beyond the 4096-byte ring.
    std::string a = ReadFile(door.File('A'));
    a[0] = '\xFF';  // a WriteOffset no writer could have left
    a[1] = '\x7F';
    WriteFile(door.File('A'), a);
    ASSERT_TRUE(door.Say(std::string("PRIVMSG #nowhere :a\nQUIT\0x", 24)));
    ASSERT_TRUE(door.Say("PRIVMSG #junk :+ME is sturdy"));  // the echo starts the ring afresh
    EXPECT_TRUE(door.WaitForText("* Sturdy is sturdy")) << door.seen();
    ASSERT_TRUE(door.Say("JOIN #junk"));
    EXPECT_TRUE(door.WaitForText("#junk")) << door.seen();
    // An unchanged size shows that the bad offset did not make korvex write past the end of the
    // file.
    EXPECT_EQ(ReadFile(door.File('A')).size(), 4100u);
    EXPECT_TRUE(Exists(door.File('C')));  // the embedded QUIT was not sent
}

}  // namespace
}  // namespace kx::itest

namespace kx::itest {
namespace {

TEST_F(Gateway, DoorSimulatorPlaysASessionAndHangsUpEachWay) {
    RawIrcClient watcher;
    ASSERT_TRUE(watcher.Connect(server->port(), "watcher"));
    watcher.Send("JOIN #korvex");
    ASSERT_TRUE(watcher.WaitFor("JOIN"));
    const char* ways[] = {"quit", "delete-ready", "empty-request"};
    for (const char* way : ways) {
        // The first letter of each way gives the nicknames Simq, Simd and Sime. They must differ,
        // because the watcher keeps its earlier lines and a repeated name could match those of a
        // previous round.
        const std::string nick = std::string("Sim") + way[0];
        // The waits keep the steps in order: no JOIN before the greeting has arrived, and no
        // message before the server has confirmed the caller in the channel.
        const std::string script = "@wait COMMAND CHARACTER\n+JOIN #korvex\n@wait has entered #korvex\n"
                                   "PRIVMSG #korvex :from the door\n@sleep 0.5\n";
        DoorRun run = RunDoorSimulator({"--data", Q(bbs->dataDir()), "--node", "1", "--host", "127.0.0.1", "--port",
                                        QString::number(server->port()), "--nick", Q(nick), "--script", "-",
                                        "--linger", "0.5", "--plain", "--hangup", way},
                                       script);
        EXPECT_EQ(run.exitCode, 0) << way << "\n" << run.err;
        EXPECT_NE(run.out.find("COMMAND CHARACTER IS: +\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(nick + " has entered #korvex"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find('\x03'), std::string::npos);  // --plain strips the colour codes
        EXPECT_TRUE(watcher.WaitFor(":" + nick + "!")) << way;
        EXPECT_TRUE(watcher.WaitFor("PRIVMSG #korvex :from the door")) << way;
        EXPECT_TRUE(watcher.WaitFor(":" + nick + "!") && watcher.Seen("QUIT")) << way;  // gone from the server
        // This Door makes no request; it only looks at node 1's files, which must show no session
        // before the next round uses the node.
        Door door(*bbs, 1);
        EXPECT_TRUE(door.WaitNoSession()) << way;
    }
}

TEST(GatewayDoor, DoorSimulatorGivesUpWhenTheServerIsUnreachable) {
    EnsureApp();
    const int closedPort = FreePort();
    SampleBbs bbs(closedPort);
    KorvexProcess korvex;
    ASSERT_TRUE(korvex.Start(bbs.mainDir(), bbs.instanceName()));
    // The simulator waits only 2 seconds for the session to become ready, so it gives up long
    // before korvex's own connect wait runs out.
    DoorRun run = RunDoorSimulator({"--data", Q(bbs.dataDir()), "--node", "0", "--host", "127.0.0.1", "--port",
                                    QString::number(closedPort), "--nick", "Nobody", "--wait-ready", "2"},
                                   "");
    EXPECT_EQ(run.exitCode, 4) << run.err;  // no session
    // The gateway is still inside its 30-second connect wait: a shut-down
    // ends the wait and leaves nothing behind.
    ASSERT_TRUE(korvex.WaitForOutput("[0] Creating connection to: 127.0.0.1"));
    // Only the shut-down is timed. About 28 of the 30 seconds are still left at this point, so an
    // end within 20 seconds means the wait was cut short and did not simply expire.
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(korvex.Terminate(), 0);
    EXPECT_LT(t.elapsed(), 20000);  // well inside the 30-second wait
    EXPECT_TRUE(bbs.ExchangeFiles().empty());
}

}  // namespace
}  // namespace kx::itest

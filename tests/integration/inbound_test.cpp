// What a real ngircd sends reaches the caller rendered: a second client
// talks in a channel and the door's output shows the events; CTCP requests
// are answered; server PINGs keep the session alive; a burst larger than the
// output ring arrives complete and in order through a slow door.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "irc_fixture.h"

namespace kx::itest {
namespace {

std::string C(char code) { return std::string{'\x03', code}; }

class Inbound : public IntegrationTest {
protected:
    void Start(const IrcServer::Options& options = {}) {
        server = std::make_unique<IrcServer>(options);
        ASSERT_TRUE(server->ok()) << server->error();
        bbs = std::make_unique<SampleBbs>(server->port());
        ASSERT_TRUE(korvex.Start(bbs->mainDir(), bbs->instanceName())) << korvex.err();
        ASSERT_TRUE(watcher.Connect(server->port(), "watcher"));
        door = std::make_unique<Door>(*bbs, 1);
        door->Request(server->port(), "Caller1");
        ASSERT_TRUE(door->WaitReady());
        ASSERT_TRUE(door->WaitForText("COMMAND CHARACTER IS:"));
        // The greeting comes before the server has registered the caller; a
        // message sent to Caller1 before the welcome would be refused with
        // "No such nick". The welcome shown means the server knows Caller1.
        ASSERT_TRUE(door->WaitForText("Welcome to the Internet Relay Network", 20000)) << door->seen();
    }
    // A server that takes one connection per address (the BBS's nodes all
    // come from one): node 1's caller has it.
    void StartWithOneConnectionPerAddress() {
        IrcServer::Options o;
        o.maxConnectionsIp = 1;  // the BBS's nodes all come from one address
        server = std::make_unique<IrcServer>(o);
        ASSERT_TRUE(server->ok()) << server->error();
        bbs = std::make_unique<SampleBbs>(server->port());
        ASSERT_TRUE(korvex.Start(bbs->mainDir(), bbs->instanceName())) << korvex.err();
        door = std::make_unique<Door>(*bbs, 1);
        door->Request(server->port(), "Caller1");
        ASSERT_TRUE(door->WaitForText("Welcome to the Internet Relay Network", 20000)) << door->seen();
    }
    void TearDown() override {
        if (korvex.pid() > 0) {
            EXPECT_EQ(korvex.Terminate(), 0) << korvex.err();
        }
    }
    // The door keeps reading until `text` has been shown.
    void ExpectShown(const std::string& text, int timeoutMs = 20000) {
        EXPECT_TRUE(door->WaitForText(text, timeoutMs)) << "not shown: " << text << "\nshown:\n" << door->seen();
    }

    std::unique_ptr<IrcServer> server;
    std::unique_ptr<SampleBbs> bbs;
    KorvexProcess korvex;
    RawIrcClient watcher;
    std::unique_ptr<Door> door;
};

TEST_F(Inbound, ChannelTrafficIsRenderedForTheCaller) {
    Start();
    watcher.Send("JOIN #inbound");
    ASSERT_TRUE(watcher.WaitFor("JOIN"));
    watcher.Send("TOPIC #inbound :Welcome to \x02" "the\x02 channel");
    ASSERT_TRUE(watcher.WaitFor("TOPIC"));

    ASSERT_TRUE(door->Say("JOIN #inbound"));
    ExpectShown(C('A') + "*** Caller1 has entered #inbound.\r\n");
    ExpectShown(C('A') + "#" + C('5') + "inbound " + C('0') + "Welcome to the channel\r\n");
    ExpectShown(C('5') + "Ops: " + C('0') + "watcher\r\n" + C('5') + "Users: " + C('0') + "Caller1");
    EXPECT_EQ(door->seen().find("End of NAMES"), std::string::npos);  // 366 is not shown
    ASSERT_TRUE(watcher.WaitFor("JOIN :#inbound"));

    watcher.Send("PRIVMSG #inbound :\x02" "bold\x02 \x03" "4,12red\x03 and \x1funder\x1f");
    ExpectShown(C('1') + "watcher " + C('2') + ": " + C('5') + "bold red and under");
    watcher.Send("PRIVMSG #inbound :\x01" "ACTION dances\x01");
    ExpectShown(C('U') + "* watcher dances");
    watcher.Send("NOTICE Caller1 :psst");
    ExpectShown(C('U') + "-watcher- psst");
    watcher.Send("MODE #inbound +v Caller1");
    ExpectShown(C('A') + "*** Mode change \"+v Caller1\" for channel #inbound by watcher");
    watcher.Send("TOPIC #inbound :New topic");
    ExpectShown(C('A') + "*** watcher changed the topic on channel #inbound to New topic.");
    watcher.Send("NICK watcher2");
    ExpectShown(C('9') + "*** watcher is now known as watcher2.");

    // The caller's own nickname is followed.
    ASSERT_TRUE(door->Say("NICK Caller2"));
    ExpectShown(C('9') + "*** You are now known as Caller2.");
    ASSERT_TRUE(door->Say("NICK watcher2"));
    ExpectShown(C('0') + "The nickname watcher2 is already in use.");
    ASSERT_TRUE(door->Say("PRIVMSG #inbound :+ME stretches"));
    ExpectShown(C('U') + "* Caller2 stretches\r\n");  // the echo uses the new nickname

    watcher.Send("KICK #inbound Caller2 :out you go");
    ExpectShown(C('A') + "*** watcher2 kicked Caller2 from #inbound. Reason: out you go");
    ASSERT_TRUE(door->Say("PART #inbound"));
    ExpectShown(C('0') + "#inbound You are not on that channel");
}

TEST_F(Inbound, CtcpRequestsAreAnsweredAndShown) {
    Start();
    watcher.Send("PRIVMSG Caller1 :\x01" "VERSION\x01");
    ExpectShown(C('3') + "* Version request by watcher");
    std::string reply;
    ASSERT_TRUE(watcher.WaitFor("NOTICE watcher :", kWaitMs, &reply));
    EXPECT_NE(reply.find("\x01" "VERSION KORVAL v1.1.060402 : Bramblewood BBS\x01"), std::string::npos) << reply;
    EXPECT_EQ(reply.rfind(":Caller1!", 0), 0u) << reply;

    Pause(2100);  // one reply per two seconds
    watcher.Send("PRIVMSG Caller1 :\x01" "PING 12345\x01");
    ExpectShown(C('3') + "* Pinged by watcher");
    ASSERT_TRUE(watcher.WaitFor("NOTICE watcher :\x01" "PING 12345\x01"));

    watcher.Send("PRIVMSG Caller1 :\x01" "VERSION\x01");  // too soon: no reply
    Pause(2100);
    watcher.Send("PRIVMSG Caller1 :\x01" "CLIENTINFO\x01");
    ASSERT_TRUE(watcher.WaitFor("NOTICE watcher :\x01" "ERRMSG CLIENTINFO :Query is unknown\x01"));
    EXPECT_EQ(door->seen().find("CLIENTINFO"), std::string::npos);
    EXPECT_EQ(watcher.Count("VERSION KORVAL"), 1);
}

TEST_F(Inbound, SessionSurvivesTheServersPings) {
    IrcServer::Options o;
    o.pingTimeout = 5;  // ngircd's lowest values
    o.pongTimeout = 5;
    Start(o);
    // Two PING rounds; an unanswered one would end the connection after 10 s.
    // The door reads nothing meanwhile: a PING is answered when it arrives.
    QElapsedTimer t;
    t.start();
    WaitUntil([&] { return t.elapsed() >= 13000; }, 20000);
    door->Consume();
    EXPECT_EQ(door->seen().find("PING"), std::string::npos);
    watcher.Send("ISON Caller1");
    std::string ison;
    ASSERT_TRUE(watcher.WaitFor(" 303 ", kWaitMs, &ison));
    EXPECT_NE(ison.find(":Caller1"), std::string::npos) << ison;
    EXPECT_TRUE(Exists(door->File('C')));
    watcher.Send("PRIVMSG Caller1 :still there?");
    ExpectShown(C('1') + "*watcher* " + C('5') + "still there?");
}

// The channel's lines "line 1000 of the <what>, padded to look like chat",
// 1001, ... as the caller sees them (each ending in CR LF).
std::vector<std::string> NumberedLines(int count, const std::string& what) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        lines.push_back(C('5') + "line " + std::to_string(1000 + i) + " of the " + what + ", padded to look like chat\r\n");
    }
    return lines;
}

// Each text is in `seen` once, and they come in the given order.
void ExpectOnceInOrder(const std::string& seen, const std::vector<std::string>& wants) {
    size_t at = 0;
    for (const std::string& want : wants) {
        const size_t p = seen.find(want);
        ASSERT_NE(p, std::string::npos) << "missing or broken: " << want << "\n" << seen;
        EXPECT_EQ(seen.find(want, p + 1), std::string::npos) << "twice: " << want;
        EXPECT_GE(p, at) << "out of order: " << want;
        at = p + want.size();
    }
}

class InboundFlood : public Inbound {
protected:
    // The caller and the watcher are in `channel`.
    void JoinBoth(const std::string& channel) {
        Start();
        ASSERT_TRUE(door->Say("JOIN " + channel));
        ExpectShown(C('A') + "*** Caller1 has entered " + channel + ".");
        watcher.Send("JOIN " + channel);
        ExpectShown(C('A') + "*** watcher has entered " + channel + ".");
    }
    // The watcher sends `count` numbered lines to the channel in one go.
    void Flood(const std::string& channel, int count, const std::string& what) {
        std::string lines;
        for (int i = 0; i < count; ++i) {
            lines += "PRIVMSG " + channel + " :line " + std::to_string(1000 + i) + " of the " + what +
                     ", padded to look like chat\r\n";
        }
        watcher.socket().write(lines.data(), static_cast<qint64>(lines.size()));
        watcher.socket().flush();
    }
    // A door that reads only every 50 ms, until `done`.
    void ReadSlowlyUntil(const std::function<bool(const std::string& seen)>& done) {
        ASSERT_TRUE(WaitUntil(
            [&] {
                Pause(50);
                door->Consume();
                return done(door->seen());
            },
            30000))
            << door->seen();
    }
};

TEST_F(InboundFlood, BurstLargerThanTheRingArrivesInOrderThroughASlowDoor) {
    ASSERT_NO_FATAL_FAILURE(JoinBoth("#burst"));
    Flood("#burst", 150, "burst");  // about 12 KB in one go, far more than the 4096-byte ring
    ASSERT_NO_FATAL_FAILURE(ReadSlowlyUntil([](const std::string& seen) { return seen.find("line 1149 of") != std::string::npos; }));
    // Lines come whole, in order, and none is lost.
    ExpectOnceInOrder(door->seen(), NumberedLines(150, "burst"));
    EXPECT_NE(door->seen().find("padded to look like chat\r\n" + C('1') + "watcher"), std::string::npos);
}

// The caller does actions while the door is behind and the channel floods:
// the echo of each action waits its turn behind the unread text instead of
// being written over it. Every line arrives once, in order.
TEST_F(InboundFlood, ActionsWhileTheDoorIsBehindLoseNothing) {
    ASSERT_NO_FATAL_FAILURE(JoinBoth("#flood"));
    Flood("#flood", 90, "flood");  // the door does not read: 90 lines fill its ring and more
    Pause(1000);  // the flood reaches the gateway, which writes what the ring holds
    for (int k = 1; k <= 3; ++k) ASSERT_TRUE(door->Say("PRIVMSG #flood :+ME waves " + std::to_string(k)));
    ASSERT_TRUE(watcher.WaitFor("waves 3"));
    ASSERT_NO_FATAL_FAILURE(ReadSlowlyUntil([](const std::string& seen) {
        return seen.find("line 1089 of") != std::string::npos && seen.find("* Caller1 waves 3") != std::string::npos;
    }));
    ExpectOnceInOrder(door->seen(), NumberedLines(90, "flood"));
    std::vector<std::string> echoes;
    for (int k = 1; k <= 3; ++k) echoes.push_back(C('U') + "* Caller1 waves " + std::to_string(k) + "\r\n");
    ExpectOnceInOrder(door->seen(), echoes);
    EXPECT_EQ(door->seen().find("dropped"), std::string::npos) << door->seen();
}

// CPU time (user + system) of a process in seconds, from /proc.
double CpuSeconds(qint64 pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST_F(Inbound, WaitingForAStalledDoorDoesNotBurnTheProcessor) {
    Start();
    ASSERT_TRUE(door->Say("JOIN #stall"));
    ExpectShown(C('A') + "*** Caller1 has entered #stall.");
    watcher.Send("JOIN #stall");
    ASSERT_TRUE(watcher.WaitFor("JOIN"));
    // The door stops reading; the first message fills its view, the rest
    // waits in a delivery run.
    Pause(1500);
    watcher.Send("PRIVMSG #stall :one");
    Pause(500);
    watcher.Send("PRIVMSG #stall :two");
    Pause(300);
    const double before = CpuSeconds(korvex.pid());
    Pause(8000);
    const double used = CpuSeconds(korvex.pid()) - before;
    EXPECT_LT(used, 0.05 * 8) << "korvex used " << used << " s of CPU in 8 s";
    // Once the door reads again, the run delivers; after it gave up, the
    // text is gone, and later text flows again. (The run that holds "two"
    // started at the latest when "two" arrived, over 20 s ago by now.)
    Pause(12000);
    watcher.Send("PRIVMSG #stall :three");
    ExpectShown(C('5') + "three");
    EXPECT_EQ(door->seen().find(C('5') + "two"), std::string::npos);  // dropped by the run
}

TEST_F(Inbound, ServerRefusingTheConnectionTellsTheCallerWhy) {
    ASSERT_NO_FATAL_FAILURE(StartWithOneConnectionPerAddress());

    // The server's reason reaches the door before the session ends, every
    // time. The server closes right after its ERROR, and our registration
    // lines reaching it unread make it reset the connection: what it sent
    // before must survive that.
    Door second(*bbs, 2);
    const std::string reason = C('0') + "Connection refused, too many connections from your IP address";
    for (int attempt = 0; attempt < 3; ++attempt) {
        second.Request(server->port(), "Caller2");
        ASSERT_TRUE(WaitUntil([&] {
            second.Consume();
            return second.seen().find(reason) != std::string::npos || second.NoSession();
        }, 20000));
        EXPECT_TRUE(WaitUntil([&] {
            second.Consume();
            return second.seen().find(reason) != std::string::npos;
        }, 2000)) << attempt << "\n" << second.seen() << korvex.out() << bbs->Log();
        EXPECT_TRUE(second.WaitNoSession()) << attempt;
        second.ClearSeen();
    }
    EXPECT_TRUE(door->Say("PRIVMSG Caller1 :still here"));  // the first session goes on
    ExpectShown(C('1') + "*Caller1* " + C('5') + "still here");
}

// When the gateway ends a session itself (here the server refuses the
// caller), the request file is emptied once, with the ready file gone in the
// same step: a door that writes its next request the moment it sees the
// request file empty is served, every time.
TEST_F(Inbound, RequestWrittenTheMomentTheRequestFileIsEmptiedIsServed) {
    ASSERT_NO_FATAL_FAILURE(StartWithOneConnectionPerAddress());

    Door second(*bbs, 2);
    const std::string reason = "too many connections from your IP address";
    second.Request(server->port(), "Caller2");
    for (int attempt = 0; attempt < 4; ++attempt) {
        ASSERT_TRUE(WaitUntil([&] {
            second.Consume();
            return second.seen().find(reason) != std::string::npos;
        }, 20000)) << attempt << "\n" << second.seen() << bbs->Log();
        // The door writes its next request as soon as the request file is empty.
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(second.File('B')).empty(); }, 20000)) << attempt;
        second.Request(server->port(), "Caller2");
        second.ClearSeen();
    }
    const std::string log = bbs->Log();
    size_t openings = 0;
    for (size_t p = log.find("[2] Creating connection to:"); p != std::string::npos;
         p = log.find("[2] Creating connection to:", p + 1)) {
        ++openings;
    }
    EXPECT_GE(openings, 4u) << log;
}

}  // namespace
}  // namespace kx::itest

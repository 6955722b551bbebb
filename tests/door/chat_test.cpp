// The gateway's text read into windows, and the caller's commands.
#include <gtest/gtest.h>

#include "door/chat.h"
#include "door/commands.h"
#include "door/door_config.h"
#include "util/temp_dir.h"

namespace kx::door {
namespace {

// Gateway colour code.
std::string C(char c) { return std::string("\x03") + c; }

std::vector<std::string> Texts(const Window& w) {
    std::vector<std::string> out;
    for (const auto& l : w.lines) out.push_back(PlainText(l));
    return out;
}

TEST(Chat, RoutesTheGatewaysTextIntoWindows) {
    Chat chat("Joe");
    chat.AddServerText(C('U') + "*** " + C('9') + "KORVEX v1\r\n" + C('A') + "*** Joe has entered #bbs.\r\n" +
                       C('0'));
    // The entry line names the caller's own nick, which is what opens the channel's window after
    // the first one, makes it current and marks it joined.
    ASSERT_EQ(chat.windows().size(), 2u);
    EXPECT_EQ(chat.current(), 1);
    EXPECT_TRUE(chat.windows()[1].joined);
    // Channel talk, split over two reads, after a reset code.
    chat.AddServerText(C('1') + "Ann " + C('2') + ": " + C('5') + "hi Joe!");
    // The talk in the read before had no line end, so it is held until this read completes it.
    // Treating a read as a line would cut the text wherever the reads happened to split.
    chat.AddServerText("\r\n" + C('0'));
    // A private message opens a window and says so where the caller is.
    chat.AddServerText(C('0') + C('1') + "*Ann* " + C('5') + "psst\r\n");
    // Window numbers shown to the caller start at 1, so index 2 is window 3 in the notice. The new
    // window does not become current: it is marked unread, and the notice goes to the channel
    // where the caller is.
    ASSERT_EQ(chat.windows().size(), 3u);
    EXPECT_EQ(chat.windows()[2].kind, WinKind::Query);
    EXPECT_EQ(chat.lastPrivate(), "Ann");
    EXPECT_EQ(Texts(chat.windows()[1]),
              (std::vector<std::string>{"*** Joe has entered #bbs.", "Ann : hi Joe!",
                                        "Private message from Ann in window 3 (/win 3, or /r to answer)"}));
    EXPECT_EQ(Texts(chat.windows()[2]), std::vector<std::string>{"*Ann* psst"});
    EXPECT_TRUE(chat.windows()[2].unread);
    EXPECT_TRUE(chat.TakeBell());
    // Ann was never announced as entering; talking in the channel was enough to put her in its
    // nick list.
    EXPECT_EQ(chat.windows()[1].nicks.count("ann"), 1u);  // nicks compare without case
    // The mention is highlighted.
    const Line& mention = chat.windows()[1].lines[1];
    bool lit = false;
    for (const auto& sp : mention) lit |= sp.text == "Joe" && sp.bg == 1;
    EXPECT_TRUE(lit);
    // Names lists, nick changes, quits.
    chat.AddServerText(C('5') + "Users: " + C('1') + "Ann, Bob, Joe\r\n");
    EXPECT_EQ(chat.windows()[1].nicks.size(), 3u);
    chat.AddServerText(C('9') + "*** Bob is now known as Rob.\r\n" + C('A') + "*** Ann has signed off IRC (bye).\r\n");
    EXPECT_EQ(chat.windows()[1].nicks.count("Rob"), 1u);
    EXPECT_EQ(chat.windows()[1].nicks.count("Ann"), 0u);
    // The topic reply sets the window's topic; a list entry does not.
    chat.AddServerText(C('A') + "#" + C('5') + "bbs " + C('0') + "Be nice\r\n");
    // This differs from the topic reply by the coloured count 3 between the name and the text.
    // Taken for a reply, it would replace the topic with its own text.
    chat.AddServerText(C('A') + "#" + C('5') + "bbs " + C('1') + "3 " + C('0') + "Be nice or else\r\n");
    EXPECT_EQ(chat.windows()[1].topic, "Be nice");
    chat.AddServerText(C('A') + "*** Ann changed the topic on channel #bbs to Be nicer...\r\n");
    // The gateway's sentence adds one full stop. Only that one is taken off, so of the three dots
    // two belong to the topic.
    EXPECT_EQ(chat.windows()[1].topic, "Be nicer..");
    chat.AddServerText(C('9') + "*** You are now known as Joey.\r\n");
    EXPECT_EQ(chat.nick(), "Joey");
}

TEST(Chat, NoControlCharacterIsKept) {
    // C0 controls, DEL and C1 controls (as UTF-8) go; text around them and
    // the colours stay.
    const Line l = ParseColouredLine(C('1') + "Ann\x07 " + C('5') + "a\x1b[2J\x7f b\xc2\x9b" "31m c\xc2\x85\xc2\xa0" "d\xc2");
    // Only the control itself goes, and the rest of an escape sequence stays as plain text: [2J
    // after ESC, 31m after the C1 form. C1 controls are C2 80 to C2 9F in UTF-8, so C2 A0, the
    // no-break space, stays, and so does a C2 with no byte after it.
    EXPECT_EQ(PlainText(l), "Ann a[2J b31m c\xc2\xa0" "d\xc2");
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1].fg, CodeColour('5'));
}

TEST(Chat, IgnoredUsersAreNotShownAndScrollBackIsBounded) {
    Chat chat("Joe");
    chat.AddServerText(C('A') + "*** Joe has entered #bbs.\r\n");
    chat.ignored().insert("Spam");
    // The list has Spam while the channel line says spam, so the match ignores case. The private
    // message must be dropped before a window is opened for it, or there would be three windows.
    chat.AddServerText(C('1') + "spam " + C('2') + ": " + C('5') + "buy\r\n" + C('1') + "*Spam* " + C('5') + "x\r\n");
    EXPECT_EQ(chat.windows()[1].lines.size(), 1u);
    EXPECT_EQ(chat.windows().size(), 2u);
    for (int i = 0; i < 3000; ++i) chat.AddServerText(C('1') + "Ann " + C('2') + ": " + C('5') + "line\r\n");
    EXPECT_EQ(chat.windows()[1].lines.size(), Chat::kScrollBack);
}

TEST(Chat, ChannelStatusesFollowNamesModesNicksAndParts) {
    Chat chat("Joe");
    chat.AddServerText(C('A') + "*** Joe has entered #bbs.\r\n");
    chat.AddServerText(C('5') + "Ops: " + C('1') + "Ann\r\n" + C('5') + "Voice: " + C('1') + "Bob, Cy\r\n" +
                       C('5') + "Users: " + C('1') + "Joe, Dee, Eve\r\n");
    const Window& bbs = chat.windows()[1];
    using Marks = std::map<std::string, char, NoCase>;
    EXPECT_EQ(bbs.marks, (Marks{{"Ann", '@'}, {"Bob", '+'}, {"Cy", '+'}}));
    // The letters take the nicks in order, each with the sign last seen: +o goes to Dee and -v to
    // Bob, whose entry is removed rather than blanked.
    chat.AddServerText(C('A') + "*** Mode change \"+o-v Dee Bob\" for channel #bbs by Ann\r\n");
    EXPECT_EQ(bbs.marks, (Marks{{"Ann", '@'}, {"Cy", '+'}, {"Dee", '@'}}));
    EXPECT_EQ(Texts(bbs).back(), "*** Mode change \"+o-v Dee Bob\" for channel #bbs by Ann");
    // The letter b takes the mask as its argument, and a change that holds it is not applied in
    // part: Ann keeps her @ although the line says -o.
    chat.AddServerText(C('A') + "*** Mode change \"+b-o *!*@x Ann\" for channel #bbs by Ann\r\n");  // left alone
    chat.AddServerText(C('A') + "*** Mode change \"+v Zed\" for channel #bbs by Ann\r\n");  // not in the list
    EXPECT_EQ(bbs.marks, (Marks{{"Ann", '@'}, {"Cy", '+'}, {"Dee", '@'}}));
    // A mark follows its nick: it moves to the new name with Anna, and goes when Cy leaves and Dee
    // signs off.
    chat.AddServerText(C('9') + "*** Ann is now known as Anna.\r\n" + C('A') + "*** Cy has left #bbs.\r\n" +
                       C('A') + "*** Dee has signed off IRC (bye).\r\n");
    EXPECT_EQ(bbs.marks, (Marks{{"Anna", '@'}}));
    // The kick's reason repeats the wording of a leaving line. The line has to be read from its
    // start, so that Eve is taken out and the free text at the end is not read as somebody
    // leaving.
    chat.AddServerText(C('A') + "*** Anna kicked Eve from #bbs. Reason: has left #bbs.\r\n");
    EXPECT_EQ(bbs.nicks.count("Eve"), 0u);
    EXPECT_EQ(Texts(bbs).back(), "*** Anna kicked Eve from #bbs. Reason: has left #bbs.");
    // Tab offers the others, not the caller's own nick.
    EXPECT_EQ(chat.KnownNicks(1), (std::vector<std::string>{"Anna", "Bob"}));
    // A nick change shows in the channel and the private window of the
    // user, wherever the caller is looking.
    RunInput(chat, "/msg Bob hi");
    RunInput(chat, "/win 1");
    chat.AddServerText(C('9') + "*** Bob is now known as Rob.\r\n");
    EXPECT_EQ(Texts(chat.windows()[1]).back(), "*** Bob is now known as Rob.");
    // The private window takes the new name too, or an answer typed there would go to the old
    // nick.
    EXPECT_EQ(chat.windows()[2].name, "Rob");
    EXPECT_EQ(Texts(chat.windows()[2]).back(), "*** Bob is now known as Rob.");
    // The caller is looking at this window, yet nothing is written to it: the line goes to the
    // windows that have Bob in them, not to the current one.
    EXPECT_TRUE(chat.windows()[0].lines.empty());
    chat.AddServerText(C('A') + "*** Anna kicked Joe from #bbs. Reason: bye\r\n");
    EXPECT_FALSE(chat.windows()[1].joined);
}

TEST(Chat, ALongNamesListGoesOnOverSeveralLines) {
    Chat chat("Joe");
    chat.AddServerText(C('A') + "*** Joe has entered #bbs.\r\n");
    // The gateway wraps each group at the screen's width; the lines after
    // the first start without a colour code.
    chat.AddServerText(C('5') + "Voice: " + C('0') + "Ann, Bob,\r\nCy\r\n" + C('5') + "Users: " + C('0') +
                       "Dee, Eve,\r\nFay, Joe,\r\nGus\r\n" + C('1') + "Hal " + C('2') + ": " + C('5') + "hi\r\n" +
                       "more, words\r\n");
    const Window& bbs = chat.windows()[1];
    using Marks = std::map<std::string, char, NoCase>;
    // Cy has the Voice mark although his line names no group, so the group has to be remembered
    // across the line end.
    EXPECT_EQ(bbs.marks, (Marks{{"Ann", '+'}, {"Bob", '+'}, {"Cy", '+'}}));
    // Hal is in the list because he spoke. The line with "more, words" comes after the names are
    // over, so its words must not become nicks.
    EXPECT_EQ(std::vector<std::string>(bbs.nicks.begin(), bbs.nicks.end()),
              (std::vector<std::string>{"Ann", "Bob", "Cy", "Dee", "Eve", "Fay", "Gus", "Hal", "Joe"}));
}

TEST(Chat, AnActionSaidInAPrivateWindowIsShownThere) {
    Chat chat("Joe");
    chat.AddServerText(C('A') + "*** Joe has entered #bbs.\r\n");
    RunInput(chat, "/msg Ann hi");
    ASSERT_EQ(chat.Current().name, "Ann");
    EXPECT_EQ(RunInput(chat, "/me waves").ircLines, std::vector<std::string>{"PRIVMSG Ann :+ME waves"});
    EXPECT_EQ(RunInput(chat, "/names").ircLines, std::vector<std::string>{"NAMES #bbs"});  // the channel's
    RunInput(chat, "/win 2");
    RunInput(chat, "/me nods");
    // The gateway shows each action back, in the order they were sent.
    chat.AddServerText(C('U') + "* Joe waves\r\n" + C('U') + "* Joe nods\r\n");
    // The echo does not say where an action was sent. The chat has to remember the target of each
    // /me and match the echoes in order: waves goes to Ann's window although the channel is
    // current by then, and nods to the channel. One target too many or too few would shift the
    // echoes after it.
    EXPECT_EQ(Texts(chat.windows()[2]), (std::vector<std::string>{"Joe : hi", "* Joe waves"}));
    EXPECT_EQ(Texts(chat.windows()[1]), (std::vector<std::string>{"*** Joe has entered #bbs.", "* Joe nods"}));
    // Ann's own action goes to her private window.
    chat.AddServerText(C('U') + "* Ann smiles\r\n");
    EXPECT_EQ(Texts(chat.windows()[2]).back(), "* Ann smiles");
}

TEST(Commands, BecomeIrcLines) {
    // An empty list means that nothing is sent. /join adds a missing #, a second slash at the
    // start sends the text with one slash, and text that begins with + gets a space before it,
    // since a leading + marks a command to the gateway, as in +ME.
    const struct {
        const char* typed;
        std::vector<std::string> lines;
    } cases[] = {
        {"hello there", {"PRIVMSG #bbs :hello there"}},
        {"+1 from me", {"PRIVMSG #bbs : +1 from me"}},  // never read as a raw command
        {"/join #chat", {"JOIN #chat"}},
        {"/j chat key", {"JOIN #chat key"}},
        {"/part", {"PART #bbs"}},
        {"/part #bbs see you", {"PART #bbs :see you"}},
        {"/msg Ann hi", {"PRIVMSG Ann :hi"}},
        {"/m Ann hi", {"PRIVMSG Ann :hi"}},
        {"/me waves", {"PRIVMSG #bbs :+ME waves"}},
        {"/nick Joey", {"NICK Joey"}},
        {"/names", {"NAMES #bbs"}},
        {"/whois Ann", {"WHOIS Ann"}},
        {"/topic new topic", {"TOPIC #bbs :new topic"}},
        {"/topic", {"TOPIC #bbs"}},
        {"/list", {"LIST"}},
        {"/away lunch", {"AWAY :lunch"}},
        {"/away", {"AWAY"}},
        {"/mode #bbs +t", {"MODE #bbs +t"}},
        {"/quote PRIVMSG x :y", {"PRIVMSG x :y"}},
        {"/msg #x", {}},  // usage shown instead
        {"/nick bad,nick", {}},
        {"//etc/passwd is a path", {"PRIVMSG #bbs :/etc/passwd is a path"}},
    };
    for (const auto& c : cases) {
        Chat chat("Joe");
        // A new chat for each row keeps the rows apart: /msg Ann hi makes Ann's window current,
        // and plain text typed after it would go to her instead of #bbs.
        chat.AddServerText(C('A') + "*** Joe has entered #bbs.\r\n");
        EXPECT_EQ(RunInput(chat, c.typed).ircLines, c.lines) << c.typed;
    }
}

TEST(Commands, ReplyQuitWindowsAndLongMessages) {
    Chat chat("Joe");
    EXPECT_TRUE(RunInput(chat, "/r hi").ircLines.empty());  // nobody to answer yet
    chat.AddServerText(C('1') + "*Ann* " + C('5') + "psst\r\n");
    EXPECT_EQ(RunInput(chat, "/r yes").ircLines, std::vector<std::string>{"PRIVMSG Ann :yes"});
    EXPECT_EQ(chat.Current().name, "Ann");
    RunInput(chat, "/win 1");
    EXPECT_EQ(chat.current(), 0);
    RunInput(chat, "/next");
    EXPECT_EQ(chat.current(), 1);
    const Outcome q = RunInput(chat, "/quit gone fishing");
    EXPECT_TRUE(q.quit);
    EXPECT_EQ(q.quitMessage, "gone fishing");
    EXPECT_TRUE(RunInput(chat, "/QUIT").quit);
    const Outcome longOne = RunInput(chat, std::string(300, 'a') + " " + std::string(300, 'b'));
    ASSERT_EQ(longOne.ircLines.size(), 2u);
    // Ann's window is current, so a line starts with "PRIVMSG Ann :", which is 13 bytes. The limit
    // covers the text after that, not the whole line.
    for (const auto& l : longOne.ircLines) EXPECT_LE(l.size(), 13 + kMessageBytes);
    EXPECT_FALSE(HelpLines("").empty());
    EXPECT_NE(HelpLines("/msg")[0].find("/msg nick text"), std::string::npos);
}

TEST(Config, ServerListAndProfanity) {
    // The blank line and the one with a host alone are left out, and the host is put in lower
    // case. Flags of 1 turn the profanity filter off, so 0 leaves it on.
    const auto list = ParseServerList("irc.example.net 6667 0\r\n\r\n  Other.NET   6697  1 secret\r\nbroken\r\n");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].host, "irc.example.net");
    EXPECT_TRUE(list[0].profanityFilter());
    EXPECT_EQ(list[1].host, "other.net");
    EXPECT_EQ(list[1].port, "6697");
    EXPECT_FALSE(list[1].profanityFilter());  // "Disable Profanity Filter" set
    ProfanityFilter p;
    p.Load("# words\ndarn\nHeck\n");
    // Words match whole and without regard to case, and the mask is as long as the word. darned
    // stays, since darn is only part of it.
    EXPECT_EQ(p.Mask("Darn it, what the heck! darned"), "**** it, what the ****! darned");
}

std::string ParseArgs(std::vector<std::string> args, DoorOptions& o) {
    // The program's name must go in before the pointers are taken, because an insert moves the
    // strings. argv points into this function's own copy of args, so it is good only until the
    // return.
    args.insert(args.begin(), "korvex-door");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return ParseDoorOptions(static_cast<int>(argv.size()), argv.data(), o);
}

TEST(Config, OptionsAndConfigFile) {
    DoorOptions o;
    EXPECT_EQ(ParseArgs({"-N", "7", "--io", "fd:5", "--cols", "132", "--line-mode", "--telnet", "on", "--idle", "0"}, o),
              "");
    EXPECT_EQ(o.node, 7);
    EXPECT_EQ(o.io, "fd:5");
    EXPECT_EQ(o.cols, 132);
    EXPECT_TRUE(o.lineMode);
    EXPECT_EQ(o.telnet, "on");
    EXPECT_EQ(o.idleSeconds, 0);
    // The message names the option as it was typed, -N or --node. An unknown option is reported as
    // unknown even with no value after it, so the name is checked before the value. 1e3 is refused
    // here, while the flags of a server line accept an exponent.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } wrong[] = {
        {{"--io", "tcp:1"}, "bad --io 'tcp:1' (stdio, fd:N or fd:drop)"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--bogus", "x"}, "unknown option '--bogus'"},
        {{"door32.sys"}, "unexpected argument 'door32.sys'"},
        {{"-N"}, "option '-N' needs a value"},
        {{"--nick"}, "option '--nick' needs a value"},
        {{"-N", "x1"}, "bad node 'x1'"},
        {{"--cols", "1001"}, "bad --cols '1001'"},
        {{"--rows", "-5"}, "bad --rows '-5'"},
        {{"--time-left", "1e3"}, "bad --time-left '1e3' (seconds)"},
        {{"--idle", "86401"}, "bad --idle '86401' (seconds)"},
        {{"--charset", "latin1"}, "bad --charset 'latin1'"},
        {{"--telnet", "maybe"}, "bad --telnet 'maybe'"},
        {{"-D", "door32.sys", "-N", "3", "--node"}, "option '--node' needs a value"},
    };
    for (const auto& w : wrong) {
        DoorOptions fresh;
        EXPECT_EQ(ParseArgs(w.args, fresh), w.error);
    }
}

TEST(Config, ConfigFileFillsWhatTheCommandLineLeft) {
    test::TempDir dir;
    // As a sysop's editor may save it: CR LF, blanks, comments.
    dir.Write("door.conf", "# door\r\nMainDir = /bbs/korvex\r\n\r\nserver=irc.example.net:6667\r\nChannel=#main\r\n"
                           "IdleMinutes=5\r\n");
    DoorOptions o;
    o.channel = "#mine";
    EXPECT_EQ(ApplyConfigFile(dir.File("door.conf"), true, o), "");
    EXPECT_EQ(o.mainDir, "/bbs/korvex");
    EXPECT_EQ(o.server, "irc.example.net:6667");
    EXPECT_EQ(o.channel, "#mine");  // the command line's stays
    EXPECT_EQ(o.idleSeconds, 300);
    // A wrong line is named by its number in the file.
    dir.Write("bad.conf", "MainDir=/bbs\r\n# fine\r\nIdleMinutes=soon\r\n");
    // Comments count towards the number, so it matches what an editor shows: the wrong line is the
    // third.
    EXPECT_EQ(ApplyConfigFile(dir.File("bad.conf"), true, o), dir.File("bad.conf") + ":3: bad IdleMinutes");
    // The second argument says whether the file must exist: a missing one is an error only when it
    // is true.
    EXPECT_EQ(ApplyConfigFile(dir.File("missing.conf"), false, o), "");
    EXPECT_EQ(ApplyConfigFile(dir.File("missing.conf"), true, o), dir.File("missing.conf") + ": cannot be read");
}

}  // namespace
}  // namespace kx::door

// Drop files as the BBSes write them.
#include <gtest/gtest.h>

#include "door/dropfile.h"
#include "util/temp_dir.h"

namespace kx::door {
namespace {

std::string Crlf(std::initializer_list<const char*> lines) {
    std::string s;
    for (const char* l : lines) s += std::string(l) + "\r\n";
    return s;
}

// DOOR.SYS: 52 lines; node on 4, name on 10, minutes on 19, GR/NG on 20,
// screen length on 21, alias on 36.
std::string DoorSys(const char* node, const char* graphics, const char* alias) {
    std::vector<std::string> l = {"COM0:", "38400", "8", node, "38400", "Y", "Y", "Y", "Y", "Jane Doe",
                                  "Springfield", "555-1212", "555-1212", "secret", "90", "12", "01/01/26",
                                  "2700", "45", graphics, "25", "N", "1,2", "7", "12/31/99", "7", "Y", "0",
                                  "0", "0", "999999", "01/01/26", "C:\\FILES", "C:\\FILES", "Sysop", alias,
                                  "00:05", "Y", "Y", "Y", "14", "0", "01/01/26", "00:00", "00:00", "0", "0",
                                  "0", "0", "", "0", "0"};
    std::string s;
    for (const auto& x : l) s += x + "\r\n";
    return s;
}

// writer is only for the trace of a failure. name is input as well as content, because a DORINFO
// file has its node in the name.
struct Case {
    const char* writer;
    const char* name;
    std::string content;
    int node;
    const char* alias;
    int minutes;
    bool ansi;
};

TEST(DropFile, AsEachBbsWritesIt) {
    const Case cases[] = {
        // Synchronet, a stdio door: comm type 0, handle -1 (lowercase name on Linux).
        {"Synchronet", "door32.sys",
         Crlf({"0", "-1", "38400", "Synchronet BBS for Linux Version 3.20", "5", "Jane Doe", "Janie", "90", "58",
               "1", "3"}),
         3, "Janie", 58, true},
        // ENiGMA½: always 2 / -1, 546 minutes, ANSI; LF line ends.
        {"ENiGMA", "DOOR32.SYS", "2\n-1\n115200\nENiGMA-BBS_0.0.14\n1\nJoe Caller\njoec\n20\n546\n1\n7\n", 7, "joec",
         546, true},
        // Magicka: 2 and the socket.
        {"Magicka", "door32.sys",
         Crlf({"2", "5", "38400", "MAGICKA BBS", "2", "Ann", "Ann", "10", "60", "1", "2"}), 2, "Ann", 60, true},
        // Mystic with an ASCII caller: emulation 0.
        {"Mystic", "DOOR32.SYS",
         Crlf({"2", "1", "38400", "Mystic BBS 1.12", "3", "Bob Smith", "Bobby", "20", "30", "0", "1"}), 1, "Bobby",
         30, false},
        // DOOR.SYS, ANSI and not.
        {"DOOR.SYS", "DOOR.SYS", DoorSys("4", "GR", "Jdoe"), 4, "Jdoe", 45, true},
        {"DOOR.SYS NG", "door.sys", DoorSys("2", "NG", "Plain"), 2, "Plain", 45, false},
        // DORINFO1.DEF: RBBS writes graphics 2, QuickBBS/RA 1; no node inside.
        {"RBBS", "DORINFO1.DEF",
         Crlf({"MY BBS", "SYS", "OP", "COM0", "38400 BAUD,N,8,1", "0", "JOHN", "SMITH", "AUSTIN, TX", "2", "30", "25",
               "-1"}),
         1, "JOHN_SMITH", 25, true},
        {"QuickBBS", "dorinfo3.def",
         Crlf({"MY BBS", "SYS", "OP", "COM1", "9600 BAUD,N,8,1", "0", "MARY", "", "X", "0", "30", "12", "-1"}), 3,
         "MARY", 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        std::string error;
        const auto d = ParseDropFile(c.name, c.content, error);
        // An ASSERT ends the test here, since the lines below read through d and must not run on
        // an empty result.
        ASSERT_TRUE(d.has_value()) << error;
        EXPECT_EQ(d->node, c.node);
        EXPECT_EQ(d->alias, c.alias);
        EXPECT_EQ(d->minutesLeft, c.minutes);
        EXPECT_EQ(d->ansi, c.ansi);
    }
}

TEST(DropFile, RecognisedByContentUnderAnotherName) {
    std::string error;
    // The name gives no hint, so what is in the file has to decide: 11 lines here, 52 in the next
    // one.
    auto d = ParseDropFile("node5.drop", Crlf({"2", "-1", "1", "x", "1", "R", "Handle", "1", "9", "1", "5"}), error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->kind, DropKind::Door32);
    d = ParseDropFile("dropfile", DoorSys("6", "GR", "H"), error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->kind, DropKind::DoorSys);
    EXPECT_EQ(d->node, 6);
}

TEST(DropFile, MalformedFilesSayWhatIsWrongInOneLine) {
    // A known name picks the format, and the error then speaks of that format, even for three raw
    // bytes. A name and content that fit no format give the "not a drop file" text. The row with
    // two empty strings has neither a real name nor an alias.
    const struct {
        const char* name;
        std::string content;
        const char* expected;
    } cases[] = {
        {"door32.sys", Crlf({"2", "-1", "38400"}), "11 lines expected"},
        {"door32.sys", Crlf({"2", "-1", "1", "x", "1", "R", "Handle", "1", "lots", "1", "5"}), "line 9 (minutes left)"},
        {"door32.sys", Crlf({"2", "-1", "1", "x", "1", "R", "Handle", "1", "9", "1", "node"}), "line 11 (node)"},
        {"door32.sys", Crlf({"2", "-1", "1", "x", "1", "", "", "1", "9", "1", "5"}), "no caller name"},
        {"DOOR.SYS", Crlf({"COM0:", "1"}), "52 lines expected"},
        {"random.txt", "hello\r\n", "not a drop file"},
        {"door32.sys", std::string("\x00\x01\x02", 3), "11 lines expected"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseDropFile(c.name, c.content, error));
        // expected is only part of the message, so the wording around it can change without
        // breaking the test.
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

TEST(DropFile, LoadRefusesALinkAndReadsTheFile) {
    test::TempDir dir;
    dir.Write("door32.sys", Crlf({"0", "-1", "1", "x", "1", "R", "Handle", "1", "9", "1", "5"}));
    std::string error;
    // The file is loaded under its own name first, so the refusal below must come from the link
    // and not from the content.
    EXPECT_TRUE(LoadDropFile(dir.File("door32.sys"), error)) << error;
    ASSERT_EQ(::symlink(dir.File("door32.sys").c_str(), dir.File("link.sys").c_str()), 0);
    EXPECT_FALSE(LoadDropFile(dir.File("link.sys"), error));
    EXPECT_FALSE(LoadDropFile(dir.File("missing.sys"), error));
}

TEST(DropFile, NickFromHandle) {
    EXPECT_EQ(NickFromHandle("Janie"), "Janie");
    EXPECT_EQ(NickFromHandle("Jane Doe"), "Jane_Doe");
    // The digits in front go, since an IRC nick cannot begin with one, the space becomes an
    // underscore and the ! is dropped.
    EXPECT_EQ(NickFromHandle("42 Joe!"), "_Joe");
    EXPECT_EQ(NickFromHandle("\x01\x1b[31m"), "[31m");  // control characters gone
    // A handle of blanks alone must not turn into three underscores, as the space in Jane Doe
    // turns into one; it gets the fallback name.
    EXPECT_EQ(NickFromHandle("   "), "Guest");
    EXPECT_EQ(NickFromHandle(std::string(100, 'a')).size(), 30u);
}

}  // namespace
}  // namespace kx::door

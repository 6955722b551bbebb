// The update utility's logic without window or network: size text, names and
// addresses, the evaluation of offered entries and the scan.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "config/version_record.h"
#include "file_access.h"
#include "fixture.h"
#include "updater/update_logic.h"

using namespace kx::upd;

namespace {

const char kRoot[] = "http://127.0.0.1:1/";
const char kQuery3[] = "http://127.0.0.1:1/products/kxupdate/update.php?type=official&version=1.1.060118";

TEST(SizeText, ThresholdsDivisorsAndPlainNumbers) {
    struct Case {
        const char* field;
        const char* text;
    } cases[] = {
        {"1000", "1000 bytes"},   {"1001", ".98KB"},       {"1000000", "976.56KB"},
        {"1000001", ".95MB"},     {"1048576", "1MB"},      {"", "0 bytes"},
        {"abc", "0 bytes"},       {"-5", "-5 bytes"},      {"2048", "2KB"},
        {"1536", "1.5KB"},        {" 1 5 3 6 ", "1.5KB"},  {"1152", "1.12KB"},  // 1.125: half to even
        {"1408", "1.38KB"},       {"1000.5", "1000 bytes"}, {"1001.5", ".98KB"},
        {"5000000000", "4768.37MB"},  // beyond 32 bits: megabytes, not wrapped
        {"1e20", "95367431640625MB"},   {"2147483647", "2048MB"},
        {"-1e20", "-2147483648 bytes"},  // below 32 bits: the smallest 32-bit number
    };
    for (const auto& c : cases) EXPECT_EQ(SizeText(c.field), c.text) << c.field;
}

TEST(Names, OnlyPlainNamesMakeAddresses) {
    for (const char* ok : {"KORVEX", "korvex-1.1_b.zip", "A", "V.1"}) EXPECT_TRUE(IsSafeName(ok)) << ok;
    for (const char* bad : {"", ".", "..", "../X", "A/B", "A?B", "A#B", "USER@HOST", "C:X", "A%2F",
                            "A B", "A\\B", "..A", "A..B"}) {
        EXPECT_FALSE(IsSafeName(bad)) << bad;
    }
    EXPECT_FALSE(IsSafeName(std::string("A\0B", 3)));
}

TEST(Addresses, QueryNotesHistoryAndDownload) {
    EXPECT_EQ(UpdateQueryAddress("https://w.example/", 1),
              "https://w.example/products/kxupdate/update.php?type=build&version=1.1.060118");
    EXPECT_EQ(UpdateQueryAddress("https://w.example/", 2),
              "https://w.example/products/kxupdate/update.php?type=unofficial&version=1.1.060118");
    EXPECT_EQ(UpdateQueryAddress("https://w.example/", 7),
              "https://w.example/products/kxupdate/update.php?type=official&version=1.1.060118");
    EXPECT_EQ(ScanTypeLabel(7), "Official Releases");

    std::string entry = "1,KORVEX,HIST.TXT,NOTES.TXT,060501,KORVEX-1.1.ZIP,1001,ABCDEF";
    EXPECT_EQ(NotesAddress("https://w.example/", entry), "https://w.example/products/KORVEX/files/NOTES.TXT");
    EXPECT_EQ(HistoryAddress("https://w.example/", entry), "https://w.example/products/KORVEX/files/HIST.TXT");
    EXPECT_EQ(DownloadAddress("ftp://u:p@f.example/", entry), "ftp://u:p@f.example/KORVEX/files/korvex-1.1.zip");
    EXPECT_EQ(DownloadAddress("", entry), std::nullopt);
    EXPECT_EQ(FileInfoText(entry), "Filename: korvex-1.1.zip\r\nSize: .98KB\r\nMD5: abcdef");
    // Oversized fields are cut for the screen; the address still uses them whole.
    std::string longName(kMaxShownField + 1, 'N');
    EXPECT_EQ(ShownField(std::string(kMaxShownField, 'x')), std::string(kMaxShownField, 'x'));
    EXPECT_EQ(FileInfoText("1,K,H,N,9," + longName + ",1," + std::string(1 << 20, 'M')),
              "Filename: " + std::string(kMaxShownField - 3, 'n') + "...\r\nSize: 1 bytes\r\nMD5: " +
                  std::string(kMaxShownField - 3, 'm') + "...");
    EXPECT_EQ(DownloadAddress("ftp://f.example/", "1,K,H,N,9," + longName),
              "ftp://f.example/K/files/" + std::string(kMaxShownField + 1, 'n'));

    // Names from outside that could change where an address leads: no action.
    for (const char* hostile : {"1,../ETC,H,N,9,F,1,M", "1,KORVEX,../H,N/../X,9,EVIL@HOST,1,M",
                                "1,K,H?X=1,N#Y,9,F:21,1,M", "1,K%2E%2E,H,N,9,F,1,M"}) {
        auto f = EntryFields(hostile);
        bool folderBad = !IsSafeName(f[1]);
        EXPECT_EQ(HistoryAddress(kRoot, hostile).has_value(), !folderBad && IsSafeName(f[2])) << hostile;
        EXPECT_EQ(NotesAddress(kRoot, hostile).has_value(), !folderBad && IsSafeName(f[3])) << hostile;
        EXPECT_EQ(DownloadAddress(kRoot, hostile).has_value(), !folderBad && IsSafeName(f[5])) << hostile;
    }
    EXPECT_FALSE(NotesAddress(kRoot, "1,../ETC,H,N,9,F,1,M").has_value());
    EXPECT_FALSE(DownloadAddress(kRoot, "1,KORVEX,H,N,9,EVIL@HOST,1,M").has_value());
    // An empty notes or history field means there is none.
    EXPECT_FALSE(NotesAddress(kRoot, "1,KORVEX,H,,9").has_value());
    // The eighth field takes the rest of a stored entry.
    EXPECT_EQ(EntryFields("1,A,B,C,D,E,F,G,H,I")[7], "G,H,I");
    EXPECT_EQ(EntryFields("1").size(), 8u);
}

TEST(Addresses, CredentialsAreLeftOutWhereAnAddressIsShown) {
    EXPECT_EQ(AddressWithoutCredentials("ftp://user:secret@ftp.example/pub/"), "ftp://ftp.example/pub/");
    EXPECT_EQ(AddressWithoutCredentials("https://www.example/a@b"), "https://www.example/a@b");
    EXPECT_EQ(AddressWithoutCredentials("ftp://ftp.example/"), "ftp://ftp.example/");
}

// A main directory with the gateway's program and its version 1.1.060402.
struct Evaluate : MainDirTest {
    Evaluate() : MainDirTest({"KORVEX.EXE"}) {}
    static std::string Answer(const std::string& fourth) { return "0;0;0;" + fourth; }
};

TEST_F(Evaluate, NewerBuildOfAPresentProductIsListed) {
    std::string answer = Answer("1,korvex,hist.txt,notes.txt,060501,korvex.zip,123456,ABCDEF0123");
    EXPECT_EQ(EvaluateOfferedEntry(answer, 4, ctx, list), 1);
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.items[0], "KORVEX .060501  (IRC Client)");
    ASSERT_EQ(list.entries.size(), 1u);  // took the initial empty element
    EXPECT_EQ(list.entries[0], "1,KORVEX,HIST.TXT,NOTES.TXT,060501,KORVEX.ZIP,123456,ABCDEF0123");
}

TEST_F(Evaluate, FlagBuildAndPresenceDecide) {
    struct Case {
        const char* entry;
        int result;
    } cases[] = {
        {"1,K,H,N,060402,F,1,M", 0},    // equal is not newer
        {"1,K,H,N,060401,F,1,M", 0},    // older
        {"1.0,K,H,N,060403,F,1,M", 1},  // flag 1.0 counts as 1
        {" 1 ,K,H,N,060403,F,1,M", 1},
        {"2,K,H,N,060403,F,1,M", 0},
        {",K,H,N,060403,F,1,M", 0},
        {"YES,K,H,N,060403,F,1,M", 0},
        {"1,K,H,N,NEW,F,1,M", 0},       // a build that is no number reads as 0
        {"1", 0},                       // missing fields are empty
    };
    for (const auto& c : cases) {
        UpdateList l;
        EXPECT_EQ(EvaluateOfferedEntry(Answer(c.entry), 4, ctx, l), c.result) << c.entry;
        EXPECT_EQ(l.items.size(), static_cast<size_t>(c.result)) << c.entry;
    }
}

TEST_F(Evaluate, PositionsBeyondTheAnswerAndBeyondTheProducts) {
    std::string two = "1,A,,,9;1,B,,,9";
    EXPECT_EQ(EvaluateOfferedEntry(two, 3, ctx, list), -1);
    std::string six = "0;0;0;0;1,E,,,999999;1,F,,,999999";
    EXPECT_EQ(EvaluateOfferedEntry(six, 5, ctx, list), 0);
    EXPECT_EQ(EvaluateOfferedEntry(six, 6, ctx, list), 0);
    EXPECT_EQ(EvaluateOfferedEntry(six, 7, ctx, list), -1);
    EXPECT_EQ(EvaluateOfferedEntry("   ", 1, ctx, list), 0);
    EXPECT_TRUE(list.items.empty());
}

TEST_F(Evaluate, MissingProgramNeverListedAndLinuxNamesAccepted) {
    // POSTELL.EXE is not there: never listed.
    EXPECT_EQ(EvaluateOfferedEntry("0;0;1,POSTELL,,,999999", 3, ctx, list), 0);
    // A directory of the program's name does not count.
    QDir(QString::fromStdString(bbs.path)).mkdir("BRAMBLE.EXE");
    EXPECT_EQ(EvaluateOfferedEntry("0;1,BRAMBLE,,,999999", 2, ctx, list), 0);
    // The utility itself under its Linux name.
    bbs.Touch("kxupdate");
    EXPECT_EQ(EvaluateOfferedEntry("1,KXUPDATE,,,060119", 1, ctx, list), 1);
    EXPECT_EQ(list.items.back(), "KXUpdate .060119  (KX Update)");
}

TEST_F(Evaluate, MissingVersionRecordMakesEveryPresentProductOutOfDate) {
    QFile::remove(QString::fromStdString(bbs.File("KXDATA.DAT")));
    bbs.Touch("kxupdate");
    bbs.Touch("bramble");
    std::string answer = "1,KXUPDATE,,,1;1,BRAMBLE,,,1;1,POSTELL,,,1;1,KORVEX,,,1";
    for (int p = 1; p <= 4; ++p) EvaluateOfferedEntry(answer, p, ctx, list);
    EXPECT_EQ(list.items, (std::vector<std::string>{"KXUpdate .1  (KX Update)", "BRAMBLE .1  (Telnet Server)",
                                                    "KORVEX .1  (IRC Client)"}));
    EXPECT_EQ(list.entries.size(), 3u);
    EXPECT_FALSE(bbs.Exists("KXDATA.DAT"));  // reading does not create it
}

TEST(UpdaterLookup, EveryNameOfTheUtilityIsFoundByTheSameLookup) {
    for (const char* name : {"kxupdate", "KXUpdate", "KXUpdate.exe", "kxupdate.exe"}) {
        BbsDir bbs;
        EXPECT_EQ(kx::FindUpdateUtility(bbs.path), "") << name;
        EXPECT_FALSE(ProductProgramExists(bbs.path, kProducts[0])) << name;
        bbs.Touch(name);
        EXPECT_EQ(kx::FindUpdateUtility(bbs.path), bbs.File(name)) << name;
        EXPECT_TRUE(ProductProgramExists(bbs.path, kProducts[0])) << name;
    }
    BbsDir both;  // the Linux build comes first
    both.Touch("KXUpdate.exe");
    both.Touch("kxupdate");
    EXPECT_EQ(kx::FindUpdateUtility(both.path), both.File("kxupdate"));
}

TEST_F(Evaluate, UnreadableVersionRecordOffersNothingAndSaysWhy) {
    bbs.WriteVersions("1.1.000001", "1.1.000001", "1.1.000001", "1.1.000001");
    for (const char* program : {"kxupdate", "BRAMBLE.EXE"}) bbs.Touch(program);
    ASSERT_EQ(::chmod(bbs.path.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(bbs.File("KXDATA.DAT").c_str(), 0), 0);
    FakeFetcher fetcher;
    fetcher.answers[kQuery3] = "1,KXUPDATE,,,060119;1,BRAMBLE,,,060119;0;1,KORVEX,,,060403";
    int16_t type = 3;
    ScanOutcome out;
    int single = 0;
    {
        kx::test::AsOrdinaryFileUser user;
        out = ScanForUpdates(type, fetcher, kRoot, ctx, list);
        single = EvaluateOfferedEntry("1,KORVEX,,,060403", 1, ctx, list);
    }
    EXPECT_TRUE(list.items.empty());
    EXPECT_EQ(single, 0);
    EXPECT_FALSE(out.updatesFound);
    EXPECT_FALSE(out.failed);
    EXPECT_TRUE(out.versionsUnknown);
    EXPECT_EQ(out.notice, std::string(kNoticeVersionsUnknown) + "\r\ncannot open " + bbs.File("KXDATA.DAT") +
                              ": Permission denied");
    // A missing record is no error: nothing installed, every present product offered.
    ASSERT_EQ(::unlink(bbs.File("KXDATA.DAT").c_str()), 0);
    out = ScanForUpdates(type, fetcher, kRoot, ctx, list);
    EXPECT_FALSE(out.versionsUnknown);
    EXPECT_EQ(list.items.size(), 3u);
}

TEST_F(Evaluate, EachProductComparesWithItsOwnVersionField) {
    bbs.WriteVersions("1.1.000010", "2.4.000020", " 3.0.000030 ", "1.1.000040");
    for (const char* program : {"KXUpdate.exe", "BRAMBLE.EXE", "POSTELL.EXE"}) bbs.Touch(program);
    // One above the installed build for products 2 and 4, equal for 1 and 3.
    std::string answer = "1,A,,,10;1,B,,,21;1,C,,,30;1,D,,,41";
    for (int p = 1; p <= 4; ++p) EvaluateOfferedEntry(answer, p, ctx, list);
    EXPECT_EQ(list.items, (std::vector<std::string>{"BRAMBLE .21  (Telnet Server)", "KORVEX .41  (IRC Client)"}));
    EXPECT_EQ(list.entries, (std::vector<std::string>{"1,B,,,21", "1,D,,,41"}));
}

TEST_F(Evaluate, ScanNoticesAndTheScanType) {
    FakeFetcher fetcher;
    int16_t type = 9;
    ScanOutcome out = ScanForUpdates(type, fetcher, kRoot, ctx, list);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(fetcher.asked, std::vector<std::string>{kQuery3});
    EXPECT_EQ(fetcher.timeouts, std::vector<int16_t>{10});
    EXPECT_EQ(out.scanTypeCaption, "Update Type: Official Releases");
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(out.notice, "An error occurred.\r\nKX Updater could not retrieve update information.");

    fetcher.answers[kQuery3] = "     ";  // only spaces: an empty answer
    out = ScanForUpdates(type, fetcher, kRoot, ctx, list);
    EXPECT_TRUE(out.failed);

    fetcher.answers[kQuery3] = "0;0;0;1,KORVEX,,,060402";
    out = ScanForUpdates(type, fetcher, kRoot, ctx, list);
    EXPECT_FALSE(out.failed);
    EXPECT_FALSE(out.updatesFound);
    EXPECT_EQ(out.notice, "No available updates.\r\nYou are running the most current versions available.");

    fetcher.answers[kQuery3] = "  0;0;0;1,korvex,,,060403  ";
    out = ScanForUpdates(type, fetcher, kRoot, ctx, list);
    EXPECT_TRUE(out.updatesFound);
    EXPECT_EQ(out.notice,
              "Updates available!\r\nChoose an update and click 'Download' to retrieve the update.");
    EXPECT_EQ(list.items, std::vector<std::string>{"KORVEX .060403  (IRC Client)"});
}

TEST_F(Evaluate, BadAnswersListNothingAndEndQuickly) {
    FakeFetcher fetcher;
    int16_t type = 3;
    std::string many;  // thousands of entries, every one offering KORVEX
    for (int i = 0; i < 5000; ++i) many += "1,KORVEX,,,999999;";
    std::string huge(4 << 20, 'A');  // megabytes without a separator
    using namespace std::string_literals;
    std::string nul = "0;0;0;1,KOR\0VEX,H\0,N,999999,F\0,1,M"s;  // listed, without actions
    std::string nulBuild = "0;0;0;1,KORVEX,H,N,\0 999999,F,1,M"s;  // build reads as 0
    std::string junk = "0;0;0;1,KORVEX,H,N,0x999999,F,1e,M";
    std::string longBuild = "0;0;0;1,KORVEX,H,N," + std::string(1 << 20, '9');  // listed, shown cut
    struct Case {
        std::string answer;
        size_t listed;
    } cases[] = {
        {many, 1},  // only the fourth entry can be listed
        {"0;0;0;1,KORVEX,,,999999" + std::string(4 << 20, ';'), 1},  // millions of empty entries
        {"0;0;0;1,KORVEX,,,999999" + std::string(4 << 20, ','), 1},  // millions of empty fields
        {huge, 0},
        {huge + ";;;1,KORVEX,,,999999", 1},
        {nul, 1},
        {nulBuild, 0},
        {junk, 0},
        {longBuild, 1},
    };
    for (const auto& c : cases) {
        UpdateList l;
        fetcher.answers[kQuery3] = c.answer;
        ScanOutcome out = ScanForUpdates(type, fetcher, kRoot, ctx, l);
        EXPECT_FALSE(out.failed);
        EXPECT_EQ(l.items.size(), c.listed);
        EXPECT_EQ(l.entries.size(), std::max<size_t>(1, c.listed));
        for (const auto& item : l.items) EXPECT_LE(item.size(), kMaxShownField + 30);
    }
    UpdateList l;
    fetcher.answers[kQuery3] = nul;
    ScanForUpdates(type, fetcher, kRoot, ctx, l);
    ASSERT_EQ(l.entries.size(), 1u);
    EXPECT_FALSE(NotesAddress(kRoot, l.entries[0]).has_value());
    EXPECT_FALSE(HistoryAddress(kRoot, l.entries[0]).has_value());
    EXPECT_FALSE(DownloadAddress(kRoot, l.entries[0]).has_value());
}

}  // namespace

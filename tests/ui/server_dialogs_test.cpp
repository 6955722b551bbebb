// The IRC server list editor and the one-server dialog against a temporary
// IRC-S.CFG.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <filesystem>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QAction>
#include <QPushButton>
#include <QTest>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "config/servers.h"
#include "file_access.h"
#include "ui/main_window.h"
#include "ui/dialog_logic.h"
#include "ui/list_controls.h"
#include "ui/server_dialogs.h"
#include "ui_fixture.h"

namespace kx::test {
namespace {

// Runs the server list editor and the one-server dialog on IRC-S.CFG in a temporary folder,
// comparing the widgets and the file's bytes after each command. Tests write the file first, since
// a dialog reads it when it is built, then click buttons by object name and take a Shown snapshot.
// Several tests make the file unreadable, unwritable or too large for a limit and expect one error
// box, an unchanged file and a dialog or window that carries on. The last test covers the list
// helpers without a file.
class ServerListTest : public UiTest {
protected:
    // The sample BBS lives in dir itself; its server list starts empty.
    ServerListTest() { dir.Write("IRC-S.CFG", ""); }
    void SetFile(const std::string& bytes) { dir.Write("IRC-S.CFG", bytes); }
    std::string FileText() { return dir.Read("IRC-S.CFG"); }

    // A copy of the visible state at one moment; it does not follow the dialog, so take a new one
    // after each command.
    struct Shown {
        std::string frame;
        std::vector<std::string> items;
        int current;
        bool insert, del, edit, up, down;
    };
    static Shown Show(ui::ServerListDialog& d) {
        Shown s;
        s.frame = ui::FromQt(d.findChild<QGroupBox*>("fraIrc")->title());
        for (int i = 0; i < d.List()->count(); ++i) s.items.push_back(ui::FromQt(d.List()->item(i)->text()));
        s.current = d.List()->currentRow();
        // Qt keeps the current row and the selection apart. A current row that is not selected is
        // reported as -1, the same as no row.
        if (s.current >= 0 && !d.List()->item(s.current)->isSelected()) s.current = -1;
        s.insert = d.findChild<QPushButton*>("cmdInsert")->isEnabled();
        s.del = d.findChild<QPushButton*>("cmdDelete")->isEnabled();
        s.edit = d.findChild<QPushButton*>("cmdEdit")->isEnabled();
        s.up = d.findChild<QPushButton*>("cmdMoveUp")->isEnabled();
        s.down = d.findChild<QPushButton*>("cmdMoveDown")->isEnabled();
        return s;
    }
    static void Click(ui::ServerListDialog& d, const char* name) {
        QTest::mouseClick(d.findChild<QPushButton*>(name), Qt::LeftButton);
    }
    // Builds n lines numbered upwards from from: Lines(2, 5) gives irc5 and irc6. A rearranged
    // list is written as a sum of such pieces.
    static std::string Lines(int n, int from = 1) {
        std::string s;
        for (int i = from; i < from + n; ++i) s += "irc" + std::to_string(i) + ".example.org 6667 0\r\n";
        return s;
    }
};

TEST_F(ServerListTest, EmptyFileThenInsert) {
    std::filesystem::remove(dir.File("IRC-S.CFG"));  // missing: created empty
    ui::ServerListDialog d(bbs.mainDir);
    EXPECT_TRUE(dir.Exists("IRC-S.CFG"));
    Shown s = Show(d);
    EXPECT_EQ(s.frame, "IRC Servers (0)");
    EXPECT_TRUE(s.items.empty());
    EXPECT_TRUE(s.insert);
    // With no entry there is nothing for these four to act on.
    EXPECT_FALSE(s.del || s.edit || s.up || s.down);
    EXPECT_FALSE(d.ListBusy());

    Click(d, "cmdInsert");
    EXPECT_EQ(FileText(), "newserver 6667 0\r\n");
    s = Show(d);
    EXPECT_EQ(s.frame, "IRC Servers (1)");
    EXPECT_EQ(s.items, std::vector<std::string>{"1: newserver                 - 6667  0"});
    EXPECT_EQ(s.current, 0);
    // A single entry is both first and last, so neither move is possible.
    EXPECT_TRUE(s.del && s.edit && !s.up && !s.down);
}

TEST_F(ServerListTest, RefillFormat) {
    std::string file = Lines(9);
    // The extra blanks between the fields are accepted, and the password at the end must not show
    // up in the list.
    file += "Irc.Example.Org.With.A-Long.Name  6669   12 secret\r\n";  // 30-character host
    SetFile(file);
    ui::ServerListDialog d(bbs.mainDir);
    Shown s = Show(d);
    ASSERT_EQ(s.items.size(), 10u);
    EXPECT_EQ(s.items[0], " 1: irc1.example.org          - 6667  0");
    // The host is lower-cased and cut to 25 characters. Item numbers are padded to the width of
    // the largest, so " 1" lines up with "10".
    EXPECT_EQ(s.items[9], "10: irc.example.org.with.a-lo - 6669  12");
    EXPECT_EQ(s.current, 0);
    EXPECT_EQ(FileText(), file);  // opening writes nothing
}

TEST_F(ServerListTest, DeleteSelectsTheNextOrTheNewLast) {
    SetFile(Lines(3));
    ui::ServerListDialog d(bbs.mainDir);
    d.List()->setCurrentRow(2);
    Click(d, "cmdDelete");
    EXPECT_EQ(FileText(), Lines(2));
    // The last row went, so the selection falls back from row 2 to row 1.
    EXPECT_EQ(Show(d).current, 1);
    d.List()->setCurrentRow(0);
    Click(d, "cmdDelete");
    // One line starting at 2: irc2 is what is left, now in row 0.
    EXPECT_EQ(FileText(), Lines(1, 2));
    EXPECT_EQ(Show(d).current, 0);
    Click(d, "cmdDelete");
    EXPECT_EQ(FileText(), "");
    Shown s = Show(d);
    // With the list empty there is no selection left.
    EXPECT_EQ(s.current, -1);
    EXPECT_FALSE(s.del || s.edit || s.up || s.down);
    EXPECT_EQ(s.frame, "IRC Servers (0)");
}

TEST_F(ServerListTest, MoveUpAndDown) {
    SetFile(Lines(3));
    ui::ServerListDialog d(bbs.mainDir);
    d.List()->setCurrentRow(1);
    Click(d, "cmdMoveUp");
    // The order is now irc2, irc1, irc3.
    EXPECT_EQ(FileText(), Lines(1, 2) + Lines(1, 1) + Lines(1, 3));
    Shown s = Show(d);
    // The selection moves with the entry, from row 1 to row 0, and the numbers in front are given
    // out anew.
    EXPECT_EQ(s.current, 0);
    EXPECT_EQ(s.items[0], "1: irc2.example.org          - 6667  0");
    Click(d, "cmdMoveUp");  // first item: nothing
    EXPECT_EQ(FileText(), Lines(1, 2) + Lines(1, 1) + Lines(1, 3));
    // Row 1 is irc1 now; moving it down gives irc2, irc3, irc1.
    d.List()->setCurrentRow(1);
    Click(d, "cmdMoveDown");
    EXPECT_EQ(FileText(), Lines(1, 2) + Lines(1, 3) + Lines(1, 1));
    EXPECT_EQ(Show(d).current, 2);
    Click(d, "cmdMoveDown");  // last item: nothing
    EXPECT_EQ(FileText(), Lines(1, 2) + Lines(1, 3) + Lines(1, 1));
}

TEST_F(ServerListTest, HundredServersDisableInsert) {
    // One short of the limit, so that Insert is still enabled and the click below makes the
    // hundredth.
    SetFile(Lines(99));
    ui::ServerListDialog d(bbs.mainDir);
    EXPECT_TRUE(Show(d).insert);
    Click(d, "cmdInsert");
    Shown s = Show(d);
    EXPECT_EQ(s.frame, "IRC Servers (100)");
    EXPECT_FALSE(s.insert);
    // A new entry goes to the end and is selected; row 99 is the hundredth.
    EXPECT_EQ(s.current, 99);
    EXPECT_EQ(s.items[0].substr(0, 5), "  1: ");
    // Calls the handler directly, past the disabled button, so the limit must also hold in the
    // handler itself.
    d.cmdInsert_Click();  // ignored
    EXPECT_EQ(d.List()->count(), 100);
}

TEST_F(ServerListTest, HostileFileOpensAndKeepsLinesBeyondThe101st) {
    std::string file;
    for (int i = 1; i <= 300; ++i) {
        // A host name of 100000 characters: the list may shorten it, the file may not.
        if (i == 5) file += std::string(100000, 'h') + " 6667 0\r\n";
        else if (i == 7) file += std::string("nul\0host 66\0 1", 15) + "\r\n";
        else file += "irc" + std::to_string(i) + ".example.org 6667 0\r\n";
        // Blank lines after each fiftieth entry; they are not entries and are gone once the file
        // is rewritten.
        if (i % 50 == 0) file += "   \r\n\r\n";
    }
    SetFile(file);
    ui::ServerListDialog d(bbs.mainDir);
    // The list stops at 101 rows although the file has 300 entries.
    EXPECT_EQ(d.List()->count(), 101);
    EXPECT_FALSE(Show(d).insert);
    EXPECT_EQ(ui::FromQt(d.List()->item(4)->text()),
              "  5: " + std::string(25, 'h') + " - 6667  0");
    d.List()->setCurrentRow(0);
    // Deleting makes the dialog write the file, so entries that were never shown must be written
    // back too.
    Click(d, "cmdDelete");
    // 299 non-blank lines remain, in order; the NUL line and the long one whole.
    std::vector<std::string> lines;
    std::string text = FileText();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        // Each line, the last included, must end in CR LF.
        ASSERT_NE(end, std::string::npos);
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    ASSERT_EQ(lines.size(), 299u);
    EXPECT_EQ(lines[0], "irc2.example.org 6667 0");
    // 100000 for the name plus 7 for " 6667 0". With the first entry gone, index 3 holds the
    // former fifth line and index 5 the seventh.
    EXPECT_EQ(lines[3].size(), 100007u);
    EXPECT_EQ(lines[5], std::string("nul\0host 66\0 1", 15));
    EXPECT_EQ(lines[298], "irc300.example.org 6667 0");
    // The entry that was just out of view has moved up to fill the gap.
    EXPECT_EQ(d.List()->count(), 101);
}

TEST_F(ServerListTest, CloseIsRefusedWhileBusy) {
    SetFile(Lines(2));
    ui::ServerListDialog d(bbs.mainDir);
    bool sawBusy = false, visibleAfterClose = false;
    // Stands in for the edit dialog and runs while cmdEdit is still at work, the moment when the
    // list counts as busy. The index counts from 1, so row 1 arrives as 2.
    d.runEditDialog = [&](const std::string&, int index) {
        EXPECT_EQ(index, 2);
        sawBusy = d.ListBusy();
        // Three ways to close are tried: reject, the window's close and the Cancel button. A list
        // that closed here would go away under its own running command.
        d.reject();
        d.close();
        QTest::mouseClick(d.findChild<QPushButton*>("cmdCancel"), Qt::LeftButton);
        visibleAfterClose = d.isVisible();
        SetFile(Lines(2, 5));  // the file as the dialog left it is shown afterwards
    };
    // Must be shown first, or isVisible would be false whatever the close calls did.
    d.show();
    d.List()->setCurrentRow(1);
    Click(d, "cmdEdit");
    EXPECT_TRUE(sawBusy);
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_TRUE(d.isVisible());
    Shown s = Show(d);
    // The list was read again: the same row stays selected, and it now shows irc6, the second of
    // the lines written by the hook.
    EXPECT_EQ(s.current, 1);
    EXPECT_EQ(s.items[1], "2: irc6.example.org          - 6667  0");
    EXPECT_FALSE(d.ListBusy());
}

// The start of the expected box, title and text joined by '|'. The tests add the path and the
// system's reason.
const std::string kSaveBox = "KORVEX - Error|The server list could not be saved.\ncannot write ";

// Files the editor cannot read or write: an error box naming the file and
// the reason, the file as it was, the editor (and the gateway) carrying on.
TEST_F(ServerListTest, UnwritableFileIsReportedAndLeftAsItWas) {
    // The row is chosen so that the command has work to do: moving up needs a row other than the
    // first, moving down one other than the last.
    struct Case {
        const char* command;
        int select;
    } cases[] = {{"cmdInsert", 0}, {"cmdDelete", 1}, {"cmdMoveUp", 1}, {"cmdMoveDown", 0}};
    const std::string path = dir.File("IRC-S.CFG");
    // The folder must be open to other users, so that the refusal comes from the file's own mode.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    for (const Case& c : cases) {
        SetFile(Lines(3));
        ui::ServerListDialog d(bbs.mainDir);
        d.List()->setCurrentRow(c.select);
        // Set after the dialog has read the file, so that loading works and just the save fails.
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        BoxWatcher boxes;
        {
            // Held for the click alone; the checks and the chmod further down run outside its
            // scope.
            AsOrdinaryFileUser user;
            Click(d, c.command);
        }
        EXPECT_EQ(boxes.texts, std::vector<std::string>{kSaveBox + path + ": Permission denied"})
            << c.command;
        EXPECT_EQ(FileText(), Lines(3)) << c.command;
        Shown s = Show(d);
        // The shown list must agree with the file again, without the change that could not be
        // saved.
        EXPECT_EQ(s.items.size(), 3u) << c.command;
        EXPECT_EQ(s.current, c.select) << c.command;
        EXPECT_FALSE(d.ListBusy()) << c.command;
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        // Shows that the failure left the dialog usable and that the command does change the file
        // when it can.
        Click(d, c.command);  // writable again: the command works
        EXPECT_NE(FileText(), Lines(3)) << c.command;
    }
}

TEST_F(ServerListTest, WriteFailingHalfWayPutsTheOldListBack) {
    SetFile(Lines(3));
    ui::ServerListDialog d(bbs.mainDir);
    BoxWatcher boxes;
    struct rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error the dialog can report.
    auto* oldSignal = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Three lines of 25 bytes make 75, so the limit is 79. With the 18 bytes of the new entry the
    // list needs 93 and breaks off part way, while the old one can still be put back.
    small.rlim_cur = Lines(3).size() + 4;  // the old list fits, the longer new one does not
    // Just the soft limit is lowered, so it can be raised again. The limit holds for the whole
    // process, hence it is lifted right after the click.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Click(d, "cmdInsert");
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldSignal);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find(dir.File("IRC-S.CFG") + ": File too large"), std::string::npos);
    EXPECT_EQ(FileText(), Lines(3));
    EXPECT_EQ(Show(d).items.size(), 3u);
}

TEST_F(ServerListTest, UnreadableFileIsReportedAndNothingOpens) {
    SetFile(Lines(2));
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // No permissions at all: here the read itself must fail, already while the dialogs are being
    // built.
    ASSERT_EQ(::chmod(dir.File("IRC-S.CFG").c_str(), 0), 0);
    const std::string box = "KORVEX - Error|The server list could not be read.\ncannot open " +
                            dir.File("IRC-S.CFG") + ": Permission denied";
    BoxWatcher boxes;
    {
        AsOrdinaryFileUser user;
        ui::ServerListDialog d(bbs.mainDir);
        // exec must come back with Rejected by itself, as nobody is there to close a dialog.
        EXPECT_EQ(d.exec(), QDialog::Rejected);
        ui::ServerEditDialog e(bbs.mainDir, 1);
        EXPECT_EQ(e.exec(), QDialog::Rejected);
    }
    // One box from each dialog, with the same text.
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{box, box}));
    ASSERT_EQ(::chmod(dir.File("IRC-S.CFG").c_str(), 0644), 0);
    EXPECT_EQ(FileText(), Lines(2));

    // From the running gateway's menu: the box, and the gateway carries on.
    ASSERT_EQ(::chmod(dir.File("IRC-S.CFG").c_str(), 0), 0);
    RecordingDesktop desktop;
    ui::MainWindow w(g, clock, desktop);
    g.report = &w;
    g.runState = RunState::Online;
    int shutdowns = 0;
    // Counts requests to stop; a file error must not lead to one.
    w.requestShutdown = [&shutdowns] { ++shutdowns; };
    {
        AsOrdinaryFileUser user;
        // Takes the real path from the menu action, with no runModal hook in place.
        w.findChild<QAction*>("mnuSettingsIrcServers")->trigger();
    }
    EXPECT_EQ(boxes.texts.size(), 3u);
    EXPECT_EQ(boxes.texts.back(), box);
    // The window must not go on believing that a dialog is open.
    EXPECT_FALSE(w.State().dialogOpen);
    EXPECT_FALSE(w.Unloaded());
    EXPECT_EQ(shutdowns, 0);
    EXPECT_EQ(g.runState, RunState::Online);
}

// The same fixture under a second name, so that the edit dialog's tests form a suite of their own.
class ServerEditTest : public ServerListTest {};

TEST_F(ServerEditTest, OkOnAnUnwritableFileKeepsTheDialogOpen) {
    SetFile("first 1 0\r\n");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ui::ServerEditDialog e(bbs.mainDir, 1);
    e.show();
    // The new name would be lost if the dialog closed after the failed save.
    e.findChild<QLineEdit*>("serverhostname")->setText("second");
    ASSERT_EQ(::chmod(dir.File("IRC-S.CFG").c_str(), 0444), 0);
    BoxWatcher boxes;
    {
        AsOrdinaryFileUser user;
        QTest::mouseClick(e.findChild<QPushButton*>("cmdOk"), Qt::LeftButton);
    }
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], kSaveBox + dir.File("IRC-S.CFG") + ": Permission denied");
    EXPECT_TRUE(e.isVisible());
    EXPECT_EQ(FileText(), "first 1 0\r\n");
}

TEST_F(ServerEditTest, LoadsTheLine) {
    // The first field is the host, then port and flags; the rest of the line is the password,
    // blanks included.
    SetFile("first 1 0\r\nMyServer    6667   12 pass word\r\n");
    ui::ServerEditDialog e(bbs.mainDir, 2);
    EXPECT_EQ(e.findChild<QGroupBox*>("fraIrc")->title(), "IRC Server 2 / 2");
    EXPECT_EQ(e.findChild<QLineEdit*>("serverhostname")->text(), "MyServer");
    EXPECT_EQ(e.findChild<QLineEdit*>("serverport")->text(), "6667");
    // The flag number 12 checks these two boxes and leaves the next two clear.
    EXPECT_TRUE(e.findChild<QCheckBox*>("serverautoopbot")->isChecked());
    EXPECT_TRUE(e.findChild<QCheckBox*>("serverwelcomebot")->isChecked());
    EXPECT_FALSE(e.findChild<QCheckBox*>("serverbusybot")->isChecked());
    EXPECT_FALSE(e.findChild<QCheckBox*>("serverprofanity")->isChecked());
    QTest::mouseClick(e.findChild<QPushButton*>("cmdOk"), Qt::LeftButton);
    // Written back in the dialog's form, the password carried over.
    EXPECT_EQ(FileText(), "first 1 0\r\nmyserver 6667 12 pass word\r\n");
}

TEST_F(ServerEditTest, OkWithEmptyBoxesAndCancel) {
    SetFile("Some.Host 7000 16\r\n");
    {
        ui::ServerEditDialog e(bbs.mainDir, 1);
        // 16 checks all four boxes, where 12 checked two.
        for (const char* name : {"serverautoopbot", "serverwelcomebot", "serverbusybot", "serverprofanity"})
            EXPECT_TRUE(e.findChild<QCheckBox*>(name)->isChecked()) << name;
        e.findChild<QLineEdit*>("serverhostname")->clear();
        e.findChild<QLineEdit*>("serverport")->clear();
        QTest::mouseClick(e.findChild<QPushButton*>("cmdCancel"), Qt::LeftButton);
        EXPECT_EQ(FileText(), "Some.Host 7000 16\r\n");
    }
    ui::ServerEditDialog e(bbs.mainDir, 1);
    e.findChild<QLineEdit*>("serverhostname")->clear();
    e.findChild<QLineEdit*>("serverport")->clear();
    for (const char* name : {"serverautoopbot", "serverwelcomebot", "serverbusybot", "serverprofanity"})
        e.findChild<QCheckBox*>(name)->setChecked(false);
    QTest::mouseClick(e.findChild<QPushButton*>("cmdOk"), Qt::LeftButton);
    // An empty host is replaced in the box itself and then saved in lower case; an empty port
    // becomes 0, and so do the flags with no box checked.
    EXPECT_EQ(e.findChild<QLineEdit*>("serverhostname")->text(), "Unknown");
    EXPECT_EQ(FileText(), "unknown 0 0\r\n");
}

TEST_F(ServerEditTest, FieldsTakeOnlyWhatTheyAllow) {
    SetFile("a 1 0\r\n");
    ui::ServerEditDialog e(bbs.mainDir, 1);
    auto* port = e.findChild<QLineEdit*>("serverport");
    port->clear();
    // Letter, minus sign and blank are dropped one by one, leaving the digits 6667.
    QTest::keyClicks(port, "66a6-7 ");
    EXPECT_EQ(port->text(), "6667");
    auto* host = e.findChild<QLineEdit*>("serverhostname");
    host->clear();
    QTest::keyClicks(host, "irc example.org");
    EXPECT_EQ(host->text(), "ircexample.org");
    // Pasted text passes the same filter: the blank and the tab go, and "xy" is added at the
    // cursor.
    QApplication::clipboard()->setText(" x\ty");
    host->paste();
    EXPECT_EQ(host->text(), "ircexample.orgxy");
    host->setText("ircexample.org");
    QTest::mouseClick(e.findChild<QPushButton*>("cmdOk"), Qt::LeftButton);
    EXPECT_EQ(FileText(), "ircexample.org 6667 0\r\n");
}

TEST_F(ServerEditTest, OddBytesInTheFileStayEditable) {
    // The length is given because the text has a NUL inside the host name.
    SetFile(std::string("nul\0host -66 3\r\n", 17));
    ui::ServerEditDialog e(bbs.mainDir, 1);
    auto* host = e.findChild<QLineEdit*>("serverhostname");
    EXPECT_EQ(ui::FromQt(host->text()), std::string("nul\0host", 8));
    auto* port = e.findChild<QLineEdit*>("serverport");
    // Loading shows the port as the file has it, even with a sign the box would not let anyone
    // type.
    EXPECT_EQ(port->text(), "-66");
    // Moves the cursor to the end without selecting, so that the key adds to the text and does not
    // replace it.
    port->end(false);
    QTest::keyClicks(port, "7");
    EXPECT_EQ(port->text(), "667");  // the edit drops what the box does not take
    host->end(false);
    QTest::keyClick(host, Qt::Key_Backspace);
    // One Backspace removes the t, and the NUL goes with the same edit, as the minus sign did
    // above.
    EXPECT_EQ(host->text(), "nulhos");
}

TEST(ListControls, ComboAndListOperations) {
    // Qt needs its application object before the first widget is made.
    App();
    QComboBox combo;
    // Text and numbers are both accepted. The last argument is stored as the item's data, and the
    // blanks around the text are kept.
    ui::ComboAddItem(&combo, std::string(" Latest Build "), 0);
    ui::ComboAddItem(&combo, int64_t{42}, 7);
    EXPECT_EQ(combo.itemText(0), " Latest Build ");
    EXPECT_EQ(combo.itemText(1), "42");
    EXPECT_EQ(combo.itemData(1).toInt(), 7);
    QListWidget list;
    ui::ListAddItem(&list, std::string("a\xe9"));
    ui::ListAddItem(&list, int64_t{-5});
    EXPECT_EQ(list.count(), 2);
    // A byte above 7F must come back from the widget as the same single byte.
    EXPECT_EQ(ui::FromQt(list.item(0)->text()), "a\xe9");
    ui::ListClear(&list);
    EXPECT_EQ(list.count(), 0);
}

}  // namespace
}  // namespace kx::test

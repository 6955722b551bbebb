// KORVEX.INI in the windows: the settings dialog's Network page, the
// one-server dialog's TLS and SASL fields, the re-read after OK, names shown
// in the BBS's code page, and the SASL password kept out of every log.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <unistd.h>

#include "config/hostbbs.h"
#include "ui/config_dialog.h"
#include "ui/list_controls.h"
#include "ui/main_window.h"
#include "ui/server_dialogs.h"
#include "ui_fixture.h"
#include "util/files.h"

namespace kx::test {
namespace {

// Drives the settings dialogs and the main window over a temporary BBS folder and checks both what
// they show and the exact bytes they leave in KORVEX.INI. The fixture writes that file and
// IRC-S.CFG and loads them into g before a test body runs. The tests then follow a value from file
// to field, through OK or Cancel, and back to the file or g. Where the main window opens a dialog,
// a replaced runModal hook answers it. The password holds ';' and '#', which can also start a
// comment in the file.
const char* const kPassword = "Zq7-s3cr;t #pw";
// 64 digits in upper case without colons, the form in which a fingerprint is stored.
const std::string kFp = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";

// Comments, uneven spacing, a key outside the sections and an unknown section are here so that a
// save which rewrites more than its own keys shows up in a byte comparison.
const std::string kIni =
    "# the sysop's notes\r\n"
    "WebSiteAddress=https://board.example/\r\n"
    "[Network]\r\n"
    "CodePage=CP437   ; the board is DOS\r\n"
    "[Server irc.example.net]\r\n"
    "TLS=yes\r\n"
    "SASLUser=board\r\n"
    "SASLPassword=\"Zq7-s3cr;t #pw\"\r\n"
    "Charset=ISO-8859-1 ; an old network\r\n"
    "[Mystery]\r\n"
    "kept=1\r\n";

class NetworkSettingsUiTest : public UiTest {
protected:
    // The order matters: both files must exist before the load. LoadConfiguration returns a value
    // only on failure, so an empty result is the good case.
    NetworkSettingsUiTest() {
        dir.Write("KORVEX.INI", kIni);
        dir.Write("IRC-S.CFG", "irc.example.net 6697 0\r\nplain.example.org 6667 0\r\n");
        EXPECT_EQ(::chdir(bbs.mainDir.c_str()), 0);
        EXPECT_FALSE(LoadConfiguration(g).has_value());
    }
    std::string Ini() { return dir.Read("KORVEX.INI"); }
};

TEST_F(NetworkSettingsUiTest, NetworkPageRoundTrip) {
    // The blanks and the comment after CP437 are not part of the value.
    EXPECT_EQ(g.extra.network.codePage, CodePage::CP437);
    {
        ui::ConfigDialog dlg(g);
        auto* tabs = dlg.findChild<QTabWidget*>("tabPages");
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(tabs->tabText(1), "Network");
        auto* cp = dlg.findChild<QComboBox*>("CodePage");
        auto* burst = dlg.findChild<QLineEdit*>("FloodBurst");
        auto* interval = dlg.findChild<QLineEdit*>("FloodInterval");
        EXPECT_EQ(cp->currentText(), "CP437");
        // Neither flood key is in kIni, so 5 and 1000 are the defaults.
        EXPECT_EQ(burst->text(), "5");
        EXPECT_EQ(interval->text(), "1000");

        // A value the setting cannot take: told, nothing written, still open.
        burst->setText("5000");
        QTest::mouseClick(dlg.findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
        // Rejected is also what a QDialog reports before it has been closed, so this shows that OK
        // did not accept it.
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        ASSERT_EQ(report.boxes.size(), 1u);
        EXPECT_NE(report.boxes[0].find("from 0 to 1000"), std::string::npos);
        EXPECT_EQ(Ini(), kIni);

        cp->setCurrentText("CP850");
        // 0 is the lowest value the range allows.
        burst->setText("0");
        interval->clear();
        // Typed key by key so that the field's own filter sees each character: the x is dropped
        // and 250 remains.
        QTest::keyClicks(interval, "25x0");
        QTest::mouseClick(dlg.findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    // Re-read on OK; only the three values changed in the file.
    EXPECT_EQ(g.extra.network, (NetworkSettings{CodePage::CP850, 0, 250}));
    std::string expected = kIni;
    // 15 characters are replaced by 15, and the blanks and comment behind them stay as they were.
    expected.replace(expected.find("CodePage=CP437 "), 15, "CodePage=CP850 ");
    // A replace of length 0 inserts: keys the file did not have go to the end of the [Network]
    // section, just before the next header.
    expected.replace(expected.find("[Server"), 0, "FloodBurst=0\r\nFloodInterval=250\r\n");
    EXPECT_EQ(Ini(), expected);

    // Cancel stores nothing.
    ui::ConfigDialog dlg(g);
    // A changed field gives Cancel something to throw away.
    dlg.findChild<QComboBox*>("CodePage")->setCurrentText("None");
    QTest::mouseClick(dlg.findChild<QPushButton*>("cmdCancel"), Qt::LeftButton);
    EXPECT_EQ(Ini(), expected);
}

TEST_F(NetworkSettingsUiTest, ServerFieldsRoundTrip) {
    {
        // Servers are numbered from 1 in the order of IRC-S.CFG, so this is irc.example.net.
        ui::ServerEditDialog e(bbs.mainDir, 1);
        // The box has index 0 for no TLS key, 1 for yes and 2 for no.
        EXPECT_EQ(e.findChild<QComboBox*>("servertls")->currentIndex(), 1);
        EXPECT_EQ(e.findChild<QLineEdit*>("servertlsfingerprint")->text(), "");
        EXPECT_EQ(e.findChild<QLineEdit*>("serversasluser")->text(), "board");
        auto* pw = e.findChild<QLineEdit*>("serversaslpassword");
        EXPECT_EQ(pw->echoMode(), QLineEdit::Password);
        EXPECT_EQ(pw->text(), kPassword);
        EXPECT_NE(pw->displayText(), kPassword);

        std::vector<std::string> errors;
        // Collects the messages in place of a box that would wait for a click.
        e.showError = [&](const std::string& t) { errors.push_back(t); };
        e.findChild<QLineEdit*>("servertlsfingerprint")->setText("AB:CD");
        QTest::mouseClick(e.findChild<QPushButton*>("cmdOk"), Qt::LeftButton);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("64 hexadecimal digits"), std::string::npos);
        EXPECT_EQ(e.result(), QDialog::Rejected);
        EXPECT_EQ(Ini(), kIni);

        std::string colons;
        // Puts a colon before each pair but the first: 64 digits become 32 pairs and 31 colons,
        // "AB:CD:EF:...". Lower case is added below, and saving must undo both.
        for (size_t i = 0; i < kFp.size(); i += 2) colons += (i ? ":" : "") + kFp.substr(i, 2);
        e.findChild<QLineEdit*>("servertlsfingerprint")->setText(QString::fromStdString(colons).toLower());
        e.findChild<QComboBox*>("servertls")->setCurrentIndex(0);
        e.findChild<QLineEdit*>("serversasluser")->setText(QStringLiteral("b\u00f6rd"));
        // The leading blank, the quotes and the " ;" would be lost or misread if written bare, so
        // the file must hold the value quoted, with inner quotes doubled.
        pw->setText(QStringLiteral(" new \"pw\" ; x"));
        QTest::mouseClick(e.findChild<QPushButton*>("cmdOk"), Qt::LeftButton);
        EXPECT_EQ(e.result(), QDialog::Accepted);
        // Still the one message from the short fingerprint.
        EXPECT_TRUE(errors.size() == 1u);
    }
    // Read afresh from disk, not from g, and with other capitals: the section is found whatever
    // the case of the host name.
    const ServerSettings s = LoadExtraSettings(bbs.mainDir, nullptr).ForServer("IRC.example.net");
    EXPECT_EQ(s.tls, std::nullopt);
    EXPECT_EQ(s.tlsFingerprint, kFp);
    EXPECT_EQ(s.saslUser, "b\xC3\xB6rd");
    EXPECT_EQ(s.saslPassword, " new \"pw\" ; x");
    EXPECT_EQ(s.charset, "ISO-8859-1");
    // Changed keys keep their place, the TLS line is gone because index 0 means unset, and the new
    // fingerprint key lands at the end of its section, before [Mystery].
    EXPECT_EQ(Ini(), "# the sysop's notes\r\n"
                     "WebSiteAddress=https://board.example/\r\n"
                     "[Network]\r\n"
                     "CodePage=CP437   ; the board is DOS\r\n"
                     "[Server irc.example.net]\r\n"
                     "SASLUser=b\xC3\xB6rd\r\n"
                     "SASLPassword=\" new \"\"pw\"\" ; x\"\r\n"
                     "Charset=ISO-8859-1 ; an old network\r\n"
                     "TLSFingerprint=" + kFp + "\r\n"
                     "[Mystery]\r\n"
                     "kept=1\r\n");
    // Host, port and flags were not touched; the TLS and SASL fields live in KORVEX.INI alone.
    EXPECT_EQ(dir.Read("IRC-S.CFG"), "irc.example.net 6697 0\r\nplain.example.org 6667 0\r\n");

    // A host without a section gets one only when a field is set.
    {
        ui::ServerEditDialog e(bbs.mainDir, 2);
        EXPECT_EQ(e.findChild<QComboBox*>("servertls")->currentIndex(), 0);
        QTest::mouseClick(e.findChild<QPushButton*>("cmdOk"), Qt::LeftButton);
    }
    EXPECT_EQ(Ini().find("plain.example.org"), std::string::npos);
    {
        ui::ServerEditDialog e(bbs.mainDir, 2);
        e.findChild<QComboBox*>("servertls")->setCurrentIndex(2);
        QTest::mouseClick(e.findChild<QPushButton*>("cmdOk"), Qt::LeftButton);
    }
    EXPECT_EQ(LoadExtraSettings(bbs.mainDir, nullptr).ForServer("plain.example.org").tls, false);
}

TEST_F(NetworkSettingsUiTest, ServerListReloadsTheGatewaysSettingsAfterOk) {
    RecordingDesktop desktop;
    ui::MainWindow w(g, clock, desktop);
    w.runModal = [&](QDialog& d) {
        auto* list = dynamic_cast<ui::ServerListDialog*>(&d);
        if (!list) return 0;
        // Queued before cmdEdit_Click because that call blocks in the edit dialog's own event
        // loop. The timer fires inside that loop, when the dialog is the active modal widget.
        QTimer::singleShot(0, [] {
            auto* e = dynamic_cast<ui::ServerEditDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(e, nullptr);
            e->findChild<QComboBox*>("servertls")->setCurrentIndex(2);
            QTest::mouseClick(e->findChild<QPushButton*>("cmdOk"), Qt::LeftButton);
        });
        list->cmdEdit_Click();
        return 0;
    };
    ASSERT_EQ(g.extra.ForServer("irc.example.net").tls, true);
    w.onIrcServersTriggered();
    // Looks at g, not at the file: the window must have loaded the settings again after the list
    // closed.
    EXPECT_EQ(g.extra.ForServer("irc.example.net").tls, false);
}

TEST_F(NetworkSettingsUiTest, NamesAreShownInTheCodePage) {
    RecordingDesktop desktop;
    ui::MainWindow w(g, clock, desktop);
    g.report = &w;
    w.AddActivityLine("[1] Jos\x82 joined \xC9\xCD\xBB");
    w.SetCaption("KORVEX - Caf\x82 BBS");
    // In CP437 byte 82 is an e with acute accent, and C9 CD BB are the corner, bar and corner of a
    // double frame.
    EXPECT_EQ(w.ActivityWidget()->toPlainText(), QStringLiteral("[1] Jos\u00e9 joined \u2554\u2550\u2557\n"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("KORVEX - Caf\u00e9 BBS"));
    EXPECT_EQ(w.ActivityText(), "[1] Jos\x82 joined \xC9\xCD\xBB\r\n");  // bytes kept as they are

    // Without a code page the bytes read as Latin-1, as before.
    g.extra.network.codePage = CodePage::None;
    w.SetCaption("Caf\xE9");
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Caf\u00e9"));
}

TEST_F(NetworkSettingsUiTest, SaslPasswordNeverReachesTheLogOrTheActivityWindow) {
    RecordingDesktop desktop;
    ui::MainWindow w(g, clock, desktop);
    g.report = &w;
    // Swallows message boxes so that none waits for a click.
    w.showBox = [](const std::string&, const std::string&, Reporter::Icon) {};
    // Warnings that name the password's key and line, and a value that looks
    // like one.
    dir.Write("KORVEX.INI", kIni + "[Server irc.example.net]\r\nSASLPasword=" + kPassword + "\r\n" +
                                std::string(kPassword) + "\r\nSASLPassword=\"" + kPassword + "\r\n");
    // Bad lines give warnings; they do not make the load fail.
    ASSERT_FALSE(LoadConfiguration(g).has_value());
    // The unclosed quote: taken as written up to the comment.
    EXPECT_EQ(g.extra.ForServer("irc.example.net").saslPassword, "\"Zq7-s3cr;t");

    // Serves both menu commands below: the server list gets a new password through its edit
    // dialog, and the other dialog, the settings, gets a new burst.
    w.runModal = [&](QDialog& d) {
        if (auto* list = dynamic_cast<ui::ServerListDialog*>(&d)) {
            QTimer::singleShot(0, [] {
                auto* e = dynamic_cast<ui::ServerEditDialog*>(QApplication::activeModalWidget());
                ASSERT_NE(e, nullptr);
                e->findChild<QLineEdit*>("serversaslpassword")->setText(kPassword);
                QTest::mouseClick(e->findChild<QPushButton*>("cmdOk"), Qt::LeftButton);
            });
            list->cmdEdit_Click();
            return 0;
        }
        d.findChild<QLineEdit*>("FloodBurst")->setText("9");
        QTest::mouseClick(d.findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
        // The real result is handed back so that the window sees the OK.
        return d.result();
    };
    w.onIrcServersTriggered();
    w.onConfigurationTriggered();
    // Shows that the settings were stored and read again, so the log has had its chance to catch
    // the password.
    ASSERT_EQ(g.extra.network.floodBurst, 9);
    EXPECT_EQ(g.extra.ForServer("irc.example.net").saslPassword, kPassword);

    const std::string log = dir.Read("KORVEX.LOG");
    EXPECT_NE(log.find("SASLPasword"), std::string::npos) << log;  // the warnings were written
    // The fragment also catches a password logged in part, such as the value cut at " #pw" above,
    // which the full string would miss.
    for (const std::string& secret : {std::string(kPassword), std::string("s3cr")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
        EXPECT_EQ(w.ActivityText().find(secret), std::string::npos) << w.ActivityText();
        EXPECT_FALSE(w.ActivityWidget()->toPlainText().contains(QString::fromStdString(secret)));
        EXPECT_FALSE(w.windowTitle().contains(QString::fromStdString(secret)));
    }
}

}  // namespace
}  // namespace kx::test

// The settings dialog: filling, typing, OK and Cancel, and the stored bytes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <unistd.h>

#include "config/hostbbs.h"
#include "ui/config_dialog.h"
#include "ui/dialog_logic.h"
#include "ui_fixture.h"
#include "util/files.h"

namespace kx::test {
namespace {

// Drives the settings dialog through its real widgets and checks what ends up in two places, the
// settings in memory and the 12 bytes of KORVEX.CFG. The fixture moves to the main folder and
// loads the configuration first, since a dialog fills itself from g when it is built. Each test
// then finds controls by object name, changes or clicks them, and reads the outcome. Record lays
// out the expected bytes, with the log size as four bytes at offset 4 and two-byte switches around
// it, and Cfg reads the actual ones.
std::string Record(int16_t tray, int16_t pos, int32_t log, int16_t stats, int16_t close) {
    std::string r(12, '\0');
    PutInt16(r, 0, tray);
    PutInt16(r, 2, pos);
    PutInt32(r, 4, log);
    PutInt16(r, 8, stats);
    PutInt16(r, 10, close);
    return r;
}

class ConfigDialogTest : public UiTest {
protected:
    // EXPECT is used because a constructor cannot hold googletest's ASSERT macros, which return
    // from the function. A failure here is recorded, but the test body still runs.
    ConfigDialogTest() {
        EXPECT_EQ(::chdir(bbs.mainDir.c_str()), 0);
        EXPECT_FALSE(LoadConfiguration(g).has_value());
    }
    // Asks for 100 bytes, more than the 12 of a record, so a file that grew would fail the
    // comparison with Record.
    std::string Cfg() { return ReadBytesAt(File("KORVEX.CFG"), 0, 100); }
};

TEST_F(ConfigDialogTest, FillsTheControlsFromTheSettings) {
    ui::ConfigDialog dlg(g);
    EXPECT_FALSE(dlg.LoadFailed());
    EXPECT_EQ(dlg.windowTitle(), "KORVEX - Configuration");
    EXPECT_EQ(dlg.findChild<QLineEdit*>("VMaxLogSize")->text(), "1048576");
    EXPECT_TRUE(dlg.findChild<QCheckBox*>("VMinToTray")->isChecked());
    EXPECT_FALSE(dlg.findChild<QCheckBox*>("VSaveStats")->isChecked());
    EXPECT_EQ(dlg.findChild<QCheckBox*>("VCloseToTaskbar")->toolTip(),
              "If enabled, KORVEX will minimize itself instead of exiting when told to close using "
              "the X button.");
}

TEST_F(ConfigDialogTest, LogSizeBoxTakesOnlyNumericKeys) {
    ui::ConfigDialog dlg(g);
    auto* box = dlg.findChild<QLineEdit*>("VMaxLogSize");
    box->clear();
    // Letters, the space and both signs are dropped while the digits and the point stay, which
    // leaves 123.5.
    QTest::keyClicks(box, "1a2 -3.x5+");
    EXPECT_EQ(box->text(), "123.5");
    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_EQ(box->text(), "123.");
    QApplication::clipboard()->setText("9e9 z");
    box->paste();  // pasted text is held to the same characters
    EXPECT_EQ(box->text(), "123.99");
}

TEST_F(ConfigDialogTest, OkStoresSavesAndReloads) {
    // The file keeps the whole number typed, while the reload may raise it: 500 is stored as 500
    // but used as 1024, and an empty box gives 0 for both. Fractions do not round up, and a number
    // too large for 32 bits stops at 2147483647.
    struct Case {
        const char* typed;
        int32_t stored;
        int32_t used;
    } cases[] = {{"", 0, 0}, {"500", 500, 1024}, {"1500.5", 1500, 1500},
                 {"2500.5", 2500, 2500}, {"99999999999", 2147483647, 2147483647}};
    for (const Case& c : cases) {
        // Settings and file carry over from the pass before, so the box must be cleared before
        // typing.
        ui::ConfigDialog dlg(g);
        auto* box = dlg.findChild<QLineEdit*>("VMaxLogSize");
        box->clear();
        QTest::keyClicks(box, c.typed);
        dlg.findChild<QCheckBox*>("VMinToTray")->setChecked(false);
        dlg.findChild<QCheckBox*>("VSaveStats")->setChecked(true);
        dlg.findChild<QCheckBox*>("VCloseToTaskbar")->setChecked(true);
        QTest::mouseClick(dlg.findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(Cfg(), Record(0, 0, c.stored, 1, 1)) << c.typed;
        EXPECT_EQ(g.settings.vMaxLogSize, c.used) << c.typed;
        EXPECT_EQ(g.settings.vMinToTray, 0);
    }
}

TEST_F(ConfigDialogTest, CancelStoresNothing) {
    const std::string before = Cfg();
    ui::ConfigDialog dlg(g);
    dlg.findChild<QCheckBox*>("VMinToTray")->setChecked(false);
    dlg.findChild<QCheckBox*>("VSaveWindowPos")->setChecked(true);
    dlg.findChild<QLineEdit*>("VMaxLogSize")->setText("77");
    QTest::mouseClick(dlg.findChild<QPushButton*>("cmdCancel"), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(Cfg(), before);
    EXPECT_EQ(g.settings.vMinToTray, 1);
    EXPECT_EQ(g.settings.vSaveWindowPos, 0);
}

TEST_F(ConfigDialogTest, GreyedSwitchIsKeptOnOk) {
    g.settings.vSaveStats = 2;
    ui::ConfigDialog dlg(g);
    // The stored 2 stands for the grey state. Qt numbers these differently, with PartiallyChecked
    // as 1 and Checked as 2, so the values cannot be cast across.
    EXPECT_EQ(dlg.findChild<QCheckBox*>("VSaveStats")->checkState(), Qt::PartiallyChecked);
    QTest::mouseClick(dlg.findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
    EXPECT_EQ(GetInt16(Cfg(), 8), 2);
}

TEST_F(ConfigDialogTest, SwitchOutsideZeroToTwoClosesTheDialog) {
    // These lie just above and just below the range, and 256 has a low byte of zero, so a check of
    // one byte alone would let it pass.
    for (int16_t bad : {3, -1, 256}) {
        WriteBytesAt(File("KORVEX.CFG"), 0, Record(1, bad, 4096, 0, 0));
        // Loading accepts the bad switch; it is the dialog that refuses it.
        ASSERT_FALSE(LoadConfiguration(g).has_value());
        const std::string before = Cfg();
        const GatewaySettings settings = g.settings;
        report.boxes.clear();
        ui::ConfigDialog dlg(g);
        EXPECT_TRUE(dlg.LoadFailed());
        ASSERT_EQ(report.boxes.size(), 1u);
        EXPECT_EQ(report.boxes[0], "KORVEX - Error|An error occurred; closing configuration.");
        EXPECT_EQ(dlg.exec(), QDialog::Rejected);  // returns at once
        EXPECT_EQ(Cfg(), before);
        EXPECT_EQ(g.settings.vSaveWindowPos, settings.vSaveWindowPos);
        EXPECT_EQ(g.settings.vMaxLogSize, settings.vMaxLogSize);
    }
}

}  // namespace
}  // namespace kx::test

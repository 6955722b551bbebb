/*
 * Builds two small modal windows whose outside effects go through the Desktop object they are
 * given. The About box fills its labels from values passed to the constructor, then asks the
 * desktop once for a system-information program and keeps the path for its button. Its web link is
 * a plain label, so double-clicks reach it through an event filter. The update launcher offers
 * three update types and hands the chosen position to UpdateLaunchFor, which yields the program,
 * argument and working directory to start.
 */
#include "ui/about_dialogs.h"

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/list_controls.h"
#include "ui/widgets.h"
#include "ui/window_logic.h"
#include "util/text.h"

namespace kx::ui {

// ---- frmAbout -------------------------------------------------------------

AboutDialog::AboutDialog(const std::string& programVersion, std::time_t startTime, std::time_t now,
                         const WebAddresses& web, Desktop& desktop, QWidget* parent)
    : QDialog(parent), desktop_(desktop), website_(web.website) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("KORVEX - About"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* img = new QLabel(this);
    img->setObjectName(QStringLiteral("imgPostellIcon"));
    img->setPixmap(DrawPicture(Picture::Program, 48));
    img->setAlignment(Qt::AlignTop);

    auto* product = new QLabel(QStringLiteral("KORVEX"), this);
    product->setObjectName(QStringLiteral("lblProduct"));
    QFont pf = product->font();
    // The size is relative to the label's own font, so a 9 point default gives a 17 point heading.
    pf.setPointSize(pf.pointSize() + 8);
    pf.setBold(true);
    product->setFont(pf);
    auto* title = new QLabel(QStringLiteral("- 32-bit IRC Client for Bramblewood"), this);
    title->setObjectName(QStringLiteral("lblTitle"));
    auto* version = new QLabel(ToQt(AboutVersionText(programVersion)), this);
    version->setObjectName(QStringLiteral("lblVersion"));
    auto* uptime = new QLabel(ToQt(AboutUptimeText(startTime, now)), this);
    uptime->setObjectName(QStringLiteral("lblUptime"));
    webLink_ = new QLabel(ToQt(web.website), this);
    webLink_->setObjectName(QStringLiteral("lblWebLink"));
    webLink_->setStyleSheet(QStringLiteral("color: #0000c0; text-decoration: underline;"));
    webLink_->setCursor(Qt::PointingHandCursor);
    // A QLabel has no double-click signal, so the dialog watches the label's events itself.
    // webLink_ must be set by now, because eventFilter compares against it.
    webLink_->installEventFilter(this);
    auto* disclaimer = new QLabel(ToQt(AboutDisclaimerText(web.support)), this);
    disclaimer->setObjectName(QStringLiteral("lblDisclaimer"));
    disclaimer->setWordWrap(true);

    auto* sysInfo = new QPushButton(QStringLiteral("System Info..."), this);
    sysInfo->setObjectName(QStringLiteral("cmdSysInfo"));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("cmdOK"));
    // Enter presses OK unless another button has the focus.
    ok->setDefault(true);

    auto* head = new QHBoxLayout;
    head->addWidget(product);
    // The title takes the spare width and sits at the bottom of the row, level with the foot of
    // the much larger product name.
    head->addWidget(title, 1, Qt::AlignBottom);
    auto* text = new QVBoxLayout;
    text->addLayout(head);
    text->addWidget(version);
    text->addWidget(uptime);
    text->addWidget(webLink_);
    text->addSpacing(8);
    text->addWidget(disclaimer);
    auto* upper = new QHBoxLayout;
    upper->addWidget(img);
    upper->addLayout(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(sysInfo);
    buttons->addWidget(ok);
    auto* top = new QVBoxLayout(this);
    top->addLayout(upper);
    top->addLayout(buttons);
    // With the width fixed, the word-wrapped disclaimer can only grow downwards.
    setFixedWidth(440);

    // The desktop's system-information program stands in for the registered one.
    msInfoPath_ = Trim(desktop_.SystemInfoProgram());
    // An empty path, including one that was all blanks before Trim, greys the button, so there is
    // never a click with nothing to start.
    sysInfo->setEnabled(!msInfoPath_.empty());

    connect(sysInfo, &QPushButton::clicked, this, [this] {
        if (!msInfoPath_.empty()) desktop_.StartProgram(msInfoPath_, {}, {});
    });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// Handles a double-click on the web link and consumes it by returning true. Other events, single
// clicks included, go on to QDialog, which keeps its normal handling.
bool AboutDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == webLink_ && event->type() == QEvent::MouseButtonDblClick) {
        desktop_.OpenAddress(website_);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// ---- frmKXUpdate ----------------------------------------------------------

UpdateLauncher::UpdateLauncher(std::string mainDir, Desktop& desktop, QWidget* parent)
    : QDialog(parent), mainDir_(std::move(mainDir)), desktop_(desktop) {
    setObjectName(QStringLiteral("frmKXUpdate"));
    setWindowTitle(QStringLiteral("KX Update"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* fra = new QGroupBox(QStringLiteral("Update Type"), this);
    fra->setObjectName(QStringLiteral("fraUpdate"));
    updatetype_ = new QComboBox(fra);
    updatetype_->setObjectName(QStringLiteral("updatetype"));
    updatetype_->setToolTip(QStringLiteral("Choose the type of update you want to scan for."));
    auto* fl = new QVBoxLayout(fra);
    fl->addWidget(updatetype_);

    auto* top = new QVBoxLayout(this);
    top->addWidget(fra);
    // The lambda runs on a click, not here, so it reads whatever type is selected at that moment.
    top->addLayout(OkCancelRow(this, "cmdOk", [this] { cmdOk_Click(); }));
    setFixedWidth(300);

    // Form_Load.
    ComboAddItem(updatetype_, std::string("Latest Build"), 0);
    // The position in this list is what cmdOk_Click passes on, not the text. Reordering or
    // inserting entries changes the meaning of the number UpdateLaunchFor receives.
    ComboAddItem(updatetype_, std::string("Unofficial and Official Releases"), 1);
    ComboAddItem(updatetype_, std::string("Official Releases"), 2);
    // This must follow the inserts: Qt selects the first entry of a filled combo box by itself,
    // and position 2 exists only after the third one is added.
    updatetype_->setCurrentIndex(2);
}

// Turns the selected position into a launch request and closes the dialog as accepted. Without a
// change by the user the position is 2, the official releases.
void UpdateLauncher::cmdOk_Click() {
    UpdateLaunch l = UpdateLaunchFor(mainDir_, updatetype_->currentIndex());
    desktop_.StartProgram(l.program, {l.argument}, l.workingDir);
    accept();
}

}  // namespace kx::ui

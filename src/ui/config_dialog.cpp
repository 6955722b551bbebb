/*
 * Shows the gateway's general and network settings on two tab pages and writes them back on OK.
 * The constructor builds all controls first, then fills them from the gateway's memory; a failed
 * load leaves them unfilled and sets a flag that exec and the OK handler both respect. On OK the
 * network page is checked and saved first, since it can refuse and keep the dialog open. The
 * general values follow, and the configuration reload in that last step also brings the new
 * network values into memory.
 */
#include "ui/config_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include "config/eventlog.h"

#include "ui/list_controls.h"
#include "ui/widgets.h"

namespace kx::ui {

namespace {

// Sets a box from a stored switch. Values outside 0 to 2 would show as clear, but ConfigDialogLoad
// has already turned them away.
void SetCheck(QCheckBox* c, int v) {
    if (v == 2) {
        // Once three-state, the box lets the user click back to grey. Boxes loaded with 0 or 1
        // stay two-state, so clicks cannot produce a 2 there.
        c->setCheckState(Qt::PartiallyChecked);  // greyed (the box becomes three-state)
    } else {
        c->setCheckState(v == 1 ? Qt::Checked : Qt::Unchecked);
    }
}

// The inverse of SetCheck: 0, 1 and 2 each come back unchanged, so a greyed switch that nobody
// touches is stored as 2 again.
int CheckValue(const QCheckBox* c) {
    switch (c->checkState()) {
    case Qt::Checked: return 1;
    case Qt::PartiallyChecked: return 2;
    default: return 0;
    }
}

}  // namespace

// Keeps a reference to the gateway, which must outlive the dialog. Loading happens here, so a
// caller can ask LoadFailed before calling exec.
ConfigDialog::ConfigDialog(Gateway& g, QWidget* parent) : QDialog(parent), g_(g) {
    setObjectName(QStringLiteral("frmKoConfig"));
    setWindowTitle(QStringLiteral("KORVEX - Configuration"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* fraGeneral = new QGroupBox(QStringLiteral("General Settings"), this);
    fraGeneral->setObjectName(QStringLiteral("fraGeneral"));
    auto* lbl = new QLabel(QStringLiteral("Maximum Log Size:"), fraGeneral);
    lbl->setObjectName(QStringLiteral("lblVMaxLogSize"));
    maxLogSize_ = new QLineEdit(fraGeneral);
    maxLogSize_->setObjectName(QStringLiteral("VMaxLogSize"));
    maxLogSize_->setToolTip(
        QStringLiteral("The maximum size (in bytes) the log can get to before it is rotated."));
    // The filter works on key presses; the text is still converted by ToLongClamped when it is
    // stored.
    NumericKeyFilter::Install(maxLogSize_);
    auto* gl = new QHBoxLayout(fraGeneral);
    gl->addWidget(lbl);
    gl->addWidget(maxLogSize_, 1);

    auto* fraMisc = new QGroupBox(QStringLiteral("Miscellaneous"), this);
    fraMisc->setObjectName(QStringLiteral("fraMisc"));
    minToTray_ = MakeCheck(fraMisc, "VMinToTray", "Minimize to System Tray",
                           "If enabled, then when KORVAL is minimized it will appear as an icon in "
                           "the system tray.");
    saveWindowPos_ = MakeCheck(fraMisc, "VSaveWindowPos", "Save Window Position on Exit",
                               "If enabled, KORVAL will remember its last position when it loads.");
    saveStats_ = MakeCheck(fraMisc, "VSaveStats", "Maintain Statistical Information",
                           "Enable this option if you want KORVEX to remember the statistics "
                           "between sessions.");
    closeToTaskbar_ = MakeCheck(fraMisc, "VCloseToTaskbar", "Close to Taskbar",
                                "If enabled, KORVEX will minimize itself instead of exiting when "
                                "told to close using the X button.");
    auto* ml = new QVBoxLayout(fraMisc);
    for (auto* c : {minToTray_, saveWindowPos_, saveStats_, closeToTaskbar_}) ml->addWidget(c);

    auto* general = new QWidget(this);
    auto* gl2 = new QVBoxLayout(general);
    gl2->addWidget(fraGeneral);
    gl2->addWidget(fraMisc);
    gl2->addStretch(1);
    auto* pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("tabPages"));
    pages->addTab(general, QStringLiteral("General"));
    // BuildNetworkPage also creates the three network controls, so it has to run before the
    // loading code below uses them.
    pages->addTab(BuildNetworkPage(), QStringLiteral("Network"));

    auto* top = new QVBoxLayout(this);
    top->addWidget(pages);
    top->addLayout(OkCancelRow(this, "cmdOK", [this] { cmdOK_Click(); }));
    setFixedWidth(360);

    // Form_Load, with errors trapped.
    std::optional<ConfigDialogValues> v = ConfigDialogLoad(g_.settings);
    if (!v) {
        if (g_.report)
            g_.report->MessageBox("KORVEX - Error", kConfigLoadError, Reporter::Icon::Critical);
        // A constructor cannot close a dialog that is not running yet, so the failure is only
        // noted here. The controls keep their blank state and must not be stored.
        loadFailed_ = true;
        return;
    }
    SetCheck(minToTray_, v->minToTray);
    maxLogSize_->setText(ToQt(v->maxLogSize));
    SetCheck(saveWindowPos_, v->saveWindowPos);
    SetCheck(saveStats_, v->saveStats);
    SetCheck(closeToTaskbar_, v->closeToTaskbar);
    // The network values come from g_.extra, not from g_.settings, and are loaded only after the
    // general ones succeeded.
    const NetworkFieldValues n = NetworkFieldsLoad(g_.extra.network);
    codePage_->setCurrentIndex(n.codePageIndex);
    floodBurst_->setText(ToQt(n.floodBurst));
    floodInterval_->setText(ToQt(n.floodInterval));
}

// Creates the network controls and stores them in the members; the constructor fills them
// afterwards. The page starts as a child of the dialog and passes to the tab widget when it is
// added there.
QWidget* ConfigDialog::BuildNetworkPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("fraNetwork"));
    codePage_ = new QComboBox(page);
    codePage_->setObjectName(QStringLiteral("CodePage"));
    // Entries are added in the order of kCodePageChoices, so a combo position is also an index
    // into that array. NetworkFieldsLoad and NetworkFieldsStore depend on this.
    for (CodePage cp : kCodePageChoices) codePage_->addItem(QString::fromLatin1(CodePageName(cp)));
    codePage_->setToolTip(QStringLiteral(
        "The BBS's code page. With one set, text from IRC servers (UTF-8) is converted to it and "
        "what callers type is converted back. None passes the bytes unchanged."));
    floodBurst_ = new QLineEdit(page);
    floodBurst_->setObjectName(QStringLiteral("FloodBurst"));
    floodBurst_->setToolTip(QStringLiteral(
        "Lines sent to a server at once before pacing starts (0 turns pacing off)."));
    NumericKeyFilter::Install(floodBurst_);
    floodInterval_ = new QLineEdit(page);
    floodInterval_->setObjectName(QStringLiteral("FloodInterval"));
    floodInterval_->setToolTip(QStringLiteral("Milliseconds between lines once the burst is spent."));
    NumericKeyFilter::Install(floodInterval_);
    auto* form = new QFormLayout(page);
    form->addRow(QStringLiteral("Code Page:"), codePage_);
    form->addRow(QStringLiteral("Flood Burst (lines):"), floodBurst_);
    form->addRow(QStringLiteral("Flood Interval (ms):"), floodInterval_);
    return page;
}

// Returns the raw contents of the controls; nothing is checked until NetworkFieldsStore.
NetworkFieldValues ConfigDialog::NetworkValues() const {
    NetworkFieldValues v;
    v.codePageIndex = codePage_->currentIndex();
    v.floodBurst = FromQt(floodBurst_->text());
    v.floodInterval = FromQt(floodInterval_->text());
    return v;
}

// The result tells cmdOK_Click whether to go on. Only a field that fails its check gives false; a
// failed write is reported and the general settings are still processed.
bool ConfigDialog::SaveNetworkPage() {
    std::string error;
    const std::optional<NetworkSettings> n = NetworkFieldsStore(NetworkValues(), &error);
    if (!n) {
        if (g_.report) g_.report->MessageBox("KORVEX - Configuration", error, Reporter::Icon::Information);
        return false;
    }
    // Compares values, not text: a burst typed as 007 equals a stored 7 and causes no write. The
    // copy in g_ is not updated here; the reload in ConfigDialogOk does that.
    if (*n == g_.extra.network) return true;  // the file stays as the sysop wrote it
    try {
        SaveNetworkSettings(g_.host.mainDir, *n);
    } catch (const std::exception&) {
        ReportError(g_, kIniSaveError);
    }
    return true;
}

// After a failed load the caller gets the same result as for a cancelled dialog; LoadFailed tells
// the two apart.
int ConfigDialog::exec() {
    if (loadFailed_) return QDialog::Rejected;  // unloads itself on activation
    return QDialog::exec();
}

// Reads the controls without checking them. After a failed load they hold blanks, not the
// gateway's settings.
ConfigDialogValues ConfigDialog::Values() const {
    ConfigDialogValues v;
    v.minToTray = CheckValue(minToTray_);
    v.maxLogSize = FromQt(maxLogSize_->text());
    v.saveWindowPos = CheckValue(saveWindowPos_);
    v.saveStats = CheckValue(saveStats_);
    v.closeToTaskbar = CheckValue(closeToTaskbar_);
    return v;
}

void ConfigDialog::cmdOK_Click() {
    // Covers a dialog shown by other means than exec: storing the unfilled controls would
    // overwrite the real settings with zeros and an empty log size.
    if (loadFailed_) {
        reject();
        return;
    }
    // A refused field returns before any general setting has changed, and the dialog stays open
    // for a correction.
    if (!SaveNetworkPage()) return;
    // Any fatal text is kept for the caller to read through FatalError; the dialog still closes as
    // accepted.
    fatal_ = ConfigDialogOk(g_, Values());  // reloads KORVEX.INI as well
    accept();
}

}  // namespace kx::ui

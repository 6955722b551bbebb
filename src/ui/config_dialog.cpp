#include "ui/config_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "ui/list_controls.h"
#include "ui/widgets.h"

namespace kx::ui {

namespace {

void SetCheck(QCheckBox* c, int v) {
    if (v == 2) {
        c->setCheckState(Qt::PartiallyChecked);  // greyed (the box becomes three-state)
    } else {
        c->setCheckState(v == 1 ? Qt::Checked : Qt::Unchecked);
    }
}

int CheckValue(const QCheckBox* c) {
    switch (c->checkState()) {
    case Qt::Checked: return 1;
    case Qt::PartiallyChecked: return 2;
    default: return 0;
    }
}

}  // namespace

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

    auto* top = new QVBoxLayout(this);
    top->addWidget(fraGeneral);
    top->addWidget(fraMisc);
    top->addLayout(OkCancelRow(this, "cmdOK", [this] { cmdOK_Click(); }));
    setFixedWidth(360);

    // Form_Load, with errors trapped.
    std::optional<ConfigDialogValues> v = ConfigDialogLoad(g_.settings);
    if (!v) {
        if (g_.report)
            g_.report->MessageBox("KORVEX - Error", kConfigLoadError, Reporter::Icon::Critical);
        loadFailed_ = true;
        return;
    }
    SetCheck(minToTray_, v->minToTray);
    maxLogSize_->setText(ToQt(v->maxLogSize));
    SetCheck(saveWindowPos_, v->saveWindowPos);
    SetCheck(saveStats_, v->saveStats);
    SetCheck(closeToTaskbar_, v->closeToTaskbar);
}

int ConfigDialog::exec() {
    if (loadFailed_) return QDialog::Rejected;  // unloads itself on activation
    return QDialog::exec();
}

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
    if (loadFailed_) {
        reject();
        return;
    }
    fatal_ = ConfigDialogOk(g_, Values());
    accept();
}

}  // namespace kx::ui

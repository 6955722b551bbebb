/*
 * Builds two modal dialogs over the IRC server list: one lists the servers and lets them be
 * inserted, deleted, reordered and edited, the other edits a single server. Each constructor loads
 * its data at once and keeps a read failure in openError_, which exec() reports instead of showing
 * the window. The list dialog works through model_, whose selection is taken from the widget
 * before a change and put back after the refill, with listBusy_ holding off other clicks, closing
 * and row signals in between. The one-server dialog writes the list before the host's TLS and SASL
 * settings.
 */
#include "ui/server_dialogs.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/servers.h"
#include "util/files.h"
#include "util/text.h"
#include "ui/list_controls.h"
#include "ui/widgets.h"

namespace kx::ui {

namespace {

constexpr const char* kSaveFailed = "The server list could not be saved.";

// The parent owns the button. A null `tip` leaves it without a tool tip; the caption may be empty,
// as for the two arrow buttons, which get an icon instead.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, const char* tip) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    if (tip) b->setToolTip(QString::fromLatin1(tip));
    return b;
}

// Runs a step that reads or writes IRC-S.CFG. A failure is shown in a box
// over `parent` naming the file and the reason; false then.
template <typename F>
bool FileStep(QWidget* parent, const std::string& failure, F&& step) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        // Only exceptions derived from std::exception end here; anything else passes through to
        // the caller.
        ShowServerFileError(parent, failure, e.what());
        return false;
    }
}

}  // namespace

// Blocks until the operator dismisses the box, so a caller carries on only after the failure has
// been seen.
void ShowServerFileError(QWidget* parent, const std::string& failure, const std::string& reason) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("KORVEX - Error"),
                    ToQtLines(failure + "\r\n" + reason), QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("serverFileError"));
    box.exec();
}

// ---- bramircedit ----------------------------------------------------------

ServerEditDialog::ServerEditDialog(std::string mainDir, int editIndex, QWidget* parent)
    : QDialog(parent), mainDir_(std::move(mainDir)), editIndex_(editIndex) {
    setObjectName(QStringLiteral("bramircedit"));
    setWindowTitle(QStringLiteral("BRAM - IRC Servers"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    fraIrc_ = new QGroupBox(QStringLiteral("IRC Server X"), this);
    fraIrc_->setObjectName(QStringLiteral("fraIrc"));
    auto* lblHost = new QLabel(QStringLiteral("Server Hostname:"), fraIrc_);
    lblHost->setObjectName(QStringLiteral("lblhostname"));
    host_ = new QLineEdit(fraIrc_);
    host_->setObjectName(QStringLiteral("serverhostname"));
    host_->setToolTip(QStringLiteral("The server's hostname or IP address."));
    InstallHostNameFilter(host_);
    auto* lblPort = new QLabel(QStringLiteral("Port Number:"), fraIrc_);
    lblPort->setObjectName(QStringLiteral("lblPort"));
    port_ = new QLineEdit(fraIrc_);
    port_->setObjectName(QStringLiteral("serverport"));
    port_->setToolTip(QStringLiteral("The server's port number."));
    NumericKeyFilter::Install(port_);
    autoOp_ = MakeCheck(fraIrc_, "serverautoopbot", "Enable AutoOp-Bot", "Enables the AutoOp-Bot.");
    welcome_ = MakeCheck(fraIrc_, "serverwelcomebot", "Enable Welcome-Bot", "Enables the Welcome-Bot.");
    busy_ = MakeCheck(fraIrc_, "serverbusybot", "Enable Busy-Bot", "Enables the Busy-Bot.");
    profanity_ = MakeCheck(fraIrc_, "serverprofanity", "Disable Profanity Filter",
                           "Disable the profanity filter.");
    auto* grid = new QGridLayout(fraIrc_);
    grid->addWidget(lblHost, 0, 0);
    grid->addWidget(host_, 0, 1);
    grid->addWidget(lblPort, 1, 0);
    grid->addWidget(port_, 1, 1);
    grid->addWidget(autoOp_, 2, 0);
    grid->addWidget(welcome_, 2, 1);
    grid->addWidget(busy_, 3, 0);
    grid->addWidget(profanity_, 3, 1);

    auto* top = new QVBoxLayout(this);
    top->addWidget(fraIrc_);
    // BuildSecurityFrame creates the TLS and SASL widgets, so it has to run before LoadSecurity
    // fills them further down.
    top->addWidget(BuildSecurityFrame());
    top->addLayout(OkCancelRow(this, "cmdOk", [this] { cmdOk_Click(); }));
    setFixedWidth(400);

    // Form_Load.
    CreateEmptyFile(IrcServerFilePath(mainDir_), false, kServerFileMode);
    std::vector<std::string> lines;
    try {
        lines = LoadIrcServers(mainDir_);
    } catch (const std::exception& e) {
        // A constructor has no result to return, so the reason is kept here and exec() shows it
        // later.
        openError_ = e.what();
    }
    // After a failed read `lines` is empty: the caption gets a count of 0 and the fields below
    // stay blank.
    fraIrc_->setTitle(ToQt(ServerEditCaption(editIndex_, static_cast<int>(lines.size()))));
    // editIndex_ counts from 1 and the vector from 0: index 3 of a five-line list reads lines[2].
    // An index of 0 or one past the end loads nothing, so the check also guards the access.
    if (editIndex_ >= 1 && editIndex_ <= static_cast<int>(lines.size())) {
        ServerEditValues v = ServerEditLoad(lines[editIndex_ - 1]);
        host_->setText(ToQt(v.host));
        port_->setText(ToQt(v.port));
        autoOp_->setChecked(v.switches.autoOpBot);
        welcome_->setChecked(v.switches.welcomeBot);
        busy_->setChecked(v.switches.busyBot);
        profanity_->setChecked(v.switches.profanity);
        // The host name is the key to the security settings, so they can be loaded only once the
        // server's line has been split into its values.
        LoadSecurity(v.host);
    }
}

QGroupBox* ServerEditDialog::BuildSecurityFrame() {
    auto* fra = new QGroupBox(QStringLiteral("Secure Connection and Login"), this);
    fra->setObjectName(QStringLiteral("fraSecurity"));
    tls_ = new QComboBox(fra);
    tls_->setObjectName(QStringLiteral("servertls"));
    // The order of these entries matters: the combo index is passed to and from
    // ServerSecurityValues::tlsIndex unchanged, so 0 is by port, 1 is yes and 2 is no. Reordering
    // them would change the meaning of tlsIndex.
    tls_->addItems({QStringLiteral("By port (6697: yes)"), QStringLiteral("Yes"), QStringLiteral("No")});
    tls_->setToolTip(QStringLiteral(
        "Connect with TLS. By port: TLS on port 6697 only. A request whose port starts with \"+\" "
        "always uses TLS."));
    fingerprint_ = new QLineEdit(fra);
    fingerprint_->setObjectName(QStringLiteral("servertlsfingerprint"));
    fingerprint_->setToolTip(QStringLiteral(
        "Optional: the SHA-256 fingerprint of the server's certificate (hex, colons allowed). When "
        "set, only that certificate is accepted."));
    saslUser_ = new QLineEdit(fra);
    saslUser_->setObjectName(QStringLiteral("serversasluser"));
    saslUser_->setToolTip(QStringLiteral("Account name for SASL PLAIN login; empty: no SASL."));
    saslPassword_ = new QLineEdit(fra);
    saslPassword_->setObjectName(QStringLiteral("serversaslpassword"));
    saslPassword_->setEchoMode(QLineEdit::Password);
    saslPassword_->setToolTip(QStringLiteral("Password for SASL PLAIN login."));
    auto* form = new QFormLayout(fra);
    form->addRow(QStringLiteral("TLS:"), tls_);
    form->addRow(QStringLiteral("TLS Fingerprint:"), fingerprint_);
    form->addRow(QStringLiteral("SASL User:"), saslUser_);
    form->addRow(QStringLiteral("SASL Password:"), saslPassword_);

    // Default handler, set during construction; a caller can replace it afterwards. Users of
    // showError test it first, because calling an empty std::function throws.
    showError = [this](const std::string& text) {
        QMessageBox::warning(this, windowTitle(), ToQt(text));
    };
    return fra;
}

void ServerEditDialog::LoadSecurity(const std::string& host) {
    std::vector<std::string> ignored;  // warnings are the gateway's to log
    // The loaded settings stay in security_, since CheckSecurity later passes them to
    // ServerSecurityStore along with the edited fields.
    security_ = LoadExtraSettings(mainDir_, &ignored).ForServer(host);
    const ServerSecurityValues v = ServerSecurityLoad(security_);
    tls_->setCurrentIndex(v.tlsIndex);
    fingerprint_->setText(ToQt(v.fingerprint));
    // The account goes to the server as written: UTF-8.
    saslUser_->setText(QString::fromUtf8(v.saslUser.data(), static_cast<qsizetype>(v.saslUser.size())));
    saslPassword_->setText(
        QString::fromUtf8(v.saslPassword.data(), static_cast<qsizetype>(v.saslPassword.size())));
}

ServerSecurityValues ServerEditDialog::SecurityValues() const {
    ServerSecurityValues v;
    v.tlsIndex = tls_->currentIndex();
    v.fingerprint = FromQt(fingerprint_->text());
    // toStdString gives UTF-8, matching the fromUtf8 calls in LoadSecurity. Sending these two
    // through another conversion than the one used for loading could change an account name or
    // password with non-ASCII characters.
    v.saslUser = saslUser_->text().toStdString();
    v.saslPassword = saslPassword_->text().toStdString();
    return v;
}

// Converts the fields without writing anything, which lets cmdOk_Click refuse bad input before
// either file is touched.
std::optional<ServerSettings> ServerEditDialog::CheckSecurity() {
    std::string error;
    std::optional<ServerSettings> s = ServerSecurityStore(SecurityValues(), security_, &error);
    if (!s && showError) showError(error);
    return s;
}

void ServerEditDialog::SaveSecurity(const ServerSettings& s) {
    try {
        // The settings are stored under the host now in the field, which may differ from the one
        // they were loaded for if the operator renamed the server.
        SaveServerSettings(mainDir_, Values().host, s);
    } catch (const std::exception& e) {
        // The failure is reported but not passed on: the server's line has already been written by
        // then, so cmdOk_Click still accepts the dialog.
        if (showError) showError(std::string(kIniSaveError) + ": " + e.what());
    }
}

ServerEditValues ServerEditDialog::Values() const {
    ServerEditValues v;
    v.host = FromQt(host_->text());
    v.port = FromQt(port_->text());
    v.switches.autoOpBot = autoOp_->isChecked();
    v.switches.welcomeBot = welcome_->isChecked();
    v.switches.busyBot = busy_->isChecked();
    v.switches.profanity = profanity_->isChecked();
    return v;
}

// Runs in a fixed order: check the security fields, fill in blanks, write the server list, write
// the security settings, close. The first and third steps can stop it, and the dialog then stays
// open with what was entered.
void ServerEditDialog::cmdOk_Click() {
    const std::optional<ServerSettings> security = CheckSecurity();
    if (!security) return;  // nothing is written; the dialog stays open
    // Trim makes a field of blanks count as empty, so "   " becomes "Unknown" too. The replacement
    // goes into the widget, because both saving steps read the host back through Values().
    if (Trim(FromQt(host_->text())).empty()) host_->setText(QStringLiteral("Unknown"));
    if (Trim(FromQt(port_->text())).empty()) port_->setText(QStringLiteral("0"));
    // A list that cannot be written keeps the dialog open: Cancel leaves it.
    if (!FileStep(this, kSaveFailed, [this] { ServerEditOk(mainDir_, editIndex_, Values()); })) return;
    // Placed after the list so that a list that cannot be written leaves the security settings
    // untouched as well.
    SaveSecurity(*security);
    accept();
}

int ServerEditDialog::exec() {
    if (openError_) {
        // The box goes over the parent window, as this dialog has not been shown. Returning
        // Rejected makes the caller treat it like Cancel.
        ShowServerFileError(parentWidget(), "The server list could not be read.", *openError_);
        return QDialog::Rejected;
    }
    return QDialog::exec();
}

// ---- bramirc --------------------------------------------------------------

ServerListDialog::ServerListDialog(std::string mainDir, QWidget* parent)
    : QDialog(parent), model_(std::move(mainDir)) {
    setObjectName(QStringLiteral("bramirc"));
    setWindowTitle(QStringLiteral("BRAM - IRC Servers"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    fraIrc_ = new QGroupBox(QStringLiteral("IRC Servers"), this);
    fraIrc_->setObjectName(QStringLiteral("fraIrc"));
    lstIrc_ = new QListWidget(fraIrc_);
    lstIrc_->setObjectName(QStringLiteral("lstIrc"));
    lstIrc_->setFont(FixedPitchFont(9));
    lstIrc_->setUniformItemSizes(true);
    auto* fl = new QVBoxLayout(fraIrc_);
    fl->addWidget(lstIrc_);

    insert_ = MakeButton(this, "cmdInsert", QStringLiteral("Insert"), "Insert a new server.");
    delete_ = MakeButton(this, "cmdDelete", QStringLiteral("Delete"), "Delete the current server.");
    edit_ = MakeButton(this, "cmdEdit", QStringLiteral("Edit"), "Edit the current server.");
    moveUp_ = MakeButton(this, "cmdMoveUp", QString(), "Move the selected server up.");
    moveUp_->setIcon(DrawPicture(Picture::ArrowUp, 16));
    moveDown_ = MakeButton(this, "cmdMoveDown", QString(), "Move the selected server down.");
    moveDown_->setIcon(DrawPicture(Picture::ArrowDown, 16));
    auto* close = MakeButton(this, "cmdCancel", QStringLiteral("Close"), "Close this window.");

    auto* bl = new QVBoxLayout;
    bl->addWidget(insert_);
    bl->addWidget(delete_);
    bl->addWidget(edit_);
    bl->addSpacing(8);
    bl->addWidget(moveUp_);
    bl->addWidget(moveDown_);
    bl->addStretch(1);
    bl->addWidget(close);
    auto* top = new QHBoxLayout(this);
    top->addWidget(fraIrc_, 1);
    top->addLayout(bl);
    resize(560, 320);

    connect(insert_, &QPushButton::clicked, this, &ServerListDialog::cmdInsert_Click);
    connect(delete_, &QPushButton::clicked, this, &ServerListDialog::cmdDelete_Click);
    connect(edit_, &QPushButton::clicked, this, &ServerListDialog::cmdEdit_Click);
    connect(moveUp_, &QPushButton::clicked, this, &ServerListDialog::cmdMoveUp_Click);
    connect(moveDown_, &QPushButton::clicked, this, &ServerListDialog::cmdMoveDown_Click);
    connect(close, &QPushButton::clicked, this, &ServerListDialog::reject);
    connect(lstIrc_, &QListWidget::itemDoubleClicked, this, [this] { cmdEdit_Click(); });
    // Clearing and refilling the list also changes the current row. Without the listBusy_ test
    // those signals would overwrite the model's selection, which ShowSelection still needs to
    // restore the row.
    connect(lstIrc_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!listBusy_) model_.Select(row);
    });

    // The default editor blocks until it is closed. settingsSaved is looked up at the time of the
    // call, so it may be assigned after construction, and it runs only after OK, not after Cancel
    // or a failed read.
    runEditDialog = [this](const std::string& dir, int index) {
        ServerEditDialog dlg(dir, index, this);
        if (dlg.exec() == QDialog::Accepted && settingsSaved) settingsSaved();
    };

    // Form_Load.
    listBusy_ = true;
    try {
        model_.Open();
    } catch (const std::exception& e) {
        openError_ = e.what();
    }
    // Runs even when Open failed, because Refill is what turns listBusy_ off; left on, it would
    // block the buttons and closing.
    Refill();
    ShowSelection();
}

int ServerListDialog::exec() {
    if (openError_) {
        ShowServerFileError(parentWidget(), "The server list could not be read.", *openError_);
        return QDialog::Rejected;
    }
    return QDialog::exec();
}

// Button states follow from the number of rows, not from the selection, so the click handlers
// check the selection themselves. Refilling loses the current row, which is why callers follow
// this with ShowSelection.
void ServerListDialog::Refill() {
    ListClear(lstIrc_);
    for (const std::string& item : ServerListItems(model_.Lines())) ListAddItem(lstIrc_, item);
    const int n = lstIrc_->count();
    fraIrc_->setTitle(ToQt(ServerListFrameCaption(n)));
    ServerListButtons b = ServerListButtonStates(n);
    edit_->setEnabled(b.edit);
    delete_->setEnabled(b.del);
    moveUp_->setEnabled(b.moveUp);
    moveDown_->setEnabled(b.moveDown);
    insert_->setEnabled(b.insert);
    // Comes last, so that every row change caused by the refill is still ignored.
    listBusy_ = false;
}

void ServerListDialog::ShowSelection() {
    // The earlier value is put back at the end rather than false, so a call made while the dialog
    // is busy does not end the busy state early.
    const bool busy = listBusy_;
    listBusy_ = true;  // the row change below is ours, not the operator's
    lstIrc_->setCurrentRow(model_.Selected());
    // TakeSelection looks at the highlight as well as the current row, so having no selection
    // means clearing both.
    if (model_.Selected() < 0) lstIrc_->clearSelection();
    listBusy_ = busy;
}

// Copies the list's selection into the model. A row can be current without being highlighted, and
// that counts as no selection: row 2 current but not highlighted gives -1, and Delete or Edit then
// does nothing.
void ServerListDialog::TakeSelection() {
    const int row = lstIrc_->currentRow();
    const bool selected = row >= 0 && lstIrc_->item(row) && lstIrc_->item(row)->isSelected();
    model_.Select(selected ? row : -1);
}

void ServerListDialog::cmdInsert_Click() {
    // The limit is tested here as well as through the button state, since this method is public
    // and can be called without the button.
    if (listBusy_ || lstIrc_->count() >= kMaxListedServers) return;
    listBusy_ = true;
    // No row needs to be selected for an insert; the model is then handed -1.
    TakeSelection();
    FileStep(this, kSaveFailed, [this] { model_.Insert(); });
    // Refill and ShowSelection run whether or not the step succeeded. They redraw what the model
    // now holds and end the busy state, so returning early on a failure would leave the window
    // stuck.
    Refill();
    ShowSelection();
}

void ServerListDialog::cmdDelete_Click() {
    if (listBusy_) return;
    TakeSelection();
    if (model_.Selected() < 0) return;
    // Set only after the last early return; a return after this line would leave the dialog busy
    // for good. It matters during the step too, because an error box runs its own event loop.
    listBusy_ = true;
    FileStep(this, kSaveFailed, [this] { model_.Delete(); });
    Refill();
    ShowSelection();
}

void ServerListDialog::cmdEdit_Click() {
    if (listBusy_) return;
    TakeSelection();
    if (model_.Selected() < 0) return;
    // Stays on while the one-server dialog is open, so the list cannot be closed or changed
    // underneath it.
    listBusy_ = true;
    // Keeps the row across the reload, so the same server is selected again afterwards.
    const int i = model_.Selected();
    if (runEditDialog) runEditDialog(model_.MainDir(), model_.EditIndex());
    // The one-server dialog writes the file itself, which leaves the model's copy out of date. The
    // reload also follows a Cancel, because runEditDialog does not report how it ended.
    FileStep(this, "The server list could not be read.", [this] { model_.Reload(); });
    model_.Select(i);
    Refill();
    ShowSelection();
}

void ServerListDialog::cmdMoveUp_Click() {
    if (listBusy_ || lstIrc_->count() < 2) return;
    TakeSelection();
    // Row 0 is already at the top and -1 means no selection; neither can move up.
    if (model_.Selected() < 1) return;
    listBusy_ = true;
    FileStep(this, kSaveFailed, [this] { model_.MoveUp(); });
    Refill();
    ShowSelection();
}

void ServerListDialog::cmdMoveDown_Click() {
    if (listBusy_ || lstIrc_->count() < 2) return;
    TakeSelection();
    // The last row cannot move down: with three rows, row 2 is refused because 2 >= 3 - 1.
    if (model_.Selected() < 0 || model_.Selected() >= lstIrc_->count() - 1) return;
    listBusy_ = true;
    FileStep(this, kSaveFailed, [this] { model_.MoveDown(); });
    Refill();
    ShowSelection();
}

// Handles the window's close box; the Close button and Escape arrive through reject(), which makes
// the same test.
void ServerListDialog::closeEvent(QCloseEvent* event) {
    if (listBusy_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void ServerListDialog::reject() {
    if (listBusy_) return;
    QDialog::reject();
}

}  // namespace kx::ui

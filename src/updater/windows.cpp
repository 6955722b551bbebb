/*
 * Builds the viewer, the About dialog and the main window, and runs the scans and fetches the user
 * asks for. A rescan goes through PrepareForScan, a reset of the list, RunScan and EndScan in that
 * order; RunScan lets ScanForUpdates fill state_.list and copies its items into the list widget.
 * Row k of the widget stands for entries[k], from which the selection handler and the buttons
 * derive their addresses. Closing the main window sets unloaded_, which a fetch still waiting
 * checks before it touches the viewer.
 */
#include "updater/windows.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "util/text.h"

namespace kx::upd {

// Turns CR, LF and CR LF alike into one line break and, when lineLimit is not 0, also breaks lines
// longer than lineLimit characters. With a limit of 4, "ABCDEF" becomes "ABCD" and "EF", while
// "ABCD" gets no extra break.
QString ScreenText(const std::string& bytes, size_t lineLimit) {
    std::string s;
    s.reserve(bytes.size());
    size_t column = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            s += '\n';
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            column = 0;
        } else {
            if (lineLimit != 0 && column == lineLimit) {
                s += '\n';
                column = 0;
            }
            s += bytes[i];
            ++column;
        }
    }
    // Latin-1 maps each byte to one character, so no input fails to decode and column counts
    // characters as well as bytes.
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// ---------------------------------------------------------------- viewer

FrmTextDisplay::FrmTextDisplay(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName("frmTextDisplay");
    // Closing deletes the viewer, so ShowFetchedText has to test viewer_ and build a new one when
    // it is gone.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(kProgramTitle);
    txtDisplay = new QPlainTextEdit(this);
    txtDisplay->setObjectName("txtDisplay");
    txtDisplay->setReadOnly(true);
    txtDisplay->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font("Courier New");
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    txtDisplay->setFont(font);
    txtDisplay->setPlainText("Please wait. Loading...");
    Close = new QPushButton("Close", this);
    Close->setObjectName("Close");
    connect(Close, &QPushButton::clicked, this, &QWidget::close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(txtDisplay, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(Close);
    layout->addLayout(row);
    resize(640, 440);
}

// ---------------------------------------------------------------- About

void WebLinkLabel::mouseDoubleClickEvent(QMouseEvent* e) {
    QLabel::mouseDoubleClickEvent(e);
    emit doubleClicked();
}

FrmAbout::FrmAbout(QWidget* owner, const UpdaterState& state, OpenAddressFn open)
    : QDialog(owner) {
    setObjectName("frmAbout");
    setWindowTitle("KX Update - About");
    setModal(true);

    // The plain text format keeps markup in a setting or version text from being interpreted;
    // QLabel would otherwise guess the format from the text.
    auto plain = [this](const char* name, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(name);
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    lblProduct = plain("lblProduct", "KX Update");
    QFont big = lblProduct->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    lblProduct->setFont(big);
    lblTitle = plain("lblTitle", "- KX Update Notification Utility");
    lblVersion = plain("lblVersion", ScreenText("Version " + state.versionText));
    lblWebLink = new WebLinkLabel(ScreenText(AddressWithoutCredentials(state.settings.webSiteAddress)), this);
    lblWebLink->setObjectName("lblWebLink");
    lblWebLink->setTextFormat(Qt::PlainText);
    lblWebLink->setCursor(Qt::PointingHandCursor);
    QFont link = lblWebLink->font();
    link.setUnderline(true);
    lblWebLink->setFont(link);
    std::string site = state.settings.webSiteAddress;
    // Both captures are copies because the parameter and the local string end with the
    // constructor, while the click comes later. A blank address or an empty open function makes
    // the double click do nothing.
    connect(lblWebLink, &WebLinkLabel::doubleClicked, this, [open, site] {
        if (open && !Trim(site).empty()) open(site);
    });
    lblDisclaimer = plain("lblDisclaimer",
                          ScreenText("If you have any suggestions or comments regarding "
                                     "KX Update, please contact us at " +
                                     state.settings.supportAddress + "."));
    lblDisclaimer->setWordWrap(true);
    cmdOK = new QPushButton("OK", this);
    cmdOK->setObjectName("cmdOK");
    cmdOK->setDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);

    auto line = [this] {
        auto* f = new QFrame(this);
        f->setFrameShape(QFrame::HLine);
        f->setFrameShadow(QFrame::Sunken);
        return f;
    };
    auto* layout = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    head->addWidget(lblProduct);
    head->addWidget(lblTitle, 1, Qt::AlignBottom);
    layout->addLayout(head);
    layout->addWidget(line());
    layout->addWidget(lblVersion);
    layout->addWidget(lblWebLink);
    layout->addWidget(line());
    layout->addWidget(lblDisclaimer);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cmdOK);
    layout->addLayout(row);
    setMinimumWidth(420);
}

// ---------------------------------------------------------------- main window

FrmMain::FrmMain(UpdaterState& state, HtmlFetcher& fetcher, OpenAddressFn open)
    : state_(state), fetcher_(fetcher), open_(std::move(open)) {
    setObjectName("frmMain");
    setWindowTitle(kProgramTitle);

    auto* central = new QWidget(this);
    setCentralWidget(central);

    fraAvailUpdates = new QGroupBox("Available Updates", central);
    fraAvailUpdates->setObjectName("fraAvailUpdates");
    lstAvailUpdates = new QListWidget(fraAvailUpdates);
    lstAvailUpdates->setObjectName("lstAvailUpdates");
    (new QVBoxLayout(fraAvailUpdates))->addWidget(lstAvailUpdates);

    lblScanType = new QLabel("Update Type:", central);
    lblScanType->setObjectName("lblScanType");
    lblScanType->setTextFormat(Qt::PlainText);
    lblNotice = new QLabel(kNoticeLoading, central);
    lblNotice->setObjectName("lblNotice");
    lblNotice->setTextFormat(Qt::PlainText);
    // Room for two lines from the start, the length of the scan results' notices, so the layout
    // does not jump when one replaces the loading text.
    lblNotice->setMinimumHeight(lblNotice->fontMetrics().lineSpacing() * 2 + 4);
    lblNotice->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    fraFileInfo = new QGroupBox("File Information", central);
    fraFileInfo->setObjectName("fraFileInfo");
    lblFileInfo = new QLabel(QString(), fraFileInfo);
    lblFileInfo->setObjectName("lblFileInfo");
    lblFileInfo->setTextFormat(Qt::PlainText);
    lblFileInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblFileInfo->setMinimumHeight(lblFileInfo->fontMetrics().lineSpacing() * 3 + 4);
    lblFileInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // With its width hint ignored, a long file name is cut off at the edge instead of widening the
    // window.
    lblFileInfo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    (new QVBoxLayout(fraFileInfo))->addWidget(lblFileInfo);

    auto button = [central](const char* name, const char* caption, const char* tip) {
        auto* b = new QPushButton(caption, central);
        b->setObjectName(name);
        if (tip != nullptr) b->setToolTip(tip);
        return b;
    };
    cmdOK = button("cmdOK", "Download", "Download the selected program.");
    cmdFileNotes = button("cmdFileNotes", "File Notes", "View the beta notes for the selected program.");
    cmdHistory = button("cmdHistory", "View History", "View the complete history for the selected program.");
    cmdCancel = button("cmdCancel", "Close", nullptr);

    auto* layout = new QVBoxLayout(central);
    auto* top = new QHBoxLayout;
    top->addWidget(fraAvailUpdates, 3);
    auto* side = new QVBoxLayout;
    side->addWidget(cmdOK);
    side->addWidget(cmdFileNotes);
    side->addWidget(cmdHistory);
    side->addStretch(1);
    side->addWidget(cmdCancel);
    top->addLayout(side);
    layout->addLayout(top, 1);
    layout->addWidget(lblScanType);
    layout->addWidget(lblNotice);
    layout->addWidget(fraFileInfo);

    mnuFile = menuBar()->addMenu("&File");
    mnuFile->setObjectName("mnuFile");
    mnuFileRescan = mnuFile->addAction("&Rescan");
    mnuFileRescan->setObjectName("mnuFileRescan");
    mnuFile->addSeparator();
    mnuFileScanBuilds = mnuFile->addAction("Scan for &Builds");
    mnuFileScanBuilds->setObjectName("mnuFileScanBuilds");
    mnuFileScanUnofficial = mnuFile->addAction("Scan for &Unofficial Releases");
    mnuFileScanUnofficial->setObjectName("mnuFileScanUnofficial");
    mnuFileScanOfficial = mnuFile->addAction("Scan for &Official Releases");
    mnuFileScanOfficial->setObjectName("mnuFileScanOfficial");
    mnuFile->addSeparator();
    mnuFileExit = mnuFile->addAction("E&xit");
    mnuFileExit->setObjectName("mnuFileExit");
    mnuHelp = menuBar()->addMenu("&Help");
    mnuHelp->setObjectName("mnuHelp");
    mnuHelpAbout = mnuHelp->addAction("&About...");
    mnuHelpAbout->setObjectName("mnuHelpAbout");

    connect(lstAvailUpdates, &QListWidget::currentRowChanged, this, [this] { lstAvailUpdates_Click(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdFileNotes, &QPushButton::clicked, this, [this] { cmdFileNotes_Click(); });
    connect(cmdHistory, &QPushButton::clicked, this, [this] { cmdHistory_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, &QWidget::close);
    connect(mnuFileExit, &QAction::triggered, this, &QWidget::close);
    connect(mnuFileRescan, &QAction::triggered, this, [this] { mnuFileRescan_Click(); });
    connect(mnuFileScanBuilds, &QAction::triggered, this, [this] { mnuFileScan_Click(1); });
    connect(mnuFileScanUnofficial, &QAction::triggered, this, [this] { mnuFileScan_Click(2); });
    connect(mnuFileScanOfficial, &QAction::triggered, this, [this] { mnuFileScan_Click(3); });
    connect(mnuHelpAbout, &QAction::triggered, this, [this] { mnuHelpAbout_Click(); });

    resize(520, 400);
}

FrmMain::~FrmMain() = default;

// Disabling the two menu titles takes their entries out of reach, so no second scan can be started
// from the menu while one runs.
void FrmMain::SetMenusEnabled(bool on) {
    mnuFile->menuAction()->setEnabled(on);
    mnuHelp->menuAction()->setEnabled(on);
}

// Clears what the last scan showed and disables the controls that act on it or would start
// another. Of the buttons, EndScan gives back only Close; the other three wait for
// lstAvailUpdates_Click, which enables them as the chosen entry allows.
void FrmMain::PrepareForScan() {
    lstAvailUpdates->clear();
    lblFileInfo->clear();
    lblScanType->setText("Update Type:");
    lblNotice->setText(kNoticeLoading);
    cmdOK->setEnabled(false);
    cmdFileNotes->setEnabled(false);
    cmdHistory->setEnabled(false);
    cmdCancel->setEnabled(false);
    SetMenusEnabled(false);
}

void FrmMain::EndScan() {
    cmdCancel->setEnabled(true);
    SetMenusEnabled(true);
}

void FrmMain::Centre() {
    QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (s == nullptr) return;
    QRect area = s->geometry();
    // Adds the screen's own origin: a window 520 wide on a screen that starts at x = 1920 and is
    // 1280 wide goes to 1920 + 380 = 2300, not onto the neighbouring screen.
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

void FrmMain::RunScan() {
    // Shown before the call, since ScanForUpdates returns only when the fetch is over; the caption
    // of the outcome replaces it afterwards.
    lblScanType->setText(ScreenText("Update Type: " + ScanTypeLabel(state_.ScanType)));
    ScanOutcome out =
        ScanForUpdates(state_.ScanType, fetcher_, state_.settings.webRoot, state_.context, state_.list);
    lblScanType->setText(ScreenText(out.scanTypeCaption));
    // Only ever set here: a later scan that finds nothing leaves an earlier true in place.
    if (out.updatesFound) state_.UpdatesFound = true;
    if (out.failed) {
        lblNotice->setText(ScreenText(out.notice));
        return;
    }
    if (state_.list.items.empty()) {
        cmdOK->setEnabled(false);
    } else {
        // Added in the order of state_.list and to an empty widget, because the row number is
        // later the index into entries.
        for (const auto& item : state_.list.items) lstAvailUpdates->addItem(ScreenText(item));
        lstAvailUpdates->setCurrentRow(0);
        // setCurrentRow signals only a change of row; the direct call fills in the file
        // information and buttons in either case. Running twice does no harm, as the handler
        // derives everything from the current entry.
        lstAvailUpdates_Click();
    }
    lblNotice->setText(ScreenText(out.notice));
}

std::string FrmMain::SelectedEntry() const {
    int row = lstAvailUpdates->currentRow();
    // No selection gives row -1 and thus an empty entry, from which the address functions make
    // nullopt, so the button handlers need no selection check of their own.
    if (row < 0 || static_cast<size_t>(row) >= state_.list.entries.size()) return std::string();
    return state_.list.entries[static_cast<size_t>(row)];
}

void FrmMain::lstAvailUpdates_Click() {
    if (lstAvailUpdates->count() == 0 || lstAvailUpdates->currentRow() < 0) return;
    std::string entry = SelectedEntry();
    const UpdaterSettings& s = state_.settings;
    // Each button is enabled by the same function that builds its address on a click, so the two
    // cannot disagree about an entry.
    cmdHistory->setEnabled(HistoryAddress(s.webRoot, entry).has_value());
    cmdFileNotes->setEnabled(NotesAddress(s.webRoot, entry).has_value());
    std::string info = FileInfoText(entry);
    lblFileInfo->setText(ScreenText(info));
    cmdOK->setEnabled(!info.empty() && DownloadAddress(s.downloadRoot, entry).has_value());
}

void FrmMain::cmdOK_Click() {
    auto address = DownloadAddress(state_.settings.downloadRoot, SelectedEntry());
    if (!address || !open_) return;
    // A user name and password stay here: the browser asks for them.
    const std::string plain = AddressWithoutCredentials(*address);
    // The two differ only when something was removed, so the notice appears just for a root with a
    // user name or password.
    if (plain != *address) lblNotice->setText(kNoticeDownloadCredentials);
    open_(plain);
}

// Fetches one text and shows it in the viewer, reusing one that is still open. A missing address
// is handled like a failed fetch: the viewer opens with the error text.
void FrmMain::ShowFetchedText(const std::optional<std::string>& address, const char* caption) {
    std::string text;
    bool ok = address.has_value() && fetcher_.Get(*address, text, 10);
    if (unloaded_) return;  // the main window was closed during the wait
    text = ok ? TrimRight(text) : std::string("Error downloading information.");
    if (viewer_.isNull()) {
        viewer_ = new FrmTextDisplay(this);
        QRect owner = frameGeometry();
        viewer_->move(owner.center() - QPoint(viewer_->width() / 2, viewer_->height() / 2));
    }
    viewer_->show();
    viewer_->raise();
    viewer_->setWindowTitle(caption);
    viewer_->txtDisplay->setPlainText(ScreenText(text, kViewerLineLength));
}

void FrmMain::cmdFileNotes_Click() {
    ShowFetchedText(NotesAddress(state_.settings.webRoot, SelectedEntry()), "KX Update - File Notes");
}

void FrmMain::cmdHistory_Click() {
    ShowFetchedText(HistoryAddress(state_.settings.webRoot, SelectedEntry()),
                    "KX Update - Program History");
}

// The widget is cleared before the list is reset, so no visible row is left without its entry.
// EndScan follows a failed scan too, since RunScan returns normally in that case.
void FrmMain::mnuFileRescan_Click() {
    PrepareForScan();
    state_.list.Reset();
    RunScan();
    EndScan();
}

void FrmMain::mnuFileScan_Click(int16_t scanType) {
    // RunScan reads the type from the state, so it is stored first; it also stays in force for
    // later rescans.
    state_.ScanType = scanType;
    mnuFileRescan_Click();
}

void FrmMain::mnuHelpAbout_Click() {
    FrmAbout about(this, state_, open_);
    // The dialog lives on the stack and exec() runs its own event loop until it ends; about_ lets
    // closeEvent reach the dialog in the meantime.
    about_ = &about;
    about.exec();
}

void FrmMain::closeEvent(QCloseEvent* e) {
    // While ScanBusy is set the close is refused, so the window and its widgets outlive a running
    // scan.
    if (state_.ScanBusy) {
        e->ignore();
        return;
    }
    e->accept();
    // Set first, so a ShowFetchedText still waiting returns without touching the viewer. Then the
    // dialog is rejected, which lets its exec() return, and the viewer closed; onUnloaded is
    // called last, when both have been told to close.
    unloaded_ = true;
    if (!about_.isNull()) about_->reject();
    if (!viewer_.isNull()) viewer_->close();
    if (onUnloaded) onUnloaded();
}

}  // namespace kx::upd

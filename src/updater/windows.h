// The update utility's windows: the main window frmMain with the list of
// available updates, the text viewer frmTextDisplay and the About box
// frmAbout. Controls carry their names as object names (lstAvailUpdates,
// cmdOK, mnuFileRescan...).
#pragma once

#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <string>

#include "updater/update_logic.h"

class QAction;
class QGroupBox;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;

namespace kx::upd {

// Settings kept in KORVEX.INI in the main directory (never in code).
struct UpdaterSettings {
    std::string webRoot;       // UpdateWebRoot, ends with "/"
    std::string downloadRoot;  // UpdateDownloadRoot, may carry a user name and password
    std::string webSiteAddress;
    std::string supportAddress;
};

// Module-wide state of the utility; lives for the whole run.
struct UpdaterState {
    std::string versionText = kVersionText;
    bool ScanBusy = true;
    bool QuietMode = false;
    bool UpdatesFound = false;
    int16_t ScanType = 3;
    std::string mainDir;
    ScanContext context;
    UpdateList list;  // list of offered entries, parallel to lstAvailUpdates
    UpdaterSettings settings;
};

// Hands an address to the system's default handler ("Open").
using OpenAddressFn = std::function<void(const std::string& address)>;

// Latin-1 for the screen; CR LF and lone CR become line feeds. With a
// lineLimit, a longer line is continued on the next line after every
// lineLimit characters.
QString ScreenText(const std::string& bytes, size_t lineLimit = 0);

// The text viewer breaks lines longer than this: laying out one line of
// megabytes would freeze the window for many seconds.
inline constexpr size_t kViewerLineLength = 1024;

class FrmTextDisplay : public QWidget {
    Q_OBJECT
public:
    explicit FrmTextDisplay(QWidget* owner);
    QPlainTextEdit* txtDisplay;
    QPushButton* Close;
};

class WebLinkLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void doubleClicked();
protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override;
};

class FrmAbout : public QDialog {
    Q_OBJECT
public:
    FrmAbout(QWidget* owner, const UpdaterState& state, OpenAddressFn open);
    QLabel* lblProduct;
    QLabel* lblTitle;
    QLabel* lblVersion;
    WebLinkLabel* lblWebLink;
    QLabel* lblDisclaimer;
    QPushButton* cmdOK;
};

class FrmMain : public QMainWindow {
    Q_OBJECT
public:
    FrmMain(UpdaterState& state, HtmlFetcher& fetcher, OpenAddressFn open);
    ~FrmMain() override;

    // Clears the list and the file information, shows the loading notice and
    // disables Download, File Notes, View History, Close and both menus.
    void PrepareForScan();
    // ScanForUpdates for the current scan type, shown in the window.
    void RunScan();
    // Centres the window on the screen.
    void Centre();
    // Enables Close and both menus again after a scan.
    void EndScan();

    // Handlers (also reachable through the controls).
    void lstAvailUpdates_Click();
    void cmdOK_Click();
    void cmdFileNotes_Click();
    void cmdHistory_Click();
    void mnuFileRescan_Click();
    void mnuFileScan_Click(int16_t scanType);
    void mnuHelpAbout_Click();

    // Called once the main window has been closed and the other windows
    // unloaded; the program sets it to end the event loop.
    std::function<void()> onUnloaded;

    // The one text viewer, or null when it is not loaded.
    FrmTextDisplay* viewer() const { return viewer_; }
    // True once the main window has been closed.
    bool unloaded() const { return unloaded_; }

    QGroupBox* fraAvailUpdates;
    QListWidget* lstAvailUpdates;
    QLabel* lblScanType;
    QLabel* lblNotice;
    QGroupBox* fraFileInfo;
    QLabel* lblFileInfo;
    QPushButton* cmdOK;
    QPushButton* cmdFileNotes;
    QPushButton* cmdHistory;
    QPushButton* cmdCancel;
    QMenu* mnuFile;
    QMenu* mnuHelp;
    QAction* mnuFileRescan;
    QAction* mnuFileScanBuilds;
    QAction* mnuFileScanUnofficial;
    QAction* mnuFileScanOfficial;
    QAction* mnuFileExit;
    QAction* mnuHelpAbout;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void SetMenusEnabled(bool on);
    void ShowFetchedText(const std::optional<std::string>& address, const char* caption);
    std::string SelectedEntry() const;

    UpdaterState& state_;
    HtmlFetcher& fetcher_;
    OpenAddressFn open_;
    QPointer<FrmTextDisplay> viewer_;
    QPointer<FrmAbout> about_;
    bool unloaded_ = false;
};

}  // namespace kx::upd

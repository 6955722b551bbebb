// frmMain: caption, banner, activity window, statistics, the wide and narrow
// forms, the one-second clock work, the tray icon and every menu command.
// The window is thin: the gateway (core) owns state and files; this class
// shows them and turns clicks into calls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>

#include "core/gateway.h"
#include "core/ports.h"
#include "engine/startup.h"
#include "ui/desktop.h"
#include "ui/window_logic.h"

class QLabel;
class QMenu;
class QPlainTextEdit;
class QToolButton;

namespace kx::ui {

class MainWindow : public QMainWindow, public GatewayWindow, public Reporter {
    Q_OBJECT
public:
    // The clock gives the time the window shows (uptime, tooltip, daily reset).
    MainWindow(Gateway& g, Clock& clock, Desktop& desktop, QWidget* parent = nullptr);
    ~MainWindow() override;

    // ---- Reporter: the activity window, the statistics, message boxes.
    void AddActivityLine(const std::string& line) override;
    void StatisticsChanged(int32_t total, int32_t active) override;
    void MessageBox(const std::string& title, const std::string& text, Icon icon) override;

    // ---- GatewayWindow: the window steps of start-up.
    ScreenGeometry Geometry() override;
    void ApplyWindowWidth(int32_t widthTwips) override;
    void ShowTrayIcon(const std::string& tooltip) override;
    void ApplyStartupPlacement(int32_t top, int32_t left, bool minimized) override;
    void ShowStartupBanner() override;
    void ClearActivityWindow() override;
    void SetCaption(const std::string& caption) override;

    // Shows the window as start-up left it (normal or minimised).
    void ShowAfterStartup();

    // ---- Tray icon.
    // Adds the icon (an icon already there stays) or, with modify, changes
    // its tooltip. No tray on the desktop: nothing.
    void SetTrayIcon(const std::string& tooltip, bool modify);
    void RemoveTrayIcon();
    bool TrayIconShown() const;
    // A double click on the tray icon or a request for its menu.
    void onTrayActivated(QSystemTrayIcon::ActivationReason reason);

    // ---- The one-second clock, the two forms.
    void onClockTick();
    void onShrinkClicked();
    void onExpandClicked();

    // ---- Menu commands.
    void onExitTriggered();
    void onViewLogTriggered();
    void onConfigurationTriggered();
    void onIrcServersTriggered();
    void onCheckForUpdatesTriggered();
    void onAboutTriggered();
    void onClearWindowTriggered();
    void OpenWebPage(const std::string& address);

    // The end of the desktop session: the next close shuts down.
    void SessionEnding() { exitRequested_ = true; }
    // A termination signal: every modal window still open (dialogs, message
    // boxes) is closed, later message boxes go to standard error instead of
    // waiting for a click, and the next close shuts down. The caller then
    // runs ExitProgram once the modal event loops have returned.
    void EndModalWindowsForTermination();
    bool Terminating() const { return terminating_; }
    // Starts the shut-down sequence (once); ShutdownFinished follows.
    void ExitProgram();
    // The shut-down sequence has run: the failure box when it failed, then
    // every window is unloaded.
    void ShutdownFinished(bool ok);
    bool Unloaded() const { return unloaded_; }
    // A second start of the program: visible, restored and in front.
    void BringToFront();

    // Starts the shut-down sequence; the default runs ShutdownGateway at once
    // and calls ShutdownFinished. The program hands it to the gateway host.
    std::function<void()> requestShutdown;
    // Called after Form_Unload (default: QApplication::quit).
    std::function<void()> onUnloaded;

    // Reads the web addresses from KORVEX.INI in MainDir (done when the banner
    // is shown, once MainDir is known), unless SetWebAddresses fixed them.
    void RefreshWebAddresses();
    void SetWebAddresses(const WebAddresses& web) {
        web_ = web;
        webFixed_ = true;
    }

    // How a modal dialog of the main window is run and how a message box is
    // shown (tests replace them; the defaults are modal on the screen).
    std::function<int(QDialog&)> runModal;
    std::function<void(const std::string& title, const std::string& text, Icon icon)> showBox;

    const std::string& ActivityText() const { return activity_; }
    QPlainTextEdit* ActivityWidget() const { return txtDebug_; }
    MainWindowState& State() { return st_; }
    const WebAddresses& Web() const { return web_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string caption_;  // as last set, in the BBS's code page
    void BuildMenus();
    void BuildForm();
    void Form_Resize();
    void Form_Unload();
    void LayoutForm(int32_t widthTwips);
    void ShowFormButtons();
    int RunModal(QDialog& dlg);
    void RememberWindow(QWidget* window);
    void ScrollToEnd();
    double Dpi() const;
    void RunTrayAction(TrayAction action);
    void RestoreFromTray();

    Gateway& g_;
    Clock& clock_;
    Desktop& desktop_;
    WebAddresses web_;
    MainWindowState st_;
    std::string activity_;
    // Lines reported while the gateway loads (KORVEX.INI warnings, load
    // errors): shown again after the start-up clears the activity window.
    std::vector<std::string> loadingLines_;
    bool loadingLinesShown_ = false;
    bool webFixed_ = false;
    bool exitRequested_ = false;
    bool shuttingDown_ = false;
    bool unloaded_ = false;
    bool startMinimized_ = false;
    bool terminating_ = false;
    int formHeightPx_ = 0;

    QWidget* central_ = nullptr;
    QLabel* lblInfo_ = nullptr;
    QPlainTextEdit* txtDebug_ = nullptr;
    QLabel* imgLogo_ = nullptr;
    QLabel* lblTotal_ = nullptr;
    QLabel* lblTotalValue_ = nullptr;
    QLabel* lblActive_ = nullptr;
    QLabel* lblActiveValue_ = nullptr;
    QToolButton* picShrink_ = nullptr;
    QToolButton* picExpand_ = nullptr;
    QMenu* mnuDebug_ = nullptr;
    QMenu* mnuTray_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QPointer<QWidget> launcher_;  // the update launcher while it is open
    std::vector<QPointer<QWidget>> openWindows_;  // dialogs opened from here, oldest first
};

}  // namespace kx::ui

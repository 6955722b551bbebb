/*
 * Shows the gateway's state in a fixed-size window and turns clicks, clock ticks, tray events and
 * close requests into calls on it. Decisions about ticks, resizing, tray events and closing come
 * from helper functions that return a result, which the methods here carry out. Three flags steer
 * the end: exitRequested_ changes how a close is decided, shuttingDown_ lets the shut-down start
 * once, and unloaded_ marks the window as finished. Ending runs from ExitProgram through
 * requestShutdown and ShutdownFinished to Form_Unload. Reported text stays in its byte form until
 * it is displayed, so a changed code page can be applied to the caption again.
 */
#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <cstdio>
#include <exception>

#include "config/settings.h"
#include "ui/about_dialogs.h"
#include "ui/config_dialog.h"
#include "ui/list_controls.h"
#include "ui/server_dialogs.h"
#include "ui/widgets.h"
#include "util/files.h"
#include "util/text.h"

namespace kx::ui {

namespace {

constexpr int32_t kFormHeight = 5535;  // client area, twips

// Joins a file name to MainDir with a single slash. One trailing slash is dropped first, so
// "/opt/kx" and "/opt/kx/" both give "/opt/kx/KORVEX.LOG".
std::string InMainDir(const Gateway& g, const char* name) {
    std::string dir = Trim(g.host.mainDir);
    if (!dir.empty() && dir.back() == '/') dir.pop_back();
    return dir + "/" + name;
}

}  // namespace

// The order matters: LayoutForm positions the widgets that BuildForm creates and adds the height
// of the menu bar that BuildMenus fills. The three callbacks set here are defaults, and the owner
// may replace them before they are needed.
MainWindow::MainWindow(Gateway& g, Clock& clock, Desktop& desktop, QWidget* parent)
    : QMainWindow(parent), g_(g), clock_(clock), desktop_(desktop) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("KORVEX"));
    setWindowIcon(ProgramIcon());
    BuildMenus();
    BuildForm();
    LayoutForm(g_.placement.windowShrunk ? kNarrowWidth : kWideWidth);

    // Runs the whole shut-down inside the call. An exception counts as a failed shut-down, and
    // ShutdownFinished is called outside the try block so that it follows in both cases.
    requestShutdown = [this] {
        bool ok = false;
        try {
            ok = ShutdownGateway(g_, *this);
        } catch (const std::exception&) {
            ok = false;
        }
        ShutdownFinished(ok);
    };
    // exit() rather than quit(): it also ends event loops of modal windows
    // and cannot be refused by a window that declines to close.
    onUnloaded = [] { QCoreApplication::exit(0); };
    runModal = [](QDialog& dlg) { return dlg.exec(); };
}

// The tray icon is a child object and is deleted by Qt after this body has run; hiding it here
// takes it off the desktop first.
MainWindow::~MainWindow() {
    if (tray_) tray_->hide();
}

// ---- Form -------------------------------------------------------------------

void MainWindow::BuildMenus() {
    // Because the slot parameter is generic, an entry can take a member function or a lambda.
    // Passing this window as the context ends the connection when the window is destroyed.
    auto add = [this](QMenu* menu, const char* name, const char* caption, auto slot) {
        QAction* a = menu->addAction(QString::fromLatin1(caption));
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("mnuFile"));
    add(file, "mnuFileExit", "E&xit", &MainWindow::onExitTriggered);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("mnuView"));
    add(view, "mnuViewLog", "&View Log", &MainWindow::onViewLogTriggered);

    QMenu* settings = menuBar()->addMenu(QStringLiteral("&Settings"));
    settings->setObjectName(QStringLiteral("mnuSettings"));
    add(settings, "mnuSettingsConfig", "KORVEX &Configuration", &MainWindow::onConfigurationTriggered);
    add(settings, "mnuSettingsIrcServers", "&IRC Servers", &MainWindow::onIrcServersTriggered);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("mnuHelp"));
    // The web entries read web_ at the moment of the click, so addresses loaded after the menus
    // were built are used without rebuilding anything.
    add(help, "mnuHelpWebsite", "KORVEX &Home Page", [this] { OpenWebPage(web_.home); });
    add(help, "mnuHelpSupport", "KORVEX &Support", [this] { OpenWebPage(web_.supportPage); });
    add(help, "mnuHelpDocs", "KORVEX &Documentation", [this] { OpenWebPage(web_.docs); });
    help->addSeparator()->setObjectName(QStringLiteral("mnuHelpSeperator"));
    add(help, "mnuHelpUpdate", "&Check for Updates", &MainWindow::onCheckForUpdatesTriggered);
    help->addSeparator()->setObjectName(QStringLiteral("mnuHelpSeperator0"));
    add(help, "mnuHelpDonate", "&Donate", [this] { OpenWebPage(web_.donate); });
    add(help, "mnuHelpAbout", "&About...", &MainWindow::onAboutTriggered);

    // The two hidden menus, used as pop-ups.
    mnuDebug_ = new QMenu(QStringLiteral("Debug Menu Options"), this);
    mnuDebug_->setObjectName(QStringLiteral("mnuDebug"));
    add(mnuDebug_, "mnuDebugClear", "Clear Window", &MainWindow::onClearWindowTriggered);
    mnuTray_ = new QMenu(QStringLiteral("Tray Options"), this);
    mnuTray_->setObjectName(QStringLiteral("mnuTray"));
    add(mnuTray_, "mnuTrayArray", "Exit", &MainWindow::onExitTriggered);
}

void MainWindow::BuildForm() {
    central_ = new QWidget(this);
    setCentralWidget(central_);

    lblInfo_ = new QLabel(QStringLiteral("KORVEX"), central_);
    lblInfo_->setObjectName(QStringLiteral("lblInfo"));
    lblInfo_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblInfo_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    txtDebug_ = new QPlainTextEdit(central_);
    txtDebug_->setObjectName(QStringLiteral("txtDebug"));
    txtDebug_->setReadOnly(true);
    txtDebug_->setFont(FixedPitchFont(9));
    txtDebug_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Without this, each appended activity line would also be kept as an undo step.
    txtDebug_->setUndoRedoEnabled(false);
    txtDebug_->setContextMenuPolicy(Qt::NoContextMenu);
    // Mouse events of a text box arrive at its viewport, so eventFilter has to be installed there
    // to see the double click that opens the clear menu.
    txtDebug_->viewport()->installEventFilter(this);

    imgLogo_ = new QLabel(central_);
    imgLogo_->setObjectName(QStringLiteral("imgOrloLogo"));
    const QFont fixed = FixedPitchFont(9);
    auto label = [this, &fixed](const char* name, const QString& text) {
        auto* l = new QLabel(text, central_);
        l->setObjectName(QString::fromLatin1(name));
        l->setFont(fixed);
        return l;
    };
    lblTotal_ = label("lblTotalConnections", QStringLiteral("Total Connections"));
    lblTotalValue_ = label("lblTotalConnectionsValue", QStringLiteral("0"));
    lblActive_ = label("lblActiveConnections", QStringLiteral("Active Connections"));
    lblActiveValue_ = label("lblActiveConnectionsValue", QStringLiteral("0"));

    picShrink_ = new QToolButton(central_);
    picShrink_->setObjectName(QStringLiteral("picShrink"));
    picShrink_->setToolTip(QStringLiteral("Hide statistics."));
    picShrink_->setAutoRaise(true);
    connect(picShrink_, &QToolButton::clicked, this, &MainWindow::onShrinkClicked);
    picExpand_ = new QToolButton(central_);
    picExpand_->setObjectName(QStringLiteral("picExpand"));
    picExpand_->setToolTip(QStringLiteral("Show statistics."));
    picExpand_->setAutoRaise(true);
    connect(picExpand_, &QToolButton::clicked, this, &MainWindow::onExpandClicked);
}

// Uses the screen the window is on, then the primary screen, and 96 dots per inch when there is
// neither, so the twips conversions have a usable factor.
double MainWindow::Dpi() const {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? s->logicalDotsPerInchX() : 96.0;
}

// Positions are kept in twips, 1440 to the inch, and converted with the current screen resolution.
// At 96 dots per inch a pixel is 15 twips, so the form height of 5535 becomes 369 pixels. The
// width comes from the argument, but the choice of button comes from windowShrunk, so callers have
// to keep the two in step.
void MainWindow::LayoutForm(int32_t widthTwips) {
    const double dpi = Dpi();
    auto px = [dpi](int32_t twips) { return TwipsToPixels(twips, dpi); };
    auto place = [&px](QWidget* w, int32_t left, int32_t top, int32_t width, int32_t height) {
        w->setGeometry(px(left), px(top), px(width), px(height));
    };
    // The narrow form: banner and activity window.
    place(lblInfo_, 120, 90, 6165, 510);
    // The box ends 120 twips above the lower edge, matching its left margin: 660 + (5535 - 780) =
    // 5415, and 5535 - 5415 = 120.
    place(txtDebug_, 120, 660, 6585, kFormHeight - 780);
    place(picExpand_, 6405, 120, 300, 300);
    // The part only the wide form shows: logo and statistics.
    const int logo = px(960);
    imgLogo_->setPixmap(DrawPicture(Picture::Logo, logo));
    // These widgets are placed in both forms and are not hidden in the narrow one; the window's
    // width cuts them off. The activity box ends at 120 + 6585 = 6705 and the statistics begin at
    // 6945, so the narrow edge has to fall between them.
    place(imgLogo_, 7890, 300, 960, 960);
    place(lblTotal_, 6945, 1620, 2835, 285);
    place(lblTotalValue_, 6945, 1905, 2835, 285);
    place(lblActive_, 6945, 2430, 2835, 285);
    place(lblActiveValue_, 6945, 2715, 2835, 285);
    place(picShrink_, 9525, 120, 300, 300);
    picShrink_->setIcon(DrawPicture(Picture::Shrink, px(300)));
    picExpand_->setIcon(DrawPicture(Picture::Expand, px(300)));
    picShrink_->setIconSize(QSize(px(240), px(240)));
    picExpand_->setIconSize(QSize(px(240), px(240)));

    const int w = px(widthTwips);
    formHeightPx_ = px(kFormHeight);
    central_->setFixedSize(w, formHeightPx_);
    // The fixed size of a main window includes its menu bar, so that height is added to keep the
    // client area at its full height.
    setFixedSize(w, formHeightPx_ + menuBar()->sizeHint().height());
    ShowFormButtons();
}

void MainWindow::ShowFormButtons() {
    const bool narrow = g_.placement.windowShrunk != 0;
    picShrink_->setVisible(!narrow);
    picExpand_->setVisible(narrow);
}

// The width is taken from the stored form choice instead of being measured, so windowShrunk must
// be up to date before this is called. Without a primary screen the screen fields keep their
// initial values.
ScreenGeometry MainWindow::Geometry() {
    ScreenGeometry geo;
    const double dpi = Dpi();
    const QScreen* s = QGuiApplication::primaryScreen();
    if (s) {
        geo.screenWidth = PixelsToTwips(s->geometry().width(), dpi);
        geo.screenHeight = PixelsToTwips(s->geometry().height(), dpi);
    }
    geo.windowWidth = g_.placement.windowShrunk ? kNarrowWidth : kWideWidth;
    // The title bar and borders are the difference between the two heights. It can be zero while
    // the window has no frame yet, and a negative difference is not counted.
    const int frameExtra = frameGeometry().height() - geometry().height();
    geo.windowHeight = PixelsToTwips(height() + (frameExtra > 0 ? frameExtra : 0), dpi);
    return geo;
}

void MainWindow::ApplyWindowWidth(int32_t widthTwips) {
    LayoutForm(widthTwips);
}

// Moves the window but does not show it; the minimised choice waits in startMinimized_ for
// ShowAfterStartup. The parameters come as top and left, while move takes the horizontal position
// first.
void MainWindow::ApplyStartupPlacement(int32_t top, int32_t left, bool minimized) {
    const double dpi = Dpi();
    move(TwipsToPixels(left, dpi), TwipsToPixels(top, dpi));
    startMinimized_ = minimized;
}

void MainWindow::ShowAfterStartup() {
    if (startMinimized_)
        showMinimized();
    else
        show();
}

// Once SetWebAddresses has been called, this leaves web_ alone, so fixed addresses are not
// overwritten when the banner is shown again.
void MainWindow::RefreshWebAddresses() {
    if (webFixed_) return;
    web_ = LoadWebAddresses(g_.host.mainDir);
}

void MainWindow::ShowStartupBanner() {
    // Has to come before the banner text is built, since that text contains the website address.
    RefreshWebAddresses();
    lblInfo_->setText(ToQtLines(StartupBannerText(g_, web_.website), g_.extra.network.codePage));
}

void MainWindow::SetCaption(const std::string& caption) {
    // The undecoded bytes are kept so that onConfigurationTriggered can show the same caption in a
    // newly chosen code page.
    caption_ = caption;
    setWindowTitle(ToQt(caption, g_.extra.network.codePage));
}

// ---- Activity window --------------------------------------------------------

void MainWindow::AddActivityLine(const std::string& line) {
    if (!loadingLinesShown_ && g_.runState == RunState::Loading && loadingLines_.size() < 200) {
        loadingLines_.push_back(line);
    }
    // A true result empties the text box, so the new line becomes its first.
    if (AppendActivityText(activity_, line)) txtDebug_->clear();
    // A cursor on the document can insert although the box is read-only for the user, and it
    // writes at the end wherever the visible caret stands.
    QTextCursor c(txtDebug_->document());
    c.movePosition(QTextCursor::End);
    c.insertText(ToQtLines(line, g_.extra.network.codePage) + QLatin1Char('\n'));
    ScrollToEnd();
}

void MainWindow::ClearActivityWindow() {
    activity_.clear();
    txtDebug_->clear();
    // The start-up's clear keeps what the loading reported.
    if (!loadingLinesShown_ && g_.runState != RunState::Loading) {
        // Set before the lines are added again, so that AddActivityLine does not collect them a
        // second time and later clears really leave the window empty.
        loadingLinesShown_ = true;
        std::vector<std::string> lines;
        lines.swap(loadingLines_);
        for (const std::string& l : lines) AddActivityLine(l);
    }
}

void MainWindow::onClearWindowTriggered() { ClearActivityWindow(); }

// Moves the caret to the end and then sets the bar to its maximum, so the newest line is in view.
// A selection made in the box is lost by this.
void MainWindow::ScrollToEnd() {
    txtDebug_->moveCursor(QTextCursor::End);
    txtDebug_->ensureCursorVisible();
    if (QScrollBar* sb = txtDebug_->verticalScrollBar()) sb->setValue(sb->maximum());
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtDebug_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        mnuDebug_->popup(QCursor::pos());
        // Reporting the event as handled keeps the text box from also selecting the word under the
        // pointer.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::StatisticsChanged(int32_t total, int32_t active) {
    lblTotalValue_->setText(QString::number(total));
    lblActiveValue_->setText(QString::number(active));
}

// Three ways out, in this order: the replacement in showBox, standard error during a termination,
// and a modal box. The modal box runs its own event loop, so clock ticks, clicks and even a
// shut-down can happen before this returns; callers should not rely on state they read earlier.
void MainWindow::MessageBox(const std::string& title, const std::string& text, Icon icon) {
    if (showBox) {
        showBox(title, text, icon);
        return;
    }
    if (terminating_) {  // nobody is left to click a box away
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        return;
    }
    const QMessageBox::Icon shown = icon == Icon::Critical  ? QMessageBox::Critical
                                    : icon == Icon::Warning ? QMessageBox::Warning
                                                            : QMessageBox::Information;
    // A hidden window is not used as parent, so a box raised while the program sits in the tray
    // stands on its own.
    QMessageBox box(shown,
                    ToQt(title), ToQtLines(text, g_.extra.network.codePage), QMessageBox::Ok, isVisible() ? this : nullptr);
    box.exec();
}

// ---- Clock, resize, the two forms -------------------------------------------

void MainWindow::onClockTick() {
    const double dpi = Dpi();
    const QPoint p = pos();
    const std::time_t now = clock_.Now();
    // The vertical position is passed before the horizontal one, both in twips.
    ClockTickResult r = ClockTick(g_, st_, static_cast<float>(PixelsToTwips(p.y(), dpi)),
                                  static_cast<float>(PixelsToTwips(p.x(), dpi)), now);
    if (r.dailyReset) {
        // Cleared before the reset line is added, otherwise that line would be wiped out with the
        // rest.
        ClearActivityWindow();
        AddActivityLine(r.resetLine);
    }
    // The tray reports no pointer movement here: the tooltip is refreshed
    // as if the pointer rested on the icon, at most once a second.
    if (TrayIconShown())
        RunTrayAction(DecideTrayEvent(TrayEvent::PointerRests, st_, isMinimized() || isHidden()));
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) Form_Resize();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    Form_Resize();
}

// Reached from both resize and state-change events, so it may run several times for one user
// action and has to give the same outcome each time.
void MainWindow::Form_Resize() {
    const bool minimized = isMinimized();
    ResizeDecision d = DecideResize(g_, minimized, TrayIconShown());
    // The hide waits until the current window event has been handled. By then the window may have
    // been restored, so the state is tested again; without that test a window just brought back
    // would vanish.
    if (d.hideWindow) QTimer::singleShot(0, this, [this] {
            if (isMinimized()) hide();
        });
    if (d.updateMinimized) g_.placement.windowMinimized = minimized ? 1 : 0;
}

void MainWindow::onShrinkClicked() {
    // Has to be set before the next two calls: LayoutForm picks the visible button from it, and
    // Geometry derives the width to be saved from it.
    g_.placement.windowShrunk = 1;
    LayoutForm(kNarrowWidth);
    SaveWindowPlacement(g_, Geometry());
}

void MainWindow::onExpandClicked() {
    g_.placement.windowShrunk = 0;
    LayoutForm(kWideWidth);
    SaveWindowPlacement(g_, Geometry());
}

// ---- Tray -------------------------------------------------------------------

bool MainWindow::TrayIconShown() const { return tray_ && tray_->isVisible(); }

void MainWindow::ShowTrayIcon(const std::string& tooltip) { SetTrayIcon(tooltip, false); }

// Without modify this adds the icon, and an icon already shown keeps its old tooltip. With modify
// it changes the tooltip alone and does nothing if no icon was ever created.
void MainWindow::SetTrayIcon(const std::string& tooltip, bool modify) {
    if (!modify) {
        if (TrayIconShown()) return;  // an icon already present stays unchanged
        if (!QSystemTrayIcon::isSystemTrayAvailable()) return;  // stays on the taskbar
        // Created on first use and then kept, since RemoveTrayIcon merely hides it. Showing it
        // again therefore does not connect the signal twice.
        if (!tray_) {
            tray_ = new QSystemTrayIcon(ProgramIcon(), this);
            tray_->setObjectName(QStringLiteral("trayIcon"));
            connect(tray_, &QSystemTrayIcon::activated, this, &MainWindow::onTrayActivated);
        }
        if (tray_->icon().isNull()) {
            MessageBox("KORVEX - Error", "There was an error while creating System Tray icon.",
                       Icon::Information);
            return;
        }
        tray_->show();
    } else if (!tray_) {
        return;
    }
    // The limit is applied to the bytes, before conversion. Each byte is one character in these
    // code pages, so the cut cannot split a character.
    std::string tip = tooltip.size() > kTooltipMax ? tooltip.substr(0, kTooltipMax) : tooltip;
    tray_->setToolTip(ToQtLines(tip, g_.extra.network.codePage));
}

void MainWindow::RemoveTrayIcon() {
    if (tray_) tray_->hide();
}

void MainWindow::onTrayActivated(QSystemTrayIcon::ActivationReason reason) {
    // A window sent to the tray is hidden, so hidden counts as minimised when the event is
    // decided.
    const bool minimized = isMinimized() || isHidden();
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        RunTrayAction(DecideTrayEvent(TrayEvent::DoubleClick, st_, minimized));
        break;
    case QSystemTrayIcon::Context:
        RunTrayAction(DecideTrayEvent(TrayEvent::ContextMenu, st_, minimized));
        break;
    default:  // single and middle clicks do nothing
        break;
    }
}

// The window has to be restored and visible before raise and activateWindow can have an effect.
// The scroll at the end brings the newest activity line into view.
void MainWindow::RestoreFromTray() {
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    showNormal();
    show();
    raise();
    activateWindow();
    ScrollToEnd();
}

void MainWindow::RunTrayAction(TrayAction action) {
    switch (action) {
    case TrayAction::Ignore:
        break;
    case TrayAction::RefreshTooltip:
        SetTrayIcon(TrayTooltip(g_, clock_.Now()), true);
        // The counter lives in st_, which is also handed to DecideTrayEvent, so clearing it here
        // starts the wait for the next refresh.
        st_.tooltipRefreshCounter = 0;
        break;
    case TrayAction::BeepAndRaise:
        desktop_.Beep();
        raise();
        activateWindow();
        break;
    case TrayAction::RestoreWindow:
        RestoreFromTray();
        break;
    case TrayAction::HideWindow:
        // Minimising before hiding sends the change through Form_Resize, as when the user
        // minimises the window by hand, and leaves a state that RestoreFromTray can undo.
        showMinimized();
        hide();
        break;
    case TrayAction::PopupTrayMenu: {
        activateWindow();
        const QPoint at = QCursor::pos();
        // Opens the menu to the left of the pointer, because tray icons often sit near the right
        // edge of the screen. With the pointer at 1900 and a menu 120 pixels wide it starts at
        // 1780.
        mnuTray_->popup(QPoint(at.x() - mnuTray_->sizeHint().width(), at.y()));
        break;
    }
    }
}

// ---- Menu commands ----------------------------------------------------------

void MainWindow::RememberWindow(QWidget* window) {
    // Windows already gone are forgotten, so the list stays short over days.
    std::erase_if(openWindows_, [](const QPointer<QWidget>& p) { return p.isNull(); });
    // The guarded pointer turns null when its window is destroyed, so dialogs that live on the
    // stack can be listed without being removed by hand.
    openWindows_.emplace_back(window);
}

// The dialog is listed before it runs, so that Form_Unload can close it if the program ends while
// this call is still waiting.
int MainWindow::RunModal(QDialog& dlg) {
    RememberWindow(&dlg);
    const int r = runModal ? runModal(dlg) : dlg.exec();
    return r;
}

void MainWindow::onExitTriggered() { ExitProgram(); }

void MainWindow::onViewLogTriggered() {
    const std::string log = InMainDir(g_, "KORVEX.LOG");
    if (!FileExists(log)) return;
    // The path is captured by value, so the error callback does not depend on this function still
    // running.
    desktop_.OpenTextFile(log, this, [this, log](const std::string& reason) {
        MessageBox("KORVEX - Error", "Cannot open " + log + ": " + reason, Icon::Warning);
    });
}

void MainWindow::onConfigurationTriggered() {
    // While this is set, the clock and tray decisions, which receive st_, can tell that a modal
    // dialog is open. It is cleared after the dialog object is gone.
    st_.dialogOpen = true;
    std::optional<std::string> fatal;
    {
        ConfigDialog dlg(g_, this);
        RunModal(dlg);
        // Copied out because the dialog is destroyed at the end of this block, while the error is
        // reported after the settings have been applied.
        fatal = dlg.FatalError();
    }
    st_.dialogOpen = false;
    if (unloaded_) return;  // the program ended while the dialog was open
    if (g_.settings.vMinToTray != 1)
        RemoveTrayIcon();
    else
        SetTrayIcon("KORVEX - Online", false);
    // With saving of statistics switched off, the file from earlier runs is removed as well, so
    // old totals do not stay on disk.
    if (g_.settings.vSaveStats == 0) DeleteFileIfExists(InMainDir(g_, "KORVSTAT.DAT"));
    // The code page may have changed: names shown again in the new one.
    if (!caption_.empty()) SetCaption(caption_);
    if (!lblInfo_->text().isEmpty()) ShowStartupBanner();
    if (fatal) {
        // The box comes before ExitProgram, which with the default requestShutdown runs the
        // shut-down and unloads the window before it returns.
        MessageBox("KORVEX - Error", *fatal, Icon::Critical);
        ExitProgram();
    }
}

void MainWindow::onIrcServersTriggered() {
    st_.dialogOpen = true;
    {
        ServerListDialog dlg(g_.host.mainDir, this);
        // Called by the dialog while it is still open, so the gateway takes over saved settings
        // without waiting for it to close.
        dlg.settingsSaved = [this] { ReloadExtraSettings(g_); };
        RunModal(dlg);
    }
    st_.dialogOpen = false;
}

void MainWindow::onCheckForUpdatesTriggered() {
    if (launcher_) {  // one launcher: it comes forward
        launcher_->setWindowState(launcher_->windowState() & ~Qt::WindowMinimized);
        launcher_->show();
        launcher_->raise();
        launcher_->activateWindow();
        return;
    }
    if (!UpdaterPath(g_.host.mainDir).empty()) {
        auto* launcher = new UpdateLauncher(g_.host.mainDir, desktop_, this);
        // The launcher is not modal and outlives this function. Closing it deletes it, which also
        // resets the guarded pointer launcher_, so the next request creates a new one.
        launcher->setAttribute(Qt::WA_DeleteOnClose);
        RememberWindow(launcher);
        launcher_ = launcher;
        launcher->show();
    } else {
        MessageBox("KX Update", UpdaterMissingText(web_.updaterDownload), Icon::Information);
    }
}

void MainWindow::onAboutTriggered() {
    st_.dialogOpen = true;
    {
        // Read once, so the uptime shown does not depend on how long the dialog stays open.
        const std::time_t now = clock_.Now();
        AboutDialog dlg(g_.programVersion, g_.startTime, now, web_, desktop_, this);
        RunModal(dlg);
    }
    st_.dialogOpen = false;
}

void MainWindow::OpenWebPage(const std::string& address) { desktop_.OpenAddress(address); }

// ---- Closing ----------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* event) {
    if (unloaded_) {
        event->accept();
        return;
    }
    // Until the window is unloaded, a close is refused and turned into a minimise or an orderly
    // shut-down. Form_Unload later takes the window away by hiding it.
    event->ignore();
    if (shuttingDown_) return;
    // The second argument is true while nobody has asked for an exit. After SessionEnding or a
    // termination request it is false, which lets the close go on to ExitProgram.
    if (DecideClose(g_, !exitRequested_) == CloseAction::MinimizeInstead) {
        showMinimized();
        return;
    }
    ExitProgram();
}

// Both flags are set before requestShutdown, because it may finish everything inside the call and
// because further exit or close requests can arrive meanwhile. shuttingDown_ is not cleared again,
// so a replacement for requestShutdown has to lead to ShutdownFinished, or the window can no
// longer be closed.
void MainWindow::ExitProgram() {
    if (shuttingDown_ || unloaded_) return;
    shuttingDown_ = true;
    exitRequested_ = true;
    if (requestShutdown)
        requestShutdown();
    else
        ShutdownFinished(true);
}

// A failed shut-down is reported but does not keep the program open; the window is unloaded either
// way. A call after unloading is ignored.
void MainWindow::ShutdownFinished(bool ok) {
    if (unloaded_) return;
    if (!ok) MessageBox("KORVEX - Error", "An Error Occurred While Unloading!", Icon::Information);
    Form_Unload();
}

void MainWindow::EndModalWindowsForTermination() {
    // Set first, so that a box raised by a dialog as it is being closed goes to standard error and
    // does not open yet another modal window.
    terminating_ = true;
    exitRequested_ = true;
    // The innermost first; each one's event loop ends once control returns
    // to it. A window that declines to close (a list editor that is busy)
    // is ended all the same.
    for (int left = 64; left > 0; --left) {
        // Ending the active modal window makes the next outer one active, so each pass works
        // outwards by one. The limit of 64 passes ends the loop even if a window stays active.
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) break;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->done(QDialog::Rejected);
        else
            modal->hide();
    }
}

void MainWindow::BringToFront() {
    // After unloading, a request from a second start must not make the hidden window appear again.
    if (unloaded_) return;
    RestoreFromTray();
}

void MainWindow::Form_Unload() {
    // Set before the other windows are closed, because code waiting behind a modal dialog, such as
    // onConfigurationTriggered, tests it on return and must not touch the tray or settings any
    // more.
    unloaded_ = true;
    // Every other window of the program, the most recently opened first.
    for (auto it = openWindows_.rbegin(); it != openWindows_.rend(); ++it)
        if (*it) (*it)->close();
    openWindows_.clear();
    RemoveTrayIcon();
    hide();  // (close() would be refused while a close of this window is running)
    // Comes last because the default ends the event loops, and by then the other windows and the
    // tray icon have been dealt with.
    if (onUnloaded) onUnloaded();
}

}  // namespace kx::ui

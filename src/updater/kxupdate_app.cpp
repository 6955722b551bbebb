/*
 * Carries the update utility from its command line to a finished scan. StartUp finds the BBS main
 * directory through SYSPATHS.CFG, loads the settings from there, picks the scan type and runs the
 * scan. The state object is shared with the window, which is given it at construction, so the
 * flags and settings must be in place before RunScan. A false return means the program should end,
 * and noBbsReason_ tells a missing BBS from a quiet scan that found nothing.
 */
#include "updater/kxupdate_app.h"

#include <QCoreApplication>
#include <QProcess>
#include <QUrl>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "config/extra_settings.h"
#include "config/hostbbs.h"
#include "config/version_record.h"
#include "platform/startup.h"
#include "updater/windows.h"
#include "util/files.h"
#include "util/text.h"

namespace kx::upd {

namespace {

// A blank directory counts as the current one, and a slash is added only where missing: "" and "A"
// give "./A", while "/bbs" and "/bbs/" both give "/bbs/A".
std::string InDir(std::string_view dir, std::string_view name) {
    std::string d = Trim(dir);
    if (d.empty()) d = ".";
    if (d.back() != '/') d += '/';
    return d + std::string(name);
}

}  // namespace

bool QuietFromCommandLine(std::string_view commandLine) {
    return GetCommandOption(commandLine, "/QUIET") == "1";
}

int16_t PreferredScanType(std::string_view mainDir) {
    std::string path = InDir(mainDir, "BRAMBLE.CFG");
    if (!FileExists(path)) return 0;
    // A record that cannot be read counts as no preference, so the caller falls back to 3.
    try {
        return GetInt16(ReadRecord(path, 144, 1), 132);
    } catch (...) {
        return 0;
    }
}

// Zero means "not chosen" at each step, so "/TYPE=0" acts like leaving the option out, while
// "/TYPE=2" returns 2 without opening BRAMBLE.CFG.
int16_t ScanTypeFromCommandLine(std::string_view commandLine, std::string_view mainDir) {
    int16_t type = ToIntegerClamped(GetCommandOption(commandLine, "/TYPE"));
    if (type != 0) return type;
    type = PreferredScanType(mainDir);
    return type != 0 ? type : int16_t{3};
}

bool OpenAddressQuietly(const std::string& address) {
    const std::string trimmed = Trim(address);
    const QUrl url(QString::fromLatin1(trimmed.data(), static_cast<qsizetype>(trimmed.size())),
                   QUrl::StrictMode);
    // The scheme list keeps other kinds of address, such as file, from reaching the desktop's
    // handler.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() ||
        (scheme != "http" && scheme != "https" && scheme != "ftp" && scheme != "mailto")) {
        return false;
    }
    QProcess handler;
    handler.setProgram(QStringLiteral("xdg-open"));
    // Never a user name or password on another program's command line.
    handler.setArguments({url.toString(QUrl::FullyEncoded | QUrl::RemoveUserInfo)});
    handler.setStandardInputFile(QProcess::nullDevice());
    handler.setStandardOutputFile(QProcess::nullDevice());
    handler.setStandardErrorFile(QProcess::nullDevice());
    // Started detached, the handler outlives the local QProcess and the utility does not wait for
    // it.
    return handler.startDetached();
}

UpdaterSettings LoadUpdaterSettings(std::string_view mainDir) {
    UpdaterSettings s;
    std::string dir = Trim(mainDir);
    s.webRoot = Trim(ReadExtraSetting(dir, "UpdateWebRoot", kDefaultUpdateWebRoot));
    // An empty variable counts as unset. The override comes before the slash is added, so a root
    // from either source ends in "/", which lets names be appended directly; a root that is blank
    // after trimming stays empty.
    if (const char* env = std::getenv("KXUPDATE_WEB_ROOT"); env != nullptr && *env != '\0') {
        s.webRoot = Trim(env);
    }
    if (!s.webRoot.empty() && s.webRoot.back() != '/') s.webRoot += '/';
    s.downloadRoot = Trim(ReadExtraSetting(dir, "UpdateDownloadRoot", kDefaultUpdateDownloadRoot));
    if (!s.downloadRoot.empty() && s.downloadRoot.back() != '/') s.downloadRoot += '/';
    s.webSiteAddress = Trim(ReadExtraSetting(dir, "WebSiteAddress", kDefaultWebSiteAddress));
    s.supportAddress = Trim(ReadExtraSetting(dir, "SupportAddress", kDefaultSupportAddress));
    return s;
}

// The fetcher is held by reference, so the caller must keep it alive as long as this object.
// state_ is declared before window_, so it exists when the window is built from it and is
// destroyed after it.
KxUpdate::KxUpdate(std::string commandLine, HtmlFetcher& fetcher, OpenAddressFn open,
                   std::string currentDir)
    : commandLine_(std::move(commandLine)),
      fetcher_(fetcher),
      currentDir_(std::move(currentDir)),
      window_(std::make_unique<FrmMain>(state_, fetcher_, std::move(open))) {}

KxUpdate::~KxUpdate() = default;

// The main window is only hidden, not destroyed, so window() stays valid after StartUp has
// returned false.
void KxUpdate::UnloadAll() {
    if (FrmTextDisplay* v = window_->viewer()) v->close();
    window_->hide();
}

bool KxUpdate::StartUp() {
    state_.versionText = kVersionText;
    // ScanBusy stays set until the scan's results have been dealt with, just before EndScan.
    state_.ScanBusy = true;
    state_.QuietMode = false;
    state_.UpdatesFound = false;

    window_->PrepareForScan();
    window_->Centre();
    state_.list.Reset();

    // Without the host BBS's SYSPATHS.CFG there is nothing to do: end
    // before anything is written or shown, saying why.
    noBbsReason_.clear();
    std::string sysPaths = InDir(currentDir_, "SYSPATHS.CFG");
    if (!FileExists(sysPaths)) {
        noBbsReason_ = "no SYSPATHS.CFG in " + RealPath(currentDir_) +
                       ": start KXUpdate in the BBS main directory.";
        UnloadAll();
        return false;
    }
    // A failed read leaves mainDir blank, so the check below handles both cases; it keeps the
    // reason set here and supplies its own only when the file was readable but named no directory.
    try {
        state_.mainDir = SysPath(ReadSysPaths(currentDir_), 1);
    } catch (const std::exception& e) {
        state_.mainDir.clear();
        noBbsReason_ = std::string("cannot read SYSPATHS.CFG: ") + e.what();
    }
    // An unreadable file or a blank main directory names no host BBS either
    // (a blank one would put KXDATA.DAT into the root directory).
    if (Trim(state_.mainDir).empty()) {
        if (noBbsReason_.empty()) {
            noBbsReason_ = "SYSPATHS.CFG in " + RealPath(currentDir_) + " names no BBS main directory.";
        }
        UnloadAll();
        return false;
    }
    // The two directories can differ: programDir is where the utility was started, mainDir is what
    // SYSPATHS.CFG names.
    state_.context.programDir = currentDir_;
    state_.context.mainDir = state_.mainDir;
    state_.settings = LoadUpdaterSettings(state_.mainDir);

    std::string record = VersionRecordPath(state_.mainDir);
    try {
        WriteVersionField(record, VersionField::Updater, kVersionText);
    } catch (...) {
        // A record that cannot be written does not stop the scan.
    }

    if (QuietFromCommandLine(commandLine_)) {
        state_.QuietMode = true;
    } else {
        window_->show();
    }
    state_.ScanType = ScanTypeFromCommandLine(commandLine_, state_.mainDir);

    // UpdatesFound is read right after this call, so the scan must have finished when it returns.
    window_->RunScan();
    QCoreApplication::processEvents();

    if (state_.QuietMode && !state_.UpdatesFound) {
        UnloadAll();
        return false;
    }
    // The date is recorded only when updates were found, and a failed write is ignored because the
    // results can still be shown. Without quiet mode, an empty scan also gets this far and keeps
    // its window open.
    if (state_.UpdatesFound) {
        try {
            WriteVersionField(record, VersionField::DateStamp, FormatScanDate(std::time(nullptr)));
        } catch (...) {
        }
    }
    state_.ScanBusy = false;
    window_->EndScan();
    window_->show();
    return true;
}

void KxUpdate::ActivateWindow() {
    // A minimised window still counts as visible in Qt, so it passes this test and is restored
    // before being raised.
    if (!window_->isVisible()) return;
    if (window_->isMinimized()) window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

}  // namespace kx::upd

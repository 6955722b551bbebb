// The update utility's start-up: command line, host BBS files, version
// record, the first scan and quiet mode.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "updater/windows.h"

namespace kx::upd {

// "/QUIET" or "/QUIET=1" (any letter case).
bool QuietFromCommandLine(std::string_view commandLine);
// The numeric value of "/TYPE" rounded to a 16-bit number ("/TYPE" alone is
// 1); when that is 0, the host BBS's preference (BRAMBLE.CFG in mainDir, the
// 16-bit number at offset 132 of record 1); when that is 0 or missing, 3.
// Values other than 1 and 2 are left for the scan to treat as 3.
int16_t ScanTypeFromCommandLine(std::string_view commandLine, std::string_view mainDir);
// The preferred scan type of the host BBS, 0 when none is set or the file is
// missing.
int16_t PreferredScanType(std::string_view mainDir);

// UpdateWebRoot, UpdateDownloadRoot, WebSiteAddress and SupportAddress from
// KORVEX.INI in mainDir; the environment variable KXUPDATE_WEB_ROOT, when set,
// takes the place of UpdateWebRoot.
UpdaterSettings LoadUpdaterSettings(std::string_view mainDir);

// Hands an http, https, ftp or mailto address to the desktop's default
// handler (xdg-open) with the handler's output discarded: its messages (such
// as "no method available for opening '<address>'") would repeat the address,
// with the download server's user name and password, on the terminal or in
// the log of whoever started the utility. False when the address is refused
// or the handler could not be started; the caller does not examine it.
bool OpenAddressQuietly(const std::string& address);

class KxUpdate {
public:
    // currentDir: where SYSPATHS.CFG and the product program files are
    // looked up (the program runs in the host BBS main directory).
    KxUpdate(std::string commandLine, HtmlFetcher& fetcher, OpenAddressFn open,
             std::string currentDir = ".");
    ~KxUpdate();

    // Runs the start-up up to the ready window. False when the program ends
    // at once: no SYSPATHS.CFG, or quiet mode and nothing found; nothing has
    // been shown then.
    bool StartUp();
    // After StartUp() returned false: why no host BBS was found, one
    // sentence; "" when it ended normally (quiet mode, nothing found).
    const std::string& noBbsReason() const { return noBbsReason_; }

    // A later start asked for the window: bring it to the front (a window
    // still hidden by quiet mode stays hidden).
    void ActivateWindow();

    UpdaterState& state() { return state_; }
    FrmMain& window() { return *window_; }

private:
    void UnloadAll();

    std::string commandLine_;
    std::string noBbsReason_;
    HtmlFetcher& fetcher_;
    std::string currentDir_;
    UpdaterState state_;
    std::unique_ptr<FrmMain> window_;
};

}  // namespace kx::upd

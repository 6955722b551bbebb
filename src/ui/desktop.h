// What the windows ask of the desktop: web pages, the text editor, starting
// a program, a beep. The real one uses the desktop's default handler; tests
// record the requests.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QObject;

namespace kx::ui {

class Desktop {
public:
    virtual ~Desktop() = default;
    // The address in the default browser.
    virtual void OpenAddress(const std::string& address);
    // A text file with the desktop's handler for it (xdg-open, its output
    // discarded). When the handler cannot be started or reports a failure,
    // `failed` is called later on the event loop with the reason, unless
    // `context` is gone by then.
    virtual void OpenTextFile(const std::string& path, QObject* context,
                              std::function<void(const std::string& reason)> failed);
    // Starts a program directly (no shell) in workingDir. false when it could
    // not be started.
    virtual bool StartProgram(const std::string& program, const std::vector<std::string>& args,
                              const std::string& workingDir);
    virtual void Beep();
    // The desktop's system-information program, "" when none is installed.
    virtual std::string SystemInfoProgram();
};

// The addresses the Help menu, the banner and the About box use; kept in
// KORVEX.INI in MainDir.
struct WebAddresses {
    std::string website;          // the maker's web site: banner, About box link
    std::string support;          // the About box's contact address
    std::string docs;             // KORVEX Documentation page
    std::string donate;           // Donate page
    std::string updaterDownload;  // where the update utility can be downloaded
    std::string home;             // KORVEX Home Page
    std::string supportPage;      // KORVEX Support page
};

// KORVEX.INI keys WebSiteAddress, SupportAddress, DocsAddress, DonateAddress,
// UpdaterDownloadAddress, HomePageAddress, SupportPageAddress (defaults when
// missing). The three product pages default to the web site followed by
// "products/korvex/index.php", "products/korvex/support/index.php" and
// "products/korvex/support/docs/index.php".
WebAddresses LoadWebAddresses(std::string_view mainDir);

}  // namespace kx::ui

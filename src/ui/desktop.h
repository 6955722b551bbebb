// What the windows ask of the desktop: web pages, the text editor, starting
// a program, a beep. The real one uses the desktop's default handler; tests
// record the requests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kx::ui {

class Desktop {
public:
    virtual ~Desktop() = default;
    // The address in the default browser.
    virtual void OpenAddress(const std::string& address);
    // A text file in the desktop's text editor ($VISUAL, else the default
    // handler for the file).
    virtual void OpenInTextEditor(const std::string& path);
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
    std::string website;
    std::string support;
    std::string docs;
    std::string donate;
    std::string updaterDownload;
};

// KORVEX.INI keys WebSiteAddress, SupportAddress, DocsAddress, DonateAddress,
// UpdaterDownloadAddress (defaults when missing).
WebAddresses LoadWebAddresses(std::string_view mainDir);

}  // namespace kx::ui

// korvex-samplebbs DIR [--nodes N] [--name NAME] [--irc-host HOST] [--irc-port PORT]
//                      [--scan-type N] [--programs DIR | --no-programs]
// Writes a complete sample host BBS installation into DIR and lists the files.
// The programs korvex and kxupdate (by default the ones built next to this
// tool) are linked into the main directory, where a BBS keeps them, so that
// the gateway's Check for Updates finds the update utility.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <string>

#include "config/sample_bbs.h"
#include "core/gateway.h"
#include "tool_support.h"

namespace {

using kx::tools::LinkProgram;
using kx::tools::OwnFolder;
using kx::tools::WholeNumber;

// Usage() prints this to stderr after a refused option, and --help prints it to stdout. It is
// passed as an argument or through fputs, not as a format string, so a percent sign added here
// would come out as typed.
constexpr const char* kUsage =
    "Usage: korvex-samplebbs DIR [--nodes N] [--name NAME] [--irc-host HOST] [--irc-port PORT]\n"
    "                            [--scan-type N] [--programs DIR | --no-programs]\n"
    "       korvex-samplebbs --help | --version\n";

// Opens with an empty line because it is printed straight after kUsage. The defaults named here
// are plain text, while main takes the real ones from the initial values of SampleBbsOptions, so
// change both together.
constexpr const char* kHelp =
    "\n"
    "Writes a sample Bramblewood BBS installation to try KORVEX without a BBS:\n"
    "DIR becomes its main directory (SYSPATHS.CFG, MAIN.CFG, IRC-S.CFG, ...),\n"
    "DIR/DATA its data folder; korvex and kxupdate are linked into DIR.\n"
    "\n"
    "  --nodes N         nodes 0 to N (default 2)\n"
    "  --name NAME       the BBS's name\n"
    "  --irc-host HOST   the IRC server of the server list (default 127.0.0.1)\n"
    "  --irc-port PORT   its port (default 6667)\n"
    "  --scan-type N     KXUpdate's preferred scan type, 0 to 3 (default 3)\n"
    "  --programs DIR    link the programs from DIR (default: this program's folder)\n"
    "  --no-programs     link no programs\n"
    "\n"
    "Exit status: 0 written, 1 cannot write, 2 bad option. See korvex-samplebbs(1).\n";

// Doesn't end the program: it hands back 2 so that main can write "return Usage(...)".
int Usage(const std::string& why) {
    std::fprintf(stderr, "korvex-samplebbs: %s\n%sTry 'korvex-samplebbs --help'.\n", why.c_str(), kUsage);
    return 2;
}

}  // namespace

// The whole command line is checked before WriteSampleInstallation is called, so a bad option late
// in the line still leaves the folder unwritten.
int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    kx::SampleBbsOptions options;
    std::string dir;
    // An empty string means "link nothing". --programs and --no-programs both set this variable,
    // so the later one on the command line wins.
    std::string programs = OwnFolder();
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Moves i on so that the loop skips the value. The next argument is taken even if it
        // starts with a dash: "--name --nodes" sets the name to "--nodes".
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        // Hides the function of the same name inside the loop, which is why other messages call
        // ::Usage. arg still holds the option after value() has moved i, so "--irc-port 70000"
        // reports '--irc-port'.
        auto Usage = [&arg](const char* why = nullptr) {
            return ::Usage(why ? std::string(why) : "bad value for '" + arg + "'");
        };
        if (arg == "--nodes") {
            // WholeNumber comes before atoi, which would turn plain text into 0 without complaint.
            // The number is the highest node, not a count: 2 means nodes 0, 1 and 2.
            if (!value(v) || !WholeNumber(v)) return Usage();
            options.nodes = std::atoi(v.c_str());
        } else if (arg == "--name") {
            if (!value(options.name)) return Usage();
        } else if (arg == "--irc-host") {
            if (!value(options.ircHost)) return Usage();
        } else if (arg == "--irc-port") {
            if (!value(v) || !WholeNumber(v) || std::atoi(v.c_str()) > 65535) return Usage();
            options.ircPort = std::atoi(v.c_str());
        } else if (arg == "--scan-type") {
            // The limit is tested on the int, before the cast narrows it to int16_t.
            if (!value(v) || !WholeNumber(v) || std::atoi(v.c_str()) > 3) return Usage();
            options.scanType = static_cast<int16_t>(std::atoi(v.c_str()));
        } else if (arg == "--programs") {
            if (!value(programs)) return Usage();
        } else if (arg == "--no-programs") {
            programs.clear();
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("korvex-samplebbs %s\n", kx::kProgramVersion);
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            // A folder whose name starts with a dash ends up here too; it can be given as ./-name.
            return ::Usage("unknown option '" + arg + "'");
        } else if (dir.empty()) {
            dir = arg;
        } else {
            return ::Usage("unexpected argument '" + arg + "'");
        }
    }
    // Tested only after the loop, since DIR may stand before, between or after the options.
    if (dir.empty()) return ::Usage("no folder given");
    try {
        const auto r = kx::WriteSampleInstallation(dir, options);
        std::printf("Sample BBS \"%s\" with nodes 0 to %d in %s\n", options.name.c_str(),
                    options.nodes, r.mainDir.c_str());
        std::printf("  MainDir %s\n  DataDir %s\n", r.mainDir.c_str(), r.dataDir.c_str());
        for (const auto& f : r.files) std::printf("  wrote %s\n", f.c_str());
        std::printf("  IRC server %s port %d\n", options.ircHost.c_str(), options.ircPort);
        if (!programs.empty()) {
            for (const char* name : {"korvex", "kxupdate"}) {
                // Needs the main directory, so it follows the writing. A false result only drops
                // the "linked" line; the exit status stays 0.
                if (LinkProgram(programs, r.mainDir, name, "korvex-samplebbs")) {
                    std::printf("  linked %s/%s -> %s/%s\n", r.mainDir.c_str(), name, programs.c_str(), name);
                }
            }
        }
    } catch (const std::exception& e) {
        // Files written before the exception stay in place; nothing here removes them.
        std::fprintf(stderr, "korvex-samplebbs: %s\n", e.what());
        return 1;
    }
    return 0;
}

// korvex-setup DIR [--nodes N] [--name NAME] [--irc-host HOST] [--irc-port PORT]
//                  [--channel #CHAN] [--programs DIR | --no-programs]
// Sets up the gateway's folder for a BBS whose own software does not write
// the gateway's installation files (Synchronet, ENiGMA½, Mystic, Magicka,
// Talisman, Maximus, ...): DIR becomes the main directory (SYSPATHS.CFG,
// MAIN.CFG, IRC-S.CFG, ...), DIR/DATA the data folder with the nodes'
// exchange files; the chat door's korvex-door.conf and the profanity
// filter's word list PROFANITY.TXT are written into DIR. Then it prints the
// door command line for each BBS package.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "config/sample_bbs.h"
#include "core/gateway.h"
#include "tool_support.h"
#include "util/files.h"

namespace {

using kx::tools::LinkProgram;
using kx::tools::OwnFolder;
using kx::tools::WholeNumber;

// Ends with a newline because Usage() puts its "Try ..." line directly behind it.
constexpr const char* kUsage =
    "Usage: korvex-setup DIR [--nodes N] [--name NAME] [--irc-host HOST] [--irc-port PORT]\n"
    "                        [--channel #CHAN] [--programs DIR | --no-programs]\n"
    "       korvex-setup --help | --version\n";

// The 32 nodes and #bbs named here are set at the top of main; the host and port defaults come
// from SampleBbsOptions. A change to one of them has to be made in both places.
constexpr const char* kHelp =
    "\n"
    "Sets up KORVEX's folder for a BBS: DIR gets the gateway's installation\n"
    "files (SYSPATHS.CFG, MAIN.CFG, IRC-S.CFG with the one server given),\n"
    "DIR/DATA the nodes' exchange files, and korvex-door.conf and PROFANITY.TXT\n"
    "for the chat door. Start korvex in DIR; point each BBS node's door at\n"
    "korvex-door (the command lines are printed at the end).\n"
    "\n"
    "  --nodes N         nodes 0 to N (default 32)\n"
    "  --name NAME       the BBS's name\n"
    "  --irc-host HOST   the IRC server callers reach (default 127.0.0.1)\n"
    "  --irc-port PORT   its port (default 6667)\n"
    "  --channel #CHAN   the channel the door joins (default #bbs)\n"
    "  --programs DIR    link korvex and kxupdate from DIR (default: this program's folder)\n"
    "  --no-programs     link no programs\n"
    "\n"
    "Exit status: 0 written, 1 cannot write, 2 bad option.\n";

// The message goes to stderr, apart from the listing on stdout, and the result 2 becomes main's
// exit status.
int Usage(const std::string& why) {
    std::fprintf(stderr, "korvex-setup: %s\n%sTry 'korvex-setup --help'.\n", why.c_str(), kUsage);
    return 2;
}

}  // namespace

// The steps after parsing depend on each other: WriteSampleInstallation returns the main
// directory's path, korvex-door.conf and the word list are written there, the programs are linked
// there, and the door command lines printed last name that conf file.
int main(int argc, char** argv) {
    // Set before any output. Line buffering makes finished lines appear at once even through a
    // pipe, so the listing keeps its place relative to error messages on stderr.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    kx::SampleBbsOptions options;
    // Replaces the sample's own default before parsing, so that --nodes can still override it.
    options.nodes = 32;
    options.name = "My BBS";
    std::string dir, channel = "#bbs";
    std::string programs = OwnFolder();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Returns false and leaves out untouched when the option is the last argument. Otherwise
        // it steps i past the value, so the loop doesn't read the value as an option or as DIR.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        // Built from arg before value() moves i, so the message names the option and not its
        // value.
        const std::string bad = "bad value for '" + arg + "'";
        if (arg == "--nodes") {
            // The tests run left to right: v is filled, then checked for digits, then converted.
            // 999 is accepted and 1000 refused; as the highest node number, 999 gives nodes 0 to
            // 999.
            if (!value(v) || !WholeNumber(v) || std::atoi(v.c_str()) > 999) return Usage(bad);
            options.nodes = std::atoi(v.c_str());
        } else if (arg == "--name") {
            if (!value(options.name)) return Usage(bad);
        } else if (arg == "--irc-host") {
            if (!value(options.ircHost) || options.ircHost.find(' ') != std::string::npos) return Usage(bad);
        } else if (arg == "--irc-port") {
            if (!value(v) || !WholeNumber(v) || std::atoi(v.c_str()) > 65535) return Usage(bad);
            options.ircPort = std::atoi(v.c_str());
        } else if (arg == "--channel") {
            // A space or comma would end the name in an IRC JOIN command, and IRC bars the bell
            // character from channel names. Refusing an empty name also makes the channel[0] test
            // below valid.
            if (!value(channel) || channel.empty() || channel.find_first_of(" ,\a") != std::string::npos) {
                return Usage(bad);
            }
            // "lobby" becomes "#lobby", while "&local" stays as it is. This lets the name be typed
            // without its #, which a shell would take as the start of a comment unless quoted.
            if (channel[0] != '#' && channel[0] != '&') channel = "#" + channel;
        } else if (arg == "--programs") {
            if (!value(programs)) return Usage(bad);
        } else if (arg == "--no-programs") {
            // Empty is the mark tested before linking, so --programs with an empty value has the
            // same effect.
            programs.clear();
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("korvex-setup %s\n", kx::kProgramVersion);
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage("unknown option '" + arg + "'");
        } else if (dir.empty()) {
            // An empty dir means "not given yet": the first plain argument fills it and a second
            // one is refused.
            dir = arg;
        } else {
            return Usage("unexpected argument '" + arg + "'");
        }
    }
    if (dir.empty()) return Usage("no folder given");
    try {
        const auto r = kx::WriteSampleInstallation(dir, options);
        const std::string conf = r.mainDir + "/korvex-door.conf";
        const std::string server = options.ircHost + ":" + std::to_string(options.ircPort);
        // Written as the sample installation's files are (replaced whole,
        // never through a link; a failure throws).
        if (!kx::DeleteFileIfExists(conf)) throw std::runtime_error("cannot replace " + conf);
        // Changes a sysop made to this file are lost on a second run, unlike those to
        // PROFANITY.TXT. Neighbouring literals join before the + operators apply, so each "\n"
        // closes the setting before it and the next literal starts a new line.
        kx::WriteBytesAt(conf, 0,
                         "# korvex-door's settings (korvex-door --config FILE, or this file in the door's\n"
                         "# working folder, or /etc/korvex/door.conf)\n"
                         "MainDir=" + r.mainDir + "\n"
                         "# The server a caller reaches without choosing; it must be listed in IRC-S.CFG.\n"
                         "Server=" + server + "\n"
                         "Channel=" + channel + "\n"
                         "IdleMinutes=10\n");
        const std::string words = r.mainDir + "/PROFANITY.TXT";
        if (!kx::FileExists(words)) {  // the sysop's list is kept
            // A new list holds just these two # lines and no words; the sysop adds them.
            kx::WriteBytesAt(words, 0,
                             "# Words the chat door masks (one a line, letter case ignored) for servers of\n"
                             "# IRC-S.CFG whose line does not set \"Disable Profanity Filter\" (flag 1).\n");
        }
        std::printf("KORVEX folder for \"%s\", nodes 0 to %d\n", options.name.c_str(), options.nodes);
        std::printf("  MainDir %s\n  DataDir %s\n", r.mainDir.c_str(), r.dataDir.c_str());
        for (const auto& f : r.files) std::printf("  wrote %s\n", f.c_str());
        // These two files are written here and not by WriteSampleInstallation, so they are listed
        // separately from r.files. The line is printed even when the word list was kept, hence "if
        // it was missing".
        std::printf("  wrote %s\n  wrote %s (if it was missing)\n", conf.c_str(), words.c_str());
        std::printf("  IRC server %s, channel %s\n", server.c_str(), channel.c_str());
        if (!programs.empty()) {
            for (const char* name : {"korvex", "kxupdate"}) {
                // "linked" is printed only on success. A failed link changes neither the exit
                // status nor the steps that follow.
                if (LinkProgram(programs, r.mainDir, name, "korvex-setup")) std::printf("  linked %s/%s\n", r.mainDir.c_str(), name);
            }
        }
        const std::string door = "korvex-door --config " + conf;
        std::printf("\nStart the gateway:  cd %s && korvex --headless\n", r.mainDir.c_str());
        std::printf("Door command lines (see README, 'The chat door on other BBSes'):\n");
        // Each %% prints one percent sign, so the sysop sees "-D %f -N %#", codes that Synchronet
        // fills in when it starts the door.
        std::printf("  Synchronet   %s -D %%f -N %%# --cols %%w --rows %%r --time-left %%t\n", door.c_str());
        // The two escapes are the UTF-8 bytes of ½. The space after them matters: a hex escape
        // swallows every hex digit that follows it.
        std::printf("  ENiGMA\xc2\xbd      %s -D {dropFilePath} -N {node} --cols {termWidth} --rows {termHeight}\n",
                    door.c_str());
        // Prints as "-D %PDOOR32.SYS -N %3"; a single % here would be read by printf as a
        // conversion.
        std::printf("  Mystic (D3)  %s -D %%PDOOR32.SYS -N %%3\n", door.c_str());
        std::printf("  Magicka/Talisman script:  exec %s -D <drop file> -N \"$1\"\n", door.c_str());
        std::printf("  Maximus      %s -D door32.sys --io fd:drop --telnet on\n", door.c_str());
    } catch (const std::exception& e) {
        // Also reached when korvex-door.conf can't be replaced; by then the installation files are
        // already written and they stay.
        std::fprintf(stderr, "korvex-setup: %s\n", e.what());
        return 1;
    }
    return 0;
}

// korvex-samplebbs DIR [--nodes N] [--name NAME] [--irc-host HOST] [--irc-port PORT]
//                      [--scan-type N]
// Writes a complete sample host BBS installation into DIR and lists the files.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "config/sample_bbs.h"
#include "util/text.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: korvex-samplebbs DIR [--nodes N] [--name NAME] [--irc-host HOST] "
                 "[--irc-port PORT] [--scan-type N]\n");
    return 2;
}

bool WholeNumber(const std::string& s) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    kx::SampleBbsOptions options;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--nodes") {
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
            if (!value(v) || !WholeNumber(v) || std::atoi(v.c_str()) > 3) return Usage();
            options.scanType = static_cast<int16_t>(std::atoi(v.c_str()));
        } else if (arg == "-h" || arg == "--help") {
            Usage();
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage();
        } else if (dir.empty()) {
            dir = arg;
        } else {
            return Usage();
        }
    }
    if (dir.empty()) return Usage();
    try {
        const auto r = kx::WriteSampleInstallation(dir, options);
        std::printf("Sample BBS \"%s\" with nodes 0 to %d in %s\n", options.name.c_str(),
                    options.nodes, r.mainDir.c_str());
        std::printf("  MainDir %s\n  DataDir %s\n", r.mainDir.c_str(), r.dataDir.c_str());
        for (const auto& f : r.files) std::printf("  wrote %s\n", f.c_str());
        std::printf("  IRC server %s port %d\n", options.ircHost.c_str(), options.ircPort);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvex-samplebbs: %s\n", e.what());
        return 1;
    }
    return 0;
}

// Small helpers the set-up programs share (korvex-setup, korvex-samplebbs).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace kx::tools {

// Digits only, at most nine of them.
inline bool WholeNumber(const std::string& s) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The folder this program was started from, "" when unknown.
inline std::string OwnFolder() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Links programsDir/name into mainDir (replacing an older link); false when
// the program is not there, or (said on standard error, naming `tool`) when
// the link cannot be made.
inline bool LinkProgram(const std::string& programsDir, const std::string& mainDir, const char* name,
                        const char* tool) {
    const std::string from = programsDir + "/" + name;
    if (::access(from.c_str(), X_OK) != 0) return false;
    const std::string to = mainDir + "/" + name;
    ::unlink(to.c_str());
    if (::symlink(from.c_str(), to.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot link %s: %s\n", tool, to.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace kx::tools

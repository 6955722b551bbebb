// Reading the host BBS's record files and the start-up configuration load.
#include "config/hostbbs.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "config/extra_settings.h"
#include "config/eventlog.h"
#include "config/settings.h"
#include "util/files.h"
#include "util/text.h"

namespace kx {

std::string ReadRecord(std::string_view path, size_t length, int64_t index) {
    if (index < 1) throw std::runtime_error("bad record number for " + std::string(path));
    // Record numbers start at 1 but offsets at 0: record 3 of 106 bytes starts at 2 * 106 = 212.
    std::string rec = ReadBytesAt(path, (index - 1) * static_cast<int64_t>(length),
                                  static_cast<int64_t>(length));
    rec.resize(length, '\0');
    return rec;
}

std::string RecordText(std::string_view record, size_t offset, size_t width) {
    return Trim(BytesToText(GetText(record, offset, width)));
}

std::string ReadSysPaths(std::string_view dir) {
    return ReadRecord(PathIn(dir, "SYSPATHS.CFG"), kSysPathsRecordLength, 1);
}

std::string SysPath(std::string_view record, int i) {
    // The record holds ten paths, so any other number gives an empty string instead of an offset
    // outside its 400 bytes.
    if (i < 1 || i > 10) return "";
    return RecordText(record, static_cast<size_t>(i - 1) * 40, 40);
}

std::string ReadMainConfig(const Gateway& g) {
    return ReadRecord(PathIn(g.host.mainDir, "MAIN.CFG"), kMainConfigRecordLength, 1);
}

std::string ReadControlRecord(const Gateway& g, int16_t node) {
    // Node 0 uses record 1. Node -1 becomes record 0, which ReadRecord rejects by throwing.
    return ReadRecord(PathIn(g.host.dataDir, "CONTROL.DAT"), kControlRecordLength,
                      static_cast<int64_t>(node) + 1);
}

std::string ControlUserName(std::string_view record) {
    return RecordText(record, kControlUserNameOffset, kControlUserNameWidth);
}

namespace {

std::string CurrentDirectory() {
    char buf[4096];
    if (::getcwd(buf, sizeof buf) == nullptr) return std::string("(unknown: ") + std::strerror(errno) + ")";
    return buf;
}

}  // namespace

std::optional<std::string> LoadConfiguration(Gateway& g) {
    if (!FileExists("SYSPATHS.CFG")) {
        // The folder it looked in on a line of its own (a start from the
        // desktop's menu, say, runs in the home folder).
        return std::string(
                   "Cannot find SYSPATHS.CFG! Make sure KORVEX.EXE is in your BRAM main directory.") +
               "\r\nLooked in: " + CurrentDirectory();
    }
    // Declared outside the try so that the message survives a throw from LoadSettings.
    std::string tooMany;
    try {
        // "." must be read before the chdir below changes what it refers to.
        const std::string sys = ReadSysPaths(".");
        g.host.mainDir = SysPath(sys, 1);
        g.host.dataDir = SysPath(sys, 6);
        if (!DirExists(g.host.mainDir)) {
            return g.host.mainDir +
                   " is an invalid directory! Check your path settings in BramConfig.";
        }
        if (::chdir(g.host.mainDir.c_str()) != 0) {
            throw std::runtime_error(std::string("cannot change directory: ") +
                                     std::strerror(errno));
        }
        if (!FileExists(PathIn(g.host.mainDir, "MAIN.CFG"))) {
            return "Cannot find " + PathIn(g.host.mainDir, "MAIN.CFG") +
                   "! Check your path settings in BramConfig.";
        }
        const std::string main = ReadMainConfig(g);
        g.host.bbsName = RecordText(main, kMainConfigNameOffset, 40);
        g.host.nodeCount = GetInt16(main, kMainConfigNodeCountOffset);
        if (g.host.nodeCount > kMaxNodeCount) {
            tooMany = "MAIN.CFG gives " + std::to_string(g.host.nodeCount) +
                      " as the number of nodes; a BBS has at most " + std::to_string(kMaxNodeCount) +
                      " nodes: nodes 0 to " + std::to_string(kMaxNodeCount) + " are served";
            // The message is built first because it quotes the stored count: 300 is reported as
            // 300, then becomes 255.
            g.host.nodeCount = kMaxNodeCount;
        }
        LoadSettings(g);
    } catch (const std::exception& e) {
        // Start-up continues after a failure here: a throw while reading MAIN.CFG skips
        // LoadSettings, but the extra settings below are still loaded.
        if (g.report) g.report->AddActivityLine("Error: " + WithReason("Error While Loading KORVEX.CFG", e));
    }
    if (!tooMany.empty()) ReportError(g, tooMany);
    ReloadExtraSettings(g);
    return std::nullopt;
}

}  // namespace kx

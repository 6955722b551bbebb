// Writes a sample host BBS installation.
#include "config/sample_bbs.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "config/hostbbs.h"
#include "config/servers.h"
#include "util/files.h"
#include "util/text.h"

namespace kx {

namespace {

// Builds a small host BBS on disk: it makes the main folder and its DATA subfolder, composes each
// fixed-layout record in memory and writes it as a whole file. The main folder has to exist before
// realpath can resolve it, and the resolved path is the one stored in the path record and used for
// the later writes. Each write adds its path to the result, so the list follows the order of
// writing. A failure throws and leaves in place whatever was already made.
void MakeDir(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot create folder " + path + ": " + std::strerror(errno));
    }
    // EEXIST is also what mkdir gives when a plain file has the name, so the kind is checked here.
    if (!DirExists(path)) throw std::runtime_error(path + " is not a folder");
}

void WriteWhole(SampleBbsResult& r, const std::string& path, const std::string& bytes) {
    // Replace the file completely.
    if (!DeleteFileIfExists(path)) throw std::runtime_error("cannot replace " + path);
    WriteBytesAt(path, 0, bytes);
    r.files.push_back(path);
}

}  // namespace

SampleBbsResult WriteSampleInstallation(std::string_view dir, const SampleBbsOptions& options) {
    if (options.nodes < 0 || options.nodes > 999) {
        throw std::runtime_error("the number of nodes must be 0 to 999");
    }
    const std::string wanted = Trim(dir);
    if (wanted.empty()) throw std::runtime_error("no folder given");
    MakeDir(wanted);
    char resolved[PATH_MAX];
    if (!::realpath(wanted.c_str(), resolved)) {
        throw std::runtime_error("cannot resolve " + wanted + ": " + std::strerror(errno));
    }
    SampleBbsResult r;
    r.mainDir = resolved;
    r.dataDir = r.mainDir + "/DATA";
    // A main folder of 35 characters gives 35 + 5 = 40 and passes; 36 gives 41 and throws, before
    // DATA or a file is made.
    if (r.dataDir.size() > 40) {
        throw std::runtime_error("the folder " + r.mainDir +
                                 " is too long: the BBS keeps paths of at most 40 characters "
                                 "(35 before \"/DATA\")");
    }
    MakeDir(r.dataDir);

    std::string sys;
    // Ten slots of 40 bytes are blanked first; the data folder then goes into slot 5, at 5 * 40 =
    // 200.
    for (int i = 0; i < 10; ++i) PutText(sys, static_cast<size_t>(i) * 40, 40, "");
    PutText(sys, 0, 40, r.mainDir);
    PutText(sys, 200, 40, r.dataDir);
    WriteWhole(r, PathIn(r.mainDir, "SYSPATHS.CFG"), sys);

    std::string main(kMainConfigRecordLength, '\0');
    PutText(main, kMainConfigNameOffset, 40, options.name);
    PutText(main, 40, 40, "");
    PutInt16(main, kMainConfigNodeCountOffset, static_cast<int16_t>(options.nodes));
    WriteWhole(r, PathIn(r.mainDir, "MAIN.CFG"), main);

    std::string control;
    // The bound is inclusive: nodes = 2 gives records 0, 1 and 2, and nodes = 0 still gives one.
    for (int node = 0; node <= options.nodes; ++node) {
        std::string rec(kControlRecordLength, '\0');
        PutText(rec, 4, 24, "");
        PutText(rec, kControlUserNameOffset, kControlUserNameWidth,
                "Sample Caller " + std::to_string(node));
        control += rec;
    }
    WriteWhole(r, PathIn(r.dataDir, "CONTROL.DAT"), control);

    std::string bramble(144, '\0');
    PutInt16(bramble, 132, options.scanType);
    WriteWhole(r, PathIn(r.mainDir, "BRAMBLE.CFG"), bramble);

    const std::string line =
        FormatIrcServerLine(options.ircHost, std::to_string(options.ircPort), ServerSwitches{});
    WriteWhole(r, IrcServerFilePath(r.mainDir), line + "\r\n");
    return r;
}

}  // namespace kx

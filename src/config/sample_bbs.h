// A complete sample host BBS installation for trying the gateway out and for
// tests: SYSPATHS.CFG, MAIN.CFG, BRAMBLE.CFG and IRC-S.CFG in the folder,
// CONTROL.DAT in its DATA subfolder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

struct SampleBbsOptions {
    int nodes = 2;                          // NodeCount: nodes 0 .. nodes
    std::string name = "Bramblewood Sample BBS";
    std::string ircHost = "127.0.0.1";
    int32_t ircPort = 6667;
    int16_t scanType = 3;                   // BRAMBLE.CFG's preferred update scan type
};

struct SampleBbsResult {
    std::string mainDir;                    // absolute
    std::string dataDir;                    // mainDir + "/DATA"
    std::vector<std::string> files;         // every file written, in order
};

// Writes the installation into `dir` (created if missing). Throws
// std::runtime_error when the folder's absolute path does not fit the
// 40-character path fields (with "/DATA" added), when nodes is outside
// 0..999, or when a file cannot be written.
SampleBbsResult WriteSampleInstallation(std::string_view dir, const SampleBbsOptions& options);

}  // namespace kx

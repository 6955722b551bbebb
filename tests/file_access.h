// Lets a test see permission bits as an ordinary user sees them. Run as root,
// the calling thread's file-system user and group become "nobody" for the
// guard's life (setfsuid, setfsgid), so a file with mode 0 cannot be opened
// and a folder not writable for others cannot be written; for any other user
// nothing changes.
#pragma once

#include <unistd.h>

#include "util/files.h"

namespace kx::test {

class AsOrdinaryFileUser {
public:
    static constexpr unsigned kNobody = 65534;
    AsOrdinaryFileUser() : root_(::geteuid() == 0) {
        if (!root_) return;
        ChangeFileUser(kNobody, kNobody);
    }
    ~AsOrdinaryFileUser() {
        if (!root_) return;
        ChangeFileUser(0, 0);
    }
    AsOrdinaryFileUser(const AsOrdinaryFileUser&) = delete;
    AsOrdinaryFileUser& operator=(const AsOrdinaryFileUser&) = delete;

private:
    bool root_;
};

}  // namespace kx::test

// A watch on the data folder (inotify): tells which node's exchange files
// changed, so that the polls need not look at every node's files.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QSocketNotifier;

namespace kx {

// Reports IRC<n>.<letter> (n 0..maxNode without leading zeros, letter A..D,
// exactly as ExchangeFile names them) when such a file is created, written
// and closed, deleted, renamed to or from the name, or has its attributes
// changed (mode, owner, links). Plain writes to a file held open (IN_MODIFY)
// are reported only when asked for: the gateway's own ring writes would
// wake it for every pass.
//
// All events read in one go are handed out together, each node and letter
// once, in the order they first came. onUnknown means changes may have gone
// unseen (the kernel's event queue overflowed, or the folder was deleted,
// moved or unmounted, which ends the watch): every node's files must be
// looked at again. The watch never reads or opens the files themselves;
// the names it reports are only a hint to look.
//
// Changes made on another machine (a data folder on a network file system)
// are not seen: a slow poll of every node stays needed.
class ExchangeFolderWatch : public QObject {
public:
    explicit ExchangeFolderWatch(QObject* parent = nullptr);
    ~ExchangeFolderWatch() override;
    ExchangeFolderWatch(const ExchangeFolderWatch&) = delete;
    ExchangeFolderWatch& operator=(const ExchangeFolderWatch&) = delete;

    // Starts watching `folder` (a watch running before ends first). False
    // when it cannot be watched (not a folder, no inotify instance left, no
    // permission); Error() then says why and nothing is reported.
    bool Start(const std::string& folder, int maxNode, bool modifications = false);
    void Stop();
    bool Active() const { return fd_ >= 0; }
    // Whether every change to the folder shows here: the watch runs and the
    // folder is on a file system of this machine (not a network's, nor a
    // user-space one, whose other ends change files unseen).
    bool SeesEveryChange() const { return Active() && local_; }
    const std::string& Error() const { return error_; }

    std::function<void(int node, char letter)> onChange;
    std::function<void()> onUnknown;

    // The node and letter of an exchange file's name; false for any other
    // name. Exposed for the tests.
    static bool ParseName(const char* name, int maxNode, int* node, char* letter);

private:
    void ReadEvents();
    void Lost();

    int fd_ = -1;
    int wd_ = -1;
    int maxNode_ = 0;
    bool local_ = false;
    std::string error_;
    QSocketNotifier* notifier_ = nullptr;  // a child of the watch
    std::vector<uint8_t> seen_;  // per node: letters already in this batch (bit 0 = A)
};

}  // namespace kx

// The chat door a caller uses: korvex-door's program when it is not playing
// a scripted door. One poll() loop, no threads: the caller's terminal (a pty
// or an inherited socket), a signalfd, inotify on the node's output file (a
// slow poll when inotify is not available) and one timer.
#pragma once

namespace kx::door {

// Exit codes: 0 the caller left (or the carrier was lost), 1 a file or
// start-up problem (one line on stderr), 2 a bad option.
int RunDoor(int argc, char** argv);

}  // namespace kx::door

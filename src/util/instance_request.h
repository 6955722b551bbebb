// The requests a running program takes on its single-instance socket, and
// how text from another process is made safe for a terminal.
//
// A request is one line, "ACTIVATE", "WHO" or "STATUS", ended by LF (a CR before
// the LF is allowed), at most kMaxLine bytes before its end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kx {

enum class InstanceRequest { Incomplete, Activate, Who, Status, Unknown };

class InstanceRequestReader {
public:
    static constexpr size_t kMaxLine = 64;
    // Takes the bytes as they arrive. The request once its line is complete;
    // Unknown once more than kMaxLine bytes came without a line end. After a
    // request has been returned, every later byte is ignored (Incomplete).
    InstanceRequest Take(std::string_view bytes);
    bool Done() const { return done_; }

private:
    std::string line_;
    bool done_ = false;
};

// Text another process sent, for a terminal: control characters (C0 other
// than LF and TAB, DEL, and U+0080..U+009F written in UTF-8, with any byte
// C2 that does not start a printable character) removed, so that it cannot
// move the cursor, set a title or send escape sequences.
std::string TerminalSafeText(std::string_view text);

}  // namespace kx

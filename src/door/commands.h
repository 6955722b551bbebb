// The caller's commands (/join, /msg, ...) and plain text, turned into IRC
// lines for the command file and changes of the chat's windows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "door/chat.h"
#include "door/keys.h"

namespace kx::door {

struct Outcome {
    std::vector<std::string> ircLines;  // UTF-8, one IRC line each, in order
    bool quit = false;
    std::string quitMessage;
    bool setCharset = false;
    TermCharset charset = TermCharset::Cp437;
    bool showTime = false;
    bool list = false;  // a channel list was asked for: page it
};

// The most message text one line carries (bytes of UTF-8); longer text is
// sent as several messages.
inline constexpr size_t kMessageBytes = 350;

// One line the caller entered, in the chat's current window.
Outcome RunInput(Chat& chat, std::string_view line);

// The help text: all commands, or one.
std::vector<std::string> HelpLines(std::string_view command);

// Pieces of at most `bytes` bytes, cut at a space where there is one, never
// inside a UTF-8 character.
std::vector<std::string> SplitMessage(std::string_view text, size_t bytes = kMessageBytes);

}  // namespace kx::door

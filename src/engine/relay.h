// The caller's input: the command file's line relayed to the server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/gateway.h"

namespace kx {

// Hands the node's command-file line to the server once. Before the
// server's welcome the line is held (at most kMaxHeldLines; beyond them it
// stays in the command file); a QUIT goes at once.
void RelayCallerInput(Gateway& g, int16_t node);
inline constexpr size_t kMaxHeldLines = 64;

// The server's welcome has come: the held lines go out, in order.
void ReleaseHeldLines(Gateway& g, int16_t node);

// A line as it may be logged: passwords of PASS, OPER and the services'
// IDENTIFY / REGISTER / GHOST forms (also inside PRIVMSG) replaced by "****".
std::string MaskSecrets(std::string_view line);

}  // namespace kx

// The drop files BBSes write for a door: DOOR32.SYS, DOOR.SYS and
// DORINFO<n>.DEF, recognised by their name and, failing that, their content.
// Only who the caller is comes from here (alias, node, time left, whether
// the terminal shows ANSI); how the door talks to the caller is the command
// line's business, since BBSes fill the comm-type and handle lines
// inconsistently.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kx::door {

enum class DropKind { Door32, DoorSys, DorInfo };

struct DropInfo {
    DropKind kind = DropKind::Door32;
    int node = -1;          // -1: the file does not say
    std::string alias;      // the caller's handle
    std::string realName;
    int minutesLeft = -1;   // -1: unknown
    bool ansi = true;       // false: emulation 0 / "NG" / graphics 0
    int rows = -1;          // DOOR.SYS screen length, -1 when not given
    int commType = -1;      // DOOR32.SYS line 1 (informational)
    int commHandle = -1;    // DOOR32.SYS line 2 (informational)
};

const char* DropKindName(DropKind k);

// Parses a drop file's content. `fileName` is the file's name without its
// folder (used to recognise the kind and DORINFO's node digit). On failure
// returns nullopt and sets `error` to one line saying what is wrong.
std::optional<DropInfo> ParseDropFile(std::string_view fileName, std::string_view content, std::string& error);

// Reads (at most 64 KiB, regular files only, no link followed) and parses
// the file at `path`.
std::optional<DropInfo> LoadDropFile(const std::string& path, std::string& error);

// A nickname IRC servers accept, made from a BBS handle: letters, digits and
// []\`_^{|}- only (spaces become '_', others are dropped), not starting with a
// digit or '-', at most 30 characters; "Guest" when nothing is left.
std::string NickFromHandle(std::string_view handle);

}  // namespace kx::door

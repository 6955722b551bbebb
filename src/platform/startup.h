// What the programs check and tell before their event loop runs: whether
// there is a display, a display that cannot be opened, real folder paths.
#pragma once

#include <string>

namespace kx {

// Whether the environment names a display (DISPLAY, WAYLAND_DISPLAY) or a Qt
// platform (QT_QPA_PLATFORM).
bool HasDisplay();

// Brackets the construction of the application object, while it connects to
// the display: Qt's warnings are held back, and its fatal error (no platform
// plugin could be started) ends the program with exit status 1 and one line
// on standard error, "<program>: cannot open the display <name>; <advice>",
// instead of an abort. Both texts must outlive the bracket.
void BeginOpeningDisplay(const char* program, const char* advice);
void EndOpeningDisplay();

// The absolute path without symbolic links, or the path as given when it
// cannot be resolved.
std::string RealPath(const std::string& path);

}  // namespace kx

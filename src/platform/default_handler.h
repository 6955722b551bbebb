// Hands documents and addresses to the desktop's default handler
// (xdg-open), and starts helper programs. Nothing goes through a shell.
#pragma once

#include <string>
#include <vector>

namespace kx {

// Opens an http, https, ftp or mailto address, or an existing local file or
// folder, with the desktop's default handler. Anything else (other schemes,
// options beginning with "-") is refused. True when the handler was started.
bool OpenWithDefaultHandler(const std::string& target);

// Starts a program detached, with its arguments as given (no shell) in the
// working directory. True when it was started.
bool StartProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::string& workingDir);

}  // namespace kx

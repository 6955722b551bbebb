/*
 * The display bracket swaps Qt's process-wide message handler, which gets no user pointer, so the
 * two texts it prints travel through file-level pointers set just before it is installed.
 */
#include "platform/startup.h"

#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

namespace kx {

namespace {

const char* openingProgram = "";
const char* openingAdvice = "";

bool Set(const char* var) {
    const char* v = std::getenv(var);
    // An empty value counts as unset, so DISPLAY="" names no display.
    return v && *v;
}

void OpeningDisplayMessages(QtMsgType type, const QMessageLogContext&, const QString&) {
    if (type != QtFatalMsg) return;
    const char* display = Set("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : std::getenv("DISPLAY");
    std::fprintf(stderr, "%s: cannot open the display %s; %s\n", openingProgram,
                 display && *display ? display : "(none)", openingAdvice);
    std::fflush(stderr);
    // Ends the process before Qt's own abort; no destructors or atexit handlers run.
    std::_Exit(1);
}

}  // namespace

bool HasDisplay() { return Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY"); }

void BeginOpeningDisplay(const char* program, const char* advice) {
    openingProgram = program;
    openingAdvice = advice;
    qInstallMessageHandler(OpeningDisplayMessages);
}

void EndOpeningDisplay() { qInstallMessageHandler(nullptr); }

std::string RealPath(const std::string& path) {
    // Given a null buffer, realpath allocates the result, which must be freed after copying.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string out = real;
    std::free(real);
    return out;
}

}  // namespace kx

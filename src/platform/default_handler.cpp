/*
 * Both functions convert their byte strings through Latin1 and end in a detached QProcess, whose
 * result tells only whether the process started, not how it fared.
 */
#include "platform/default_handler.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace kx {

namespace {
// Each byte becomes one character: 0xE9 turns into U+00E9.
QString Latin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

bool OpenWithDefaultHandler(const std::string& target) {
    const QString t = Latin1(target).trimmed();
    // Tested after trimming and before the file lookup, so " -x" is refused even where a file
    // named -x exists.
    if (t.isEmpty() || t.startsWith('-')) return false;
    QString arg;
    if (QFileInfo::exists(t)) {
        arg = QFileInfo(t).absoluteFilePath();
    } else {
        const QUrl url(t, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // A missing file such as notes.txt parses with an empty scheme and is refused here.
        if (!url.isValid() ||
            (scheme != "http" && scheme != "https" && scheme != "ftp" && scheme != "mailto")) {
            return false;
        }
        // Never a user name or password on another program's command line.
        arg = url.toString(QUrl::FullyEncoded | QUrl::RemoveUserInfo);
    }
    return QProcess::startDetached(QStringLiteral("xdg-open"), {arg});
}

bool StartProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::string& workingDir) {
    QStringList list;
    for (const auto& a : args) list << Latin1(a);
    return QProcess::startDetached(Latin1(program), list, Latin1(workingDir));
}

}  // namespace kx

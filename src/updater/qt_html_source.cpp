/*
 * Fetches one address over HTTP and makes the asynchronous request look like a plain blocking
 * call. The request is sent, a local event loop runs until it finishes, times out or grows too
 * large, and the outcome is then sorted into a body or an error. Handlers connected to the reply
 * share local flags with the function, so their results are read only after the wait.
 */
#include "updater/qt_html_source.h"

#include <QAuthenticator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "util/text.h"

namespace kx::upd {

QtHtmlFetcher::QtHtmlFetcher(qint64 maxResponseBytes) : maxResponseBytes_(maxResponseBytes) {}
QtHtmlFetcher::~QtHtmlFetcher() = default;

namespace {

QString Latin1(const std::string& s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// Signals are cut before the abort, because abort emits finished and could otherwise run handlers
// that refer to the fetch's local variables. Deletion is left to the event loop, as Qt asks for
// replies.
struct ReplyDeleter {
    void operator()(QNetworkReply* r) const {
        if (r == nullptr) return;
        r->disconnect();
        if (r->isRunning()) r->abort();
        r->deleteLater();
    }
};

}  // namespace

bool QtHtmlFetcher::GetHtmlSource(const std::string& address, std::string& result,
                                  const std::string& method, const std::string& body,
                                  const std::string& userName, const std::string& password,
                                  int32_t& errorNumber, std::string& errorText, int16_t timeout) {
    // Clearing the outputs first is what lets a status other than 200 return false with error
    // number 0, no text and an empty result.
    errorNumber = 0;
    errorText.clear();
    result.clear();

    std::string url = Trim(address);
    if (url.empty()) {
        errorNumber = -1;
        errorText = "No valid URL specified";
        return false;
    }
    std::string verb = Upper(Trim(method));
    if (verb.empty()) verb = "GET";
    // A negative timeout is kept as it is: the wait below then ends at once, and an unfinished
    // request is reported as timed out.
    int seconds = timeout == 0 ? 10 : timeout;

    QUrl qurl(Latin1(url), QUrl::StrictMode);
    // An address without a scheme, such as "list.txt", can parse as a valid relative URL, so the
    // scheme is tested separately.
    if (!qurl.isValid() || qurl.scheme().isEmpty()) {
        errorNumber = QNetworkReply::ProtocolUnknownError;
        errorText = "The address is not valid";
        return false;
    }
    QNetworkRequest request(qurl);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    QByteArray payload(body.data(), static_cast<qsizetype>(body.size()));

    // The request is released on every way out of this function.
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
        manager_.sendCustomRequest(request, QByteArray::fromStdString(verb), payload));

    bool credentialsGiven = false;
    if (!userName.empty() || !password.empty()) {
        QObject::connect(&manager_, &QNetworkAccessManager::authenticationRequired, reply.get(),
                         [&, r = reply.get()](QNetworkReply* asking, QAuthenticator* auth) {
                             // The manager can serve several requests, so others are ignored.
                             // Being asked again means the credentials were refused; leaving the
                             // authenticator untouched then lets the request fail instead of
                             // repeating them.
                             if (asking != r || credentialsGiven) return;  // asked once only
                             credentialsGiven = true;
                             auth->setUser(Latin1(userName));
                             auth->setPassword(Latin1(password));
                         });
    }

    bool tooLarge = false;
    // The total is -1 while the length is unknown, so both numbers are tested. With a limit of
    // 1000, an announced 5000 aborts at the first report, an unannounced body aborts once more
    // than 1000 bytes have come, and exactly 1000 passes. The flag is set before abort because
    // abort can emit signals itself.
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [&, r = reply.get()](qint64 received, qint64 total) {
                         if (tooLarge || (received <= maxResponseBytes_ && total <= maxResponseBytes_)) {
                             return;
                         }
                         tooLarge = true;
                         r->abort();
                     });

    // Wait until the reply is complete or `seconds` whole seconds have
    // passed, letting the window system run meanwhile.
    QElapsedTimer started;
    started.start();
    if (reply->isRunning()) {
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        while (reply->isRunning()) {
            // The remaining time is worked out anew on each pass, so leaving the loop early does
            // not extend the limit: with 10 seconds allowed and 4000 ms gone, the timer gets 6000
            // ms.
            qint64 left = static_cast<qint64>(seconds) * 1000 - started.elapsed();
            if (left <= 0) break;
            deadline.start(static_cast<int>(left));
            loop.exec();
            // Neither finished nor timed out: every event loop was told to
            // leave because the program is ending; stop waiting too.
            if (deadline.isActive() && reply->isRunning()) break;
        }
    }

    // This comes before the reply's own error is looked at, since the abort would otherwise be
    // reported as a cancelled request.
    if (tooLarge) {
        errorNumber = kTooLarge;
        errorText = "The response is longer than " + std::to_string(maxResponseBytes_) + " bytes";
        return false;
    }
    if (reply->isRunning()) {
        errorNumber = kTimedOut;
        errorText = "The request did not complete within " + std::to_string(seconds) + " seconds";
        return false;
    }
    QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means no HTTP answer arrived. The error number must not stay 0 here, because 0
    // tells the caller that the server answered with another status.
    if (!status.isValid()) {
        errorNumber = static_cast<int32_t>(reply->error());
        errorText = reply->errorString().toStdString();
        if (errorNumber == 0) {
            errorNumber = QNetworkReply::UnknownNetworkError;
            errorText = "No response";
        }
        return false;
    }
    if (status.toInt() != 200) return false;
    if (reply->error() != QNetworkReply::NoError) {
        // Status 200, but the connection broke before the announced body
        // had arrived: a cut answer is no answer.
        errorNumber = static_cast<int32_t>(reply->error());
        errorText = reply->errorString().toStdString();
        return false;
    }
    QByteArray data = reply->readAll();
    // The length is passed explicitly so that zero bytes in the body do not cut it short.
    result.assign(data.constData(), static_cast<size_t>(data.size()));
    return true;
}

}  // namespace kx::upd

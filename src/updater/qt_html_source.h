// GetHtmlSource on QNetworkAccessManager.
#pragma once

#include <QNetworkAccessManager>

#include "updater/html_source.h"

namespace kx::upd {

class QtHtmlFetcher : public HtmlFetcher {
public:
    // A response body longer than maxResponseBytes ends the fetch as a
    // failure (kTooLarge) as soon as that much has arrived, so an endless or
    // huge answer cannot fill the memory within the wait.
    explicit QtHtmlFetcher(qint64 maxResponseBytes = kMaxResponseBytes);
    ~QtHtmlFetcher() override;

    bool GetHtmlSource(const std::string& address, std::string& result, const std::string& method,
                       const std::string& body, const std::string& userName,
                       const std::string& password, int32_t& errorNumber, std::string& errorText,
                       int16_t timeout) override;

    // Error number of a request that had not completed when the wait ran out.
    static constexpr int32_t kTimedOut = -2;
    // Error number of a response longer than the limit.
    static constexpr int32_t kTooLarge = -3;
    // Update answers, notes and history texts are small text files.
    static constexpr qint64 kMaxResponseBytes = 4 << 20;

private:
    QNetworkAccessManager manager_;
    qint64 maxResponseBytes_;
};

}  // namespace kx::upd

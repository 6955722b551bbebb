// GetHtmlSource on QNetworkAccessManager.
#pragma once

#include <QNetworkAccessManager>

#include "updater/html_source.h"

namespace kx::upd {

class QtHtmlFetcher : public HtmlFetcher {
public:
    QtHtmlFetcher();
    ~QtHtmlFetcher() override;

    bool GetHtmlSource(const std::string& address, std::string& result, const std::string& method,
                       const std::string& body, const std::string& userName,
                       const std::string& password, int32_t& errorNumber, std::string& errorText,
                       int16_t timeout) override;

    // Error number of a request that had not completed when the wait ran out.
    static constexpr int32_t kTimedOut = -2;

private:
    QNetworkAccessManager manager_;
};

}  // namespace kx::upd

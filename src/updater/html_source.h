// The update utility's HTTP fetch (modHtmlSource), behind a small interface
// so that the scan can run against a fake, a local test server or the maker's
// update service alike.
#pragma once

#include <cstdint>
#include <string>

namespace kx::upd {

class HtmlFetcher {
public:
    virtual ~HtmlFetcher() = default;

    // Fetches one address and waits up to `timeout` seconds (0 means 10)
    // while the window stays responsive. True only when the response arrived
    // with status 200; `result` then holds its body (bytes, one per
    // character). Any other status gives false with error number 0; an empty
    // address gives -1 and "No valid URL specified"; a failure of the request
    // (refused, unreachable, timed out) gives the request's error number and
    // description. `method` is trimmed and upper-cased, empty means "GET".
    virtual bool GetHtmlSource(const std::string& address, std::string& result,
                               const std::string& method, const std::string& body,
                               const std::string& userName, const std::string& password,
                               int32_t& errorNumber, std::string& errorText,
                               int16_t timeout) = 0;

    // The common case: GET, no body, no credentials.
    bool Get(const std::string& address, std::string& result, int16_t timeout = 10) {
        int32_t errorNumber = 0;
        std::string errorText;
        return GetHtmlSource(address, result, "GET", "", "", "", errorNumber, errorText, timeout);
    }
};

}  // namespace kx::upd

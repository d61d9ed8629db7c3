#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Errors.h"
#include "platform/net/WebRequest.h"

namespace Tovrel::Senvale::Utils {

// The outcome of one request, handed to callbacks. An exception type by family, but never thrown.
class WebRequestStatus : public Platform::Error {
public:
    // Judging form: logs what went wrong and, for a network error, shows the no-internet pop-up.
    explicit WebRequestStatus(std::shared_ptr<Platform::WebRequest> www)
        : WebRequestStatus(www, true, Judging{}) {}
    // Judging form for requests the user is not waiting on (a list retried while the cache serves): a network
    // error is logged but shows nothing.
    WebRequestStatus(std::shared_ptr<Platform::WebRequest> www, bool announceNetworkFailure)
        : WebRequestStatus(www, announceNetworkFailure, Judging{}) {}
    // Report form: the outcome with the operation's message; logs only the response code.
    WebRequestStatus(std::shared_ptr<Platform::WebRequest> www, std::optional<std::string> text);

    const std::optional<std::string>& RawErrorMessage() const { return rawErrorMessage_; }
    bool HasResponse() const { return hasResponse_; }
    const std::optional<std::string>& Text() const { return text_; }
    int StatusCode() const { return statusCode_; }
    const std::optional<std::map<std::string, std::string>>& ResponseHeaders() const {
        return responseHeaders_;
    }
    const std::shared_ptr<Platform::WebRequest>& WWW() const { return www_; }
    bool isError() const { return isError_; }

    std::string ToString() const;

    // Network error, HTTP error, or any error text.
    static bool Failed(const Platform::WebRequest& www);

private:
    struct Judging {};
    WebRequestStatus(std::shared_ptr<Platform::WebRequest> www, bool announceNetworkFailure, Judging);
    void TakeOver(const std::shared_ptr<Platform::WebRequest>& www);

    std::optional<std::string> rawErrorMessage_;
    bool hasResponse_ = false;
    std::optional<std::string> text_;
    int statusCode_ = 0;
    std::optional<std::map<std::string, std::string>> responseHeaders_;
    std::shared_ptr<Platform::WebRequest> www_;
    bool isError_ = false;
};

} // namespace Tovrel::Senvale::Utils

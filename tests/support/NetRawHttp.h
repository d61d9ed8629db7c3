#pragma once
#include <map>
#include <string>

namespace Tovrel::Senvale::Testing {

struct RawResponse {
    int status = 0;                             // 0: no answer
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::string header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Sends one request exactly as written (no normalisation of the target) to 127.0.0.1:port and reads the
// answer until the server closes. extraHeaders are whole lines ending in "\r\n".
RawResponse RawHttp(int port, const std::string& method, const std::string& target,
                    const std::string& extraHeaders = "");

} // namespace Tovrel::Senvale::Testing

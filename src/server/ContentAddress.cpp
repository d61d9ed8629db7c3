/*
 * Decides whether an address from a list can be requested, and completes it when it is relative.
 * The scheme picks the path: a web address goes back untouched, another scheme is refused, and
 * text without a scheme is joined to the base by libcurl. Each refusal fills reason; on success
 * reason stays as the caller passed it.
 */
#include "server/ContentAddress.h"

#include <cctype>
#include <memory>

#include <curl/curl.h>

namespace Tovrel::Senvale::Utils {

namespace {

// The scheme of an absolute address ("http" of "http://..."), "" for a relative one.
std::string SchemeOf(const std::string& address) {
    // The scan stops at the first character a scheme cannot hold, and only a colon there makes a
    // scheme: "videos/a.mp4" stops at the slash and counts as relative, while "localhost:8080/a"
    // yields "localhost", which Resolve refuses.
    size_t i = 0;
    if (address.empty() || !std::isalpha(static_cast<unsigned char>(address[0])))
        return {};
    while (i < address.size() && (std::isalnum(static_cast<unsigned char>(address[i])) || address[i] == '+' ||
                                  address[i] == '-' || address[i] == '.'))
        ++i;
    if (i < address.size() && address[i] == ':') {
        std::string scheme = address.substr(0, i);
        for (auto& c : scheme)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return scheme;
    }
    return {};
}

bool IsWeb(const std::string& scheme) {
    return scheme == "http" || scheme == "https";
}

} // namespace

std::optional<std::string> ContentAddress::Resolve(const std::string& base, const std::string& address,
                                                   std::string& reason) {
    if (address.empty()) {
        reason = "the address is empty";
        return std::nullopt;
    }
    std::string scheme = SchemeOf(address);
    if (IsWeb(scheme))
        return address;
    if (!scheme.empty()) {
        reason = "\"" + address + "\" is not an http or https address";
        return std::nullopt;
    }
    // The base matters only from here on, so an absolute address resolves even with an empty base.
    if (!IsWeb(SchemeOf(base))) {
        reason = "\"" + address + "\" is relative and the list's address \"" + base +
                 "\" is no http or https address";
        return std::nullopt;
    }
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    char* resolved = nullptr;
    // Setting a relative address on a handle that holds the base resolves it as a browser would.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_URLENCODE) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK) {
        reason = "\"" + address + "\" cannot be resolved against \"" + base + "\"";
        return std::nullopt;
    }
    // Copied first, since the buffer belongs to libcurl and is gone after curl_free.
    std::string out = resolved;
    curl_free(resolved);
    return out;
}

} // namespace Tovrel::Senvale::Utils

#pragma once
#include <optional>
#include <string>

namespace Tovrel::Senvale::Utils {

// Addresses in a list (a video's video_url, a package's address) may be relative to the list's own
// address, as in a web page: "videos/a.mp4", "/media/a.mp4", "../a.mp4", "//host/a.mp4".
class ContentAddress {
public:
    // An http or https address stays exactly as written. A relative one is resolved against base (the
    // list's address). Anything else (another scheme, a relative address without a usable base, text
    // that is no address) gives nothing; reason then says why.
    static std::optional<std::string> Resolve(const std::string& base, const std::string& address,
                                              std::string& reason);
};

} // namespace Tovrel::Senvale::Utils

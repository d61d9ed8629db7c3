#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Tovrel::Senvale::Platform::BoundedJson {

// Nesting deeper than this is refused while reading, before anything recursive (writing the value back
// as text, copying or comparing it, reading CBOR) can run out of stack. Our own documents nest a handful
// of levels.
inline constexpr std::size_t MaxDepth = 100;

namespace detail {

// Builds the value like nlohmann's own reader and stops at the first container past MaxDepth.
class DepthLimitedSax {
public:
    using json = nlohmann::json;
    explicit DepthLimitedSax(json& result) : dom_(result, true) {}

    bool TooDeep() const { return tooDeep_; }

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(json::number_float_t v, const json::string_t& s) { return dom_.number_float(v, s); }
    bool string(json::string_t& v) { return dom_.string(v); }
    bool binary(json::binary_t& v) { return dom_.binary(v); }
    bool start_object(std::size_t n) { return Enter() && dom_.start_object(n); }
    bool key(json::string_t& v) { return dom_.key(v); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return Enter() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
        return dom_.parse_error(position, token, ex);
    }

private:
    bool Enter() {
        if (++depth_ > MaxDepth) {
            tooDeep_ = true;
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<json> dom_;
    std::size_t depth_ = 0;
    bool tooDeep_ = false;
};

} // namespace detail

// Reads JSON text or CBOR bytes. Malformed input throws nlohmann's own exceptions; nesting past MaxDepth
// sets tooDeep and gives null.
inline nlohmann::json Read(std::string_view bytes, nlohmann::json::input_format_t format, bool& tooDeep) {
    nlohmann::json result;
    detail::DepthLimitedSax sax(result);
    bool ok = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &sax, format);
    tooDeep = sax.TooDeep();
    if (!ok)
        result = nlohmann::json();
    return result;
}

} // namespace Tovrel::Senvale::Platform::BoundedJson

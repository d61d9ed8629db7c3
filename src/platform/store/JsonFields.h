#pragma once
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/Errors.h"
#include "platform/store/BoundedJson.h"

namespace Tovrel::Senvale::Platform {

// Each stored record type binds its fields once by name:
//
//   template <> struct JsonFields<VideoData> {
//       static constexpr const char* TypeName = "VideoData";
//       template <class B> static void Bind(B& b, VideoData& v) {
//           b.Field("id", v.id);           // a JSON key and a stored field
//           b.Private("_cacheInfo", v._cacheInfo); // stored only, never read from or written to JSON
//       }
//   };
//
// The same binding overwrites an object from JSON text (keys exact, missing keys keep the object's
// values, other keys ignored, nested records and lists of records filled the same way), writes it as JSON,
// and gives the stored form that the object serializer keeps.
template <class T> struct JsonFields;

template <class T>
concept BoundRecord = requires {
    JsonFields<T>::TypeName;
};

namespace detail {

template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type { using Element = T; };
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type { using Element = T; };

inline const char* KindName(const nlohmann::json& j) {
    return j.type_name();
}

template <class T> void ReadValue(const nlohmann::json& j, T& out, bool all, const std::string& key);
template <class T> nlohmann::json WriteValue(const T& v, bool all);

template <bool All> struct Reader {
    const nlohmann::json& j;
    template <class V> void Field(const char* key, V& v) {
        auto it = j.find(key);
        if (it != j.end())
            ReadValue(*it, v, All, key);
    }
    template <class V> void Private(const char* key, V& v) {
        if constexpr (All)
            Field(key, v);
    }
};

template <bool All> struct Writer {
    nlohmann::json& j;
    template <class V> void Field(const char* key, const V& v) { j[key] = WriteValue(v, All); }
    template <class V> void Private(const char* key, const V& v) {
        if constexpr (All)
            Field(key, v);
    }
};

[[noreturn]] inline void WrongType(const std::string& key, const char* want, const nlohmann::json& j) {
    throw TypeMismatchError("JSON value of \"" + key + "\" is " + KindName(j) + ", not " + want);
}

template <class T> void ReadValue(const nlohmann::json& j, T& out, bool all, const std::string& key) {
    if constexpr (IsOptional<T>::value) {
        using E = typename IsOptional<T>::Element;
        if (j.is_null()) {
            out.reset();
        } else {
            E value{};
            if (out)
                value = *out;
            ReadValue(j, value, all, key);
            out = std::move(value);
        }
    } else if constexpr (std::is_same_v<T, bool>) {
        if (j.is_null())
            return;
        if (!j.is_boolean())
            WrongType(key, "a boolean", j);
        out = j.get<bool>();
    } else if constexpr (std::is_enum_v<T>) {
        if (j.is_null())
            return;
        if (!j.is_number_integer())
            WrongType(key, "a whole number", j);
        out = static_cast<T>(j.get<std::int64_t>());
    } else if constexpr (std::is_integral_v<T>) {
        if (j.is_null())
            return;
        if (!j.is_number_integer())
            WrongType(key, "a whole number", j);
        out = j.get<T>();
    } else if constexpr (std::is_floating_point_v<T>) {
        if (j.is_null())
            return;
        if (!j.is_number())
            WrongType(key, "a number", j);
        out = j.get<T>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (j.is_null())
            return;
        if (!j.is_string())
            WrongType(key, "a string", j);
        out = j.get<std::string>();
    } else if constexpr (IsVector<T>::value) {
        using E = typename IsVector<T>::Element;
        if (j.is_null())
            return;
        if (!j.is_array())
            WrongType(key, "an array", j);
        T list;
        for (auto& el : j) {
            E item{};
            ReadValue(el, item, all, key);
            list.push_back(std::move(item));
        }
        out = std::move(list);
    } else {
        static_assert(BoundRecord<T>, "field type has no JSON binding");
        if (j.is_null())
            return;
        if (!j.is_object())
            WrongType(key, "an object", j);
        if (all) {
            Reader<true> r{j};
            JsonFields<T>::Bind(r, out);
        } else {
            Reader<false> r{j};
            JsonFields<T>::Bind(r, out);
        }
    }
}

template <class T> nlohmann::json WriteValue(const T& v, bool all) {
    if constexpr (IsOptional<T>::value) {
        return v ? WriteValue(*v, all) : nlohmann::json(nullptr);
    } else if constexpr (std::is_enum_v<T>) {
        return static_cast<std::int64_t>(v);
    } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
        return nlohmann::json(v);
    } else if constexpr (IsVector<T>::value) {
        nlohmann::json arr = nlohmann::json::array();
        for (auto& el : v)
            arr.push_back(WriteValue(el, all));
        return arr;
    } else {
        static_assert(BoundRecord<T>, "field type has no JSON binding");
        nlohmann::json obj = nlohmann::json::object();
        auto& mutableV = const_cast<T&>(v); // Bind takes a mutable record; the writer only reads
        if (all) {
            Writer<true> w{obj};
            JsonFields<T>::Bind(w, mutableV);
        } else {
            Writer<false> w{obj};
            JsonFields<T>::Bind(w, mutableV);
        }
        return obj;
    }
}

} // namespace detail

namespace Json {

// Parses JSON text; a syntax error, or nesting deeper than BoundedJson::MaxDepth, is an InvalidValueError
// naming the fault.
inline nlohmann::json Parse(const std::string& text) {
    bool tooDeep = false;
    nlohmann::json value;
    try {
        value = BoundedJson::Read(text, nlohmann::json::input_format_t::json, tooDeep);
    } catch (const nlohmann::json::exception& e) {
        throw InvalidValueError(std::string("JSON parse error: ") + e.what());
    }
    if (tooDeep)
        throw InvalidValueError("JSON parse error: nested deeper than " +
                                std::to_string(BoundedJson::MaxDepth) + " levels");
    return value;
}

// Overwrites the record's JSON fields from a JSON object. Empty text changes nothing.
template <BoundRecord T> void Overwrite(const nlohmann::json& j, T& obj) {
    if (!j.is_object())
        throw InvalidValueError(std::string("JSON parse error: expected an object, got ") + j.type_name());
    detail::Reader<false> r{j};
    JsonFields<T>::Bind(r, obj);
}

template <BoundRecord T> void Overwrite(const std::string& text, T& obj) {
    if (text.empty())
        return;
    Overwrite(Parse(text), obj);
}
template <BoundRecord T> void Overwrite(const char* text, T& obj) {
    Overwrite(std::string(text), obj);
}

template <class T> nlohmann::json ToJsonValue(const T& obj) {
    return detail::WriteValue(obj, false);
}

template <class T> std::string ToJson(const T& obj) {
    return ToJsonValue(obj).dump();
}

} // namespace Json

namespace Stored {

// Every field, private ones included.
template <class T> nlohmann::json Encode(const T& obj) {
    return detail::WriteValue(obj, true);
}

template <class T> T Decode(const nlohmann::json& j) {
    T out{};
    detail::ReadValue(j, out, true, "data");
    return out;
}

// Name of a stored type, as the serializer's type tag.
template <class T> std::string TypeTag() {
    if constexpr (detail::IsVector<T>::value)
        return "List<" + TypeTag<typename detail::IsVector<T>::Element>() + ">";
    else if constexpr (std::is_same_v<T, std::string>)
        return "String";
    else if constexpr (std::is_same_v<T, bool>)
        return "Boolean";
    else if constexpr (std::is_same_v<T, int>)
        return "Int32";
    else if constexpr (std::is_same_v<T, float>)
        return "Single";
    else if constexpr (std::is_same_v<T, double>)
        return "Double";
    else
        return JsonFields<T>::TypeName;
}

} // namespace Stored

} // namespace Tovrel::Senvale::Platform

#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "platform/store/AtomicFile.h"
#include "platform/store/BoundedJson.h"
#include "platform/store/JsonFields.h"

namespace Tovrel::Senvale::Platform {

// The binary object serializer: a CBOR envelope {type, version, data} around an object's stored form.
// Reading back checks the type tag: another type is an TypeMismatchError; bytes that are not such an
// envelope are a UnreadableDataError, never a crash.
class Serializer {
public:
    static constexpr int Version = 1;

    template <class T> static std::string ToBytes(const T& obj) {
        nlohmann::json env = {
            {"type", Stored::TypeTag<T>()}, {"version", Version}, {"data", Stored::Encode(obj)}};
        auto bytes = nlohmann::json::to_cbor(env);
        return std::string(bytes.begin(), bytes.end());
    }

    template <class T> static T FromBytes(const std::string& bytes, const std::string& source = "stream") {
        nlohmann::json env = Envelope(bytes, source);
        const std::string type = env["type"].get<std::string>();
        if (type != Stored::TypeTag<T>())
            throw TypeMismatchError(source + " holds a stored " + type + ", not a " + Stored::TypeTag<T>());
        try {
            return Stored::Decode<T>(env["data"]);
        } catch (const TypeMismatchError& e) {
            throw UnreadableDataError("Stored object in " + source + " is damaged: " + e.what());
        }
    }

    // Whole or not at all, so a failed write leaves the previous file readable.
    template <class T> static void WriteFile(const std::string& path, const T& obj) {
        WriteFileAtomic(path, ToBytes(obj));
    }

    template <class T> static T ReadFile(const std::string& path) {
        return FromBytes<T>(ReadFileBytes(path), path);
    }

    // Type tag of a stored file or buffer.
    static std::string TypeOf(const std::string& bytes, const std::string& source = "stream") {
        return Envelope(bytes, source)["type"].get<std::string>();
    }

private:
    static nlohmann::json Envelope(const std::string& bytes, const std::string& source) {
        nlohmann::json env;
        bool tooDeep = false;
        try {
            env = BoundedJson::Read(bytes, nlohmann::json::input_format_t::cbor, tooDeep);
        } catch (const nlohmann::json::exception& e) {
            throw UnreadableDataError("Stored object in " + source + " is damaged: " + e.what());
        }
        if (tooDeep)
            throw UnreadableDataError("Stored object in " + source + " is damaged: nested deeper than " +
                                      std::to_string(BoundedJson::MaxDepth) + " levels");
        if (!env.is_object() || !env.contains("type") || !env["type"].is_string() || !env.contains("data") ||
            !env.contains("version") || !env["version"].is_number_integer())
            throw UnreadableDataError("Stored object in " + source + " is damaged: no envelope");
        if (env["version"].get<int>() > Version)
            throw UnreadableDataError("Stored object in " + source + " is of a newer version (" +
                                      std::to_string(env["version"].get<int>()) + ")");
        return env;
    }
};

} // namespace Tovrel::Senvale::Platform

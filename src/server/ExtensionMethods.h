#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Texture.h"
#include "platform/net/WebRequest.h"
#include "platform/store/Serializer.h"
#include "server/MainUtils.h"

namespace Tovrel::Senvale::Utils {

class ExtensionMethods {
public:
    // Judges a finished request (logging, and the no-internet pop-up on a network error).
    static bool IsSuccessfull(const std::shared_ptr<Platform::WebRequest>& request);
    // The same; a network error shows the pop-up only when announceNetworkFailure is set.
    static bool IsSuccessfull(const std::shared_ptr<Platform::WebRequest>& request,
                              bool announceNetworkFailure);

    // Appends the records under "data".
    template <class T> static void JsonParse(const std::string& json, std::vector<T>& obj) {
        MainUtils::ParseListUnder(json, obj, "data", "Music Track not contains a data!");
    }

    // Overwrites deserObj from the object under "data".
    template <Platform::BoundRecord T> static void JsonParse(const std::string& json, T& deserObj) {
        using namespace Platform;
        if (json.empty())
            return;
        nlohmann::json top = Json::Parse(json);
        if (!top.is_object())
            throw TypeMismatchError(std::string("The response is ") + top.type_name() + ", not an object");
        auto it = top.find("data");
        if (it == top.end() || it->is_null()) {
            Log::Error("Tullies not contains a data!");
            return;
        }
        std::string text = it->dump();
        Log::Info(text);
        Json::Overwrite(text, deserObj);
        Log::Info(std::string("<color=#00ff00ff> Tullies was loaded sucsessfull!! ") +
                  JsonFields<T>::TypeName + "</color>");
    }

    // An untyped table (a JSON object) as a typed map; a value of another type is a type error.
    template <class K, class V> static std::map<K, V> ToDictionary(const nlohmann::json& table) {
        using namespace Platform;
        std::map<K, V> out;
        if (!table.is_object())
            throw TypeMismatchError("The table is not a JSON object");
        for (auto it = table.begin(); it != table.end(); ++it) {
            K key;
            V value{};
            try {
                key = nlohmann::json(it.key()).get<K>();
                if (!it.value().is_null())
                    value = it.value().get<V>();
            } catch (const nlohmann::json::exception& e) {
                throw TypeMismatchError(std::string("A table entry has the wrong kind: ") + e.what());
            }
            out.emplace(std::move(key), std::move(value));
        }
        return out;
    }

    // A copy made through the object serializer.
    template <class T> static T DeepClone(const T& a) {
        return Platform::Serializer::FromBytes<T>(Platform::Serializer::ToBytes(a), "memory");
    }

    // A new texture of the target size, each pixel sampled bilinearly at the lower left corner of its place.
    static std::shared_ptr<Platform::Texture> ScaleTexture(const Platform::Texture& source, int targetWidth,
                                                           int targetHeight);
};

} // namespace Tovrel::Senvale::Utils

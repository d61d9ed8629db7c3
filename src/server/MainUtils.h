#pragma once
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/Log.h"
#include "platform/store/JsonFields.h"

namespace Tovrel::Senvale::Utils {

class MainUtils {
public:
    // Appends the records under "items" of a list response to obj.
    template <class T> static void JsonParse(const std::string& json, std::vector<T>& obj) {
        ParseListUnder(json, obj, "items", "Music Track not contains a data!");
    }

    // Classifies an error or message text into the log.
    static void CheckError(const std::string& error);

    // A record of a list that cannot be read: its place in the list, the element, and why.
    using RefuseRecord =
        std::function<void(size_t index, const nlohmann::json& element, const std::exception& why)>;

    // Without refuse, a malformed element fails the whole call; with it, that element alone is left out.
    template <class T>
    static void ParseListUnder(const std::string& json, std::vector<T>& obj, const char* key,
                               const char* missing, const RefuseRecord& refuse = nullptr) {
        using namespace Platform;
        if (json.empty())
            return;
        // Read once, depth-bounded; the value is used as it is rather than written out and read again.
        nlohmann::json top = Json::Parse(json);
        if (!top.is_object())
            throw TypeMismatchError(std::string("The list response is ") + top.type_name() +
                                    ", not an object");
        auto it = top.find(key);
        if (it == top.end() || it->is_null()) {
            Log::Error(missing);
            return;
        }
        Log::Info(it->dump());
        const nlohmann::json& list = *it;
        if (!list.is_array())
            throw TypeMismatchError(std::string("The list response's \"") + key + "\" is " +
                                    list.type_name() + ", not a list");
        for (size_t i = 0; i < list.size(); ++i) {
            T item{};
            try {
                Json::Overwrite(list[i], item);
            } catch (const std::exception& e) {
                if (!refuse)
                    throw;
                refuse(i, list[i], e);
                continue;
            }
            obj.push_back(std::move(item));
        }
        Log::Info("<color=#00ff00ff> Tullies was loaded sucsessfull!! </color>");
    }
};

} // namespace Tovrel::Senvale::Utils

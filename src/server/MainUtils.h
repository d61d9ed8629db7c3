#pragma once
#include <string>
#include <vector>

#include "platform/os/Log.h"
#include "platform/store/JsonFields.h"

namespace Tovrel::Senvale::Utils {

class MainUtils {
public:
    // Appends the records under "items" of a list response to obj.
    template <class T>
    static void JsonParse(const std::string& json, std::vector<T>& obj) {
        ParseListUnder(json, obj, "items", "Music Track not contains a data!");
    }

    // Classifies an error or message text into the log.
    static void CheckError(const std::string& error);

    template <class T>
    static void ParseListUnder(const std::string& json, std::vector<T>& obj, const char* key, const char* missing) {
        using namespace Platform;
        if (json.empty()) return;
        nlohmann::json top = Json::Parse(json);
        if (!top.is_object())
            throw InvalidCastException(std::string("Specified cast is not valid: the list response is ") +
                                       top.type_name() + ", not an object");
        auto it = top.find(key);
        if (it == top.end() || it->is_null()) {
            Log::Error(missing);
            return;
        }
        std::string text = it->dump();
        Log::Info(text);
        nlohmann::json list = Json::Parse(text);
        if (!list.is_array())
            throw InvalidCastException(std::string("Specified cast is not valid: \"") + key + "\" is " +
                                       list.type_name() + ", not a list");
        for (auto& element : list) {
            T item{};
            Json::Overwrite(element.dump(), item);
            obj.push_back(std::move(item));
        }
        Log::Info("<color=#00ff00ff> Tullies was loaded sucsessfull!! </color>");
    }
};

} // namespace Tovrel::Senvale::Utils

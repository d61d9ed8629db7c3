/*
 * Writes a small settings file for each case and loads it over the defaults. A good file must load
 * without an exception. A bad one must raise an error that holds both the expected text, in most
 * cases the offending key, and the path of the file.
 */
#include <gtest/gtest.h>

#include "app/scene/AppSettings.h"
#include "support/TempDir.h"

using namespace Tovrel::Senvale::App;

namespace {

// The name becomes the end of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct SettingsCase {
    const char* name;
    const char* json;
    const char* says; // "" when the file is taken
};

class AppSettingsFileTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(AppSettingsFileTest, RefusesWhatNoSettingTakesNamingTheKeyAndTheFile) {
    TempDir dir;
    std::string file = dir / "settings.json";
    TempDir::Write(file, GetParam().json);
    AppSettings s = AppSettings::Defaults();
    if (!*GetParam().says) {
        EXPECT_NO_THROW(s.Load(file));
        return;
    }
    try {
        s.Load(file);
        // Reached when Load did not throw. Without this line a wrongly accepted file would pass
        // unnoticed.
        ADD_FAILURE() << "accepted " << GetParam().json;
    } catch (const std::exception& e) {
        std::string what = e.what();
        EXPECT_NE(what.find(GetParam().says), std::string::npos) << what;
        EXPECT_NE(what.find(file), std::string::npos) << what;
    }
}

// EverySection gives just one or two keys per section, which shows that a file need not be
// complete. NotJson has no key to name, so its expected text is the file name.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppSettingsFileTest,
    ::testing::Values(
        SettingsCase{"EverySection",
                     R"({"api": {"ConfigLink": "http://h/c.json"}, "cache": {"VideoCachePath": "V/"},
                        "scene": {"isLostMarkerDelay": false}, "network": {"connectTimeoutMs": 500}})",
                     ""},
        SettingsCase{"MisspelledSection", R"({"netwrok": {}})", "\"netwrok\""},
        SettingsCase{"MisspelledApiKey", R"({"api": {"Configlink": "x"}})", "\"Configlink\""},
        SettingsCase{"MisspelledCacheKey", R"({"cache": {"VideoPath": "x"}})", "\"VideoPath\""},
        SettingsCase{"MisspelledSceneKey", R"({"scene": {"isLostMarkerDelays": true}})",
                     "\"isLostMarkerDelays\""},
        SettingsCase{"SectionNotAnObject", R"({"api": 3})", "\"api\""},
        SettingsCase{"WrongKind", R"({"scene": {"isLostMarkerDelay": "yes"}})", "isLostMarkerDelay"},
        SettingsCase{"ZeroTimeout", R"({"network": {"stallTimeoutSeconds": 0}})", "at least 1"},
        SettingsCase{"NotJson", "{api", "settings.json"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

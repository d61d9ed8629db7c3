/*
 * Checks how data is stored and read back: JSON text, the binary CBOR files, the key-value
 * settings, and the nesting limit that JSON and CBOR readers keep. Two small structs each describe
 * their fields once in a `Bind` template, which serves both formats. The tests write into a
 * temporary folder, then read good, damaged, mistyped or missing data and expect a particular
 * exception type for each kind of failure.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

#include "TempDir.h"
#include "platform/store/Application.h"
#include "platform/store/Serializer.h"
#include "platform/store/StoredSettings.h"

using namespace Tovrel::Senvale::Platform;

namespace {
struct Inner {
    std::optional<std::string> label;
    bool flag = false;
};
struct Outer {
    std::optional<std::string> name;
    // The default is not zero, so a value that was never read can be told from one read as 0.
    int count = 7;
    std::vector<Inner> items;
    std::optional<Inner> hidden;
};
} // namespace

template <> struct Tovrel::Senvale::Platform::JsonFields<Inner> {
    static constexpr const char* TypeName = "Inner";
    // A template over the binder, so one field list serves reading as well as writing.
    template <class B> static void Bind(B& b, Inner& v) {
        b.Field("label", v.label);
        b.Field("flag", v.flag);
    }
};
template <> struct Tovrel::Senvale::Platform::JsonFields<Outer> {
    static constexpr const char* TypeName = "Outer";
    template <class B> static void Bind(B& b, Outer& v) {
        b.Field("name", v.name);
        b.Field("count", v.count);
        b.Field("items", v.items);
        // A private field goes through the binary serializer but is neither read from nor written
        // to JSON.
        b.Private("_hidden", v.hidden);
    }
};

TEST(JsonBinding, OverwriteKeepsMissingIgnoresUnknownAndFillsNestedLists) {
    Outer o;
    o.name = "before";
    // Keys are case-sensitive: "Name" counts as unknown, so `name` keeps its old value. The empty
    // second item still makes a list element, with default fields.
    Json::Overwrite(R"({"count": 3, "Name": "wrong case", "extra": 1, "_hidden": {"label": "x"},
                        "items": [{"label": "a", "flag": true}, {}]})",
                    o);
    EXPECT_EQ(o.name, "before");
    EXPECT_EQ(o.count, 3);
    ASSERT_EQ(o.items.size(), 2u);
    EXPECT_EQ(o.items[0].label, "a");
    EXPECT_TRUE(o.items[0].flag);
    EXPECT_FALSE(o.items[1].label.has_value());
    EXPECT_FALSE(o.hidden.has_value()); // private fields are not JSON

    Json::Overwrite(std::string(), o); // empty text: unchanged
    EXPECT_EQ(o.count, 3);
    // Text that is not JSON and JSON of the wrong kind raise different exceptions, so callers can
    // tell them apart.
    EXPECT_THROW(Json::Overwrite(std::string("<html>"), o), InvalidValueError);
    EXPECT_THROW(Json::Overwrite(std::string(R"({"count": "three"})"), o), TypeMismatchError);

    auto j = Json::ToJsonValue(o);
    EXPECT_FALSE(j.contains("_hidden"));
    EXPECT_EQ(j["items"][0]["label"], "a");
}

TEST(Serializer, RoundTripsEveryFieldAndChecksTheType) {
    TempDir dir;
    std::vector<Outer> list(2);
    list[0].name = "one";
    list[1].hidden = Inner{"secret", true};
    Serializer::WriteFile(dir / "list.bin", list);
    auto back = Serializer::ReadFile<std::vector<Outer>>(dir / "list.bin");
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].name, "one");
    ASSERT_TRUE(back[1].hidden.has_value());
    EXPECT_EQ(back[1].hidden->label, "secret");

    // The file holds a list, so asking for a single `Outer` is refused as a type mismatch and not
    // as damage.
    EXPECT_THROW(Serializer::ReadFile<Outer>(dir / "list.bin"), TypeMismatchError);
    EXPECT_THROW(Serializer::ReadFile<Outer>(dir / "missing.bin"), MissingFileError);

    std::string bytes = TempDir::Read(dir / "list.bin");
    // Cut in half, foreign and empty. Unlike empty JSON text, which changes nothing, an empty file
    // is an error.
    for (std::string damaged :
         {bytes.substr(0, bytes.size() / 2), std::string("not cbor at all"), std::string()}) {
        TempDir::Write(dir / "bad.bin", damaged);
        EXPECT_THROW(Serializer::ReadFile<std::vector<Outer>>(dir / "bad.bin"), UnreadableDataError);
    }
}

TEST(Serializer, WriteFailingHalfWayLeavesThePreviousFileReadable) {
    TempDir dir;
    Outer o;
    o.name = "kept";
    Serializer::WriteFile(dir / "obj.bin", o);

    // A file-size limit makes the write fail part-way, also for root.
    signal(SIGXFSZ, SIG_IGN);
    // With the signal ignored, a write past the limit returns an error and does not end the
    // process. The old limit is kept for restoring.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered; an unprivileged process could not raise a lowered hard limit
    // again. The 100000-character name cannot fit in 4096 bytes.
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    o.name = std::string(100000, 'x');
    EXPECT_THROW(Serializer::WriteFile(dir / "obj.bin", o), FileSystemError);
    // The limit holds for the whole process, so it is restored before anything else.
    // `EXPECT_THROW` does not leave the test, so this line is reached even if that check fails.
    setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_EQ(Serializer::ReadFile<Outer>(dir / "obj.bin").name, "kept");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1); // no temporary left
}

TEST(StoredSettings, KeepsKindsAcrossReloads) {
    TempDir dir;
    Application::SetPersistentDataFolder(dir.path());
    // Drops whatever was held in memory before the folder changed; the folder therefore has to be
    // set first.
    StoredSettings::Reload();
    EXPECT_FALSE(StoredSettings::HasKey("TutorialShowed"));
    StoredSettings::SetInt("TutorialShowed", 1);
    StoredSettings::SetFloat("cacheversion", 2.5f);
    StoredSettings::Reload();
    EXPECT_EQ(StoredSettings::GetInt("TutorialShowed"), 1);
    EXPECT_FLOAT_EQ(StoredSettings::GetFloat("cacheversion"), 2.5f);
    EXPECT_EQ(StoredSettings::GetInt("cacheversion", -1), -1); // another kind reads as the default
    // A file that cannot be parsed leaves the settings without the old keys, and `Reload()` does
    // not throw.
    TempDir::Write(StoredSettings::FilePath(), "{broken");
    StoredSettings::Reload();
    EXPECT_FALSE(StoredSettings::HasKey("TutorialShowed"));
    Application::SetPersistentDataFolder("");
}

// Nesting far past any document of ours, as a hostile server or a damaged file may hold: refused with the
// usual error, never a stack overflow. Deep enough to overflow the stack of a recursive reader or writer.
TEST(BoundedReading, DeepNestingIsRefusedInJsonAndCbor) {
    constexpr size_t Deep = 200000;
    // The brackets balance, so depth is the only reason to refuse this text.
    std::string json = std::string(Deep, '[') + std::string(Deep, ']');
    EXPECT_THROW(Json::Parse(json), InvalidValueError);
    Outer o;
    EXPECT_THROW(Json::Overwrite("{\"items\":" + json + "}", o), InvalidValueError);

    std::string cbor(Deep, '\x81'); // an array of one element, again and again
    // A null in the innermost array completes the data, so it is not refused merely for being cut
    // short.
    cbor += '\xf6';
    EXPECT_THROW(Serializer::FromBytes<Outer>(cbor), UnreadableDataError);
    // The same depth inside a proper envelope.
    std::string envelope = Serializer::ToBytes(std::string("x"));
    // The literal is split before "data" because a hex escape takes every hex digit that follows,
    // and `d` and `a` are hex digits.
    std::string deepData = "\xa3\x64type\x66String\x67version\x01\x64"
                           "data" +
                           cbor;
    EXPECT_THROW(Serializer::FromBytes<std::string>(deepData), UnreadableDataError);
    // An ordinary envelope still reads back, so the refusal above is not one of envelopes in
    // general.
    EXPECT_EQ(Serializer::FromBytes<std::string>(envelope), "x");

    // Just within the bound still reads.
    std::string ok = std::string(BoundedJson::MaxDepth, '[') + std::string(BoundedJson::MaxDepth, ']');
    EXPECT_TRUE(Json::Parse(ok).is_array());
    // Exactly `MaxDepth` levels are accepted and one more is refused.
    EXPECT_THROW(Json::Parse("[" + ok + "]"), InvalidValueError);
}

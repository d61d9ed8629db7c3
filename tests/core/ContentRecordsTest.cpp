/*
 * Checks how video and effect records are filled from JSON, and how they turn their fields into
 * the cache record that names the stored file, its folder and its modification mark. Video()
 * builds small records for the cases, while the fixture supplies the cache manager and the base
 * folder the expected paths start with. A record builds its cache record at the first
 * GetCacheInfo() call and keeps it, so a test has to set the fields and settings it wants before
 * that call.
 */
#include <gtest/gtest.h>

#include "cache/CacheTestFixture.h"
#include "core/ContentType.h"
#include "core/EffectData.h"
#include "core/VideoData.h"
#include "platform/store/Serializer.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;
using Managers::CacheInfo;
using Managers::Manager;

namespace {
// Both texts are optional because a video without an address is a valid case; updated has a
// default for the tests that do not look at the modification mark.
VideoData Video(std::optional<std::string> name, std::optional<std::string> url, std::string updated = "u1") {
    VideoData v;
    v.name = std::move(name);
    v.video_url = std::move(url);
    v.updated_at = std::move(updated);
    return v;
}
} // namespace

TEST(ContentRecords, ReadTheServersSnakeCaseKeysAndKeepTheCacheRecordOutOfJson) {
    VideoData v;
    // The fields start empty, so the values found after Overwrite can only have come from the
    // JSON.
    EXPECT_FALSE(v.name || v.id || v.orientation || v.video_url || v.created_at || v.updated_at ||
                 v.timeline);
    EXPECT_FALSE(v.loop);
    // "Name" differs from "name" only in case and comes later in the text, so a reader that
    // ignored case would leave "wrong case" in v.name.
    Json::Overwrite(R"({"orientation": "portrait", "id": "7", "name": "Poster1",
                        "video_url": "http://h/media/clip.mp4", "loop": true,
                        "timeline": [{"timecode": "00:00:05", "endtimecode": "00:00:00", "effect": "sparks",
                                      "persistent": true, "fullscreen": true}],
                        "created_at": "c", "updated_at": "u", "_cacheInfo": {"Name": "forged"},
                        "Name": "wrong case"})",
                    v);
    EXPECT_EQ(v.orientation, "portrait");
    EXPECT_EQ(v.id, "7");
    EXPECT_EQ(v.name, "Poster1");
    EXPECT_EQ(v.video_url, "http://h/media/clip.mp4");
    EXPECT_TRUE(v.loop);
    // ASSERT rather than EXPECT, because front() on an absent or empty list is undefined.
    ASSERT_TRUE(v.timeline && v.timeline->size() == 1);
    const VideoTimeline& t = v.timeline->front();
    EXPECT_EQ(t.timecode, "00:00:05");
    EXPECT_EQ(t.endtimecode, "00:00:00");
    EXPECT_EQ(t.effect, "sparks");
    EXPECT_TRUE(t.persistent);
    EXPECT_TRUE(t.fullscreen);
    EXPECT_EQ(v.created_at, "c");
    EXPECT_EQ(v.updated_at, "u");
    EXPECT_FALSE(Json::ToJsonValue(v).contains("_cacheInfo"));

    EffectData e;
    Json::Overwrite(R"({"id": "3", "name": "Sparks", "pallin_descriptor": "sparks.pkg",
                        "assetbundle_url_android": "http://h/a", "assetbundle_url_ios": "http://h/i",
                        "created_at": "c", "updated_at": "u"})",
                    e);
    EXPECT_EQ(e.id, "3");
    EXPECT_EQ(e.name, "Sparks");
    EXPECT_EQ(e.pallin_descriptor, "sparks.pkg");
    EXPECT_EQ(e.assetbundle_url_android, "http://h/a");
    EXPECT_EQ(e.assetbundle_url_ios, "http://h/i");
    EXPECT_EQ(e.updated_at, "u");

    // The numbers themselves are pinned: putting a new enumerator before these two fails here.
    EXPECT_EQ(static_cast<int>(ContentType::Video), 0);
    EXPECT_EQ(static_cast<int>(ContentType::Effect), 1);
}

class ContentRecordsCache : public CacheTests::CacheFixture {};

TEST_F(ContentRecordsCache, VideoFileNameIsTheTargetNameAndTheAddressExtension) {
    struct Case {
        const char* url;
        const char* fileName;
    };
    // The extension runs from the last dot after the last "/" to the end of the address, so
    // "clip.mp4?v=2" gives ".mp4?v=2", query included. A dot with nothing behind it adds nothing,
    // and "clip." gives plain "Poster1".
    const Case cases[] = {
        {"https://host/media/clip.mp4", "Poster1.mp4"},
        {"https://host/media/clip", "Poster1"},
        {"https://host/clip.mp4?v=2", "Poster1.mp4?v=2"},
        {"https://host/v1.2/clip", "Poster1"}, // the dot is before the last "/"
        {"https://host/media/clip.", "Poster1"},
        {"clip.webm", "Poster1.webm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        VideoData v = Video("Poster1", std::string(c.url), "2020-05-12");
        CacheInfo info = v.GetCacheInfo();
        EXPECT_EQ(info.Name, c.fileName);
        EXPECT_EQ(info.CachePath, "Videos/");
        EXPECT_EQ(info.LastModifiedData, "2020-05-12");
        EXPECT_FALSE(info.Prefix.has_value());
        EXPECT_EQ(v.CacheId(), "Poster1");
    }
    // Without an address there is no extension to take, and the target name stands alone.
    EXPECT_EQ(Video("Poster1", std::nullopt).GetCacheInfo().Name, "Poster1");
    EXPECT_EQ(Video("Poster1", std::string("https://host/media/clip.mp4")).GetContentPath(),
              base + "Videos/Poster1.mp4");
}

TEST_F(ContentRecordsCache, EffectIsNamedByItsDescriptorNeverItsDisplayName) {
    EffectData e;
    // The display name and the descriptor differ on purpose; with equal values the test could not
    // tell which one was used.
    e.name = "Sparks";
    e.pallin_descriptor = "sparks_v2";
    e.updated_at = "u7";
    EXPECT_EQ(e.CacheId(), "sparks_v2");
    CacheInfo info = e.GetCacheInfo();
    EXPECT_EQ(info.Name, "sparks_v2");
    EXPECT_EQ(info.CachePath, "Effects/");
    EXPECT_EQ(info.LastModifiedData, "u7");
    EXPECT_FALSE(info.Prefix.has_value());
}

TEST_F(ContentRecordsCache, CacheRecordIsBuiltOnceAndKeptThroughTheStore) {
    VideoData v = Video("Poster1", std::string("http://h/clip.mp4"), "first");
    // This first call fixes the record. The three changes below touch the mark, the extension and
    // the folder, which are all inputs of the record, and none may show in later calls.
    CacheInfo once = v.GetCacheInfo();
    v.updated_at = "second";
    v.video_url = "http://h/clip.webm";
    manager.cacheConfig->VideoCachePath = "Other/";
    EXPECT_EQ(v.GetCacheInfo(), once);
    EXPECT_EQ(v.GetCacheInfo().LastModifiedData, "first");

    // A record read back keeps the record it was stored with, whatever the settings are now.
    std::vector<VideoData> list{v};
    // The list was filled after the first GetCacheInfo() call, so its copy of v already holds the
    // built record. Unlike the JSON form, the byte form has to carry it.
    auto back = Serializer::FromBytes<std::vector<VideoData>>(Serializer::ToBytes(list));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].GetCacheInfo(), once);
    EXPECT_EQ(back[0].GetCacheInfo().CachePath, "Videos/");

    CacheInfo replaced{"x.mp4", "v9", "Elsewhere/", std::nullopt};
    v.SetCacheInfo(replaced);
    EXPECT_EQ(v.GetCacheInfo(), replaced);
}

TEST_F(ContentRecordsCache, BuildingACacheRecordWithoutSettingsIsAMissingObject) {
    // Two different gaps give the same error: first a manager without its configuration, then,
    // further down, no manager in the slot at all.
    manager.cacheConfig.reset();
    EXPECT_THROW(Video("a", std::nullopt).GetCacheInfo(), UnsetReferenceError);
    EffectData e;
    EXPECT_THROW(e.GetCacheInfo(), UnsetReferenceError);
    Manager::CacheManager = nullptr;
    EXPECT_THROW(Video("a", std::nullopt).GetCacheInfo(), UnsetReferenceError);
}

TEST_F(ContentRecordsCache, ContentPathNeedsTheBaseFolder) {
    Managers::CacheManager::Init("");
    // EXPECT_THROW would check only the type. The message is compared letter by letter, so its
    // spelling has to stay the same here and where it is thrown.
    try {
        Video("Poster1", std::string("http://h/clip.mp4")).GetContentPath();
        FAIL() << "no error";
    } catch (const Platform::Error& e) {
        EXPECT_STREQ(e.what(), "Cache Path not initilized!!!");
    }
}

/*
 * Verifies that records with similar names can share a folder without touching each other's files,
 * and that unfinished files are treated as absent. Each test places lookalikes around the file an
 * operation may take, then compares the complete listing, so both a file too many and a file too
 * few show up. The last test covers temporaries, which lookups pass over until the next Init
 * removes them.
 */
#include "cache/CacheTestFixture.h"

#include "core/EffectData.h"
#include "core/VideoData.h"
#include "platform/store/Serializer.h"

using namespace CacheTests;
using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;
using Managers::CacheInfo;
using namespace std::chrono;

// Records whose names begin alike, or contain one another, live side by side in one folder: writing or
// deleting one of them never touches another one's file.
class CacheNeighbours : public CacheFixture {
protected:
    // Collection writes join the two parts with an underscore, so "Poster1" and "v2" become
    // Poster1_v2.
    static EffectData Package(const std::string& descriptor, const std::string& updated) {
        EffectData e;
        e.pallin_descriptor = descriptor;
        e.updated_at = updated;
        return e;
    }
};

TEST_F(CacheNeighbours, CollectionWritesReplaceOnlyTheRecordsOwnOlderVersion) {
    // The names in before double as file contents. The listing is compared as an ordered vector,
    // so after has to be written in byte order.
    struct Case {
        const char* id;
        std::vector<std::string> before;
        std::vector<std::string> after;
    };
    // Poster10 begins with Poster1, so a bare prefix is not enough to tell records apart.
    // sparks_big_v1 even begins with "sparks_", so the underscore is not enough either. In both
    // cases the neighbour is also tried alone, when no older file of the record itself exists.
    const std::vector<Case> cases = {
        {"Poster1", {"Poster10_v1", "Poster1_v1"}, {"Poster10_v1", "Poster1_v2"}},
        {"Poster1", {"Poster10_v1"}, {"Poster10_v1", "Poster1_v2"}},
        {"sparks", {"sparks_big_v1", "sparks_v1"}, {"sparks_big_v1", "sparks_v2"}},
        {"sparks", {"sparks_big_v1"}, {"sparks_big_v1", "sparks_v2"}},
        // Two stale versions (left by an earlier fault) both go.
        {"clip", {"clip_v0", "clip_v1", "myclip_v1"}, {"clip_v2", "myclip_v1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + (" over " + std::to_string(c.before.size()) + " files"));
        // Every case starts from an empty folder, otherwise the files of the previous one would
        // appear in the listing.
        fs::remove_all(base + "Effects");
        for (auto& name : c.before)
            TempDir::Write(base + "Effects/" + name, name);
        auto record = Package(c.id, "v2");
        CacheManagerAccess::CacheObjectCollection<EffectData>({&record});
        EXPECT_EQ(Names(base + "Effects"), c.after);
    }
}

TEST_F(CacheNeighbours, TimeStampedWritesTakeOnlyTheirOwnStampedFiles) {
    CacheManager::UtcNow = [] { return sys_days(year(2021) / 3 / 4) + hours(12); };
    for (const char* other : {"myclip_040320211100", "clip_big_040320211100", "clip.mp4", "clip_notes"})
        TempDir::Write(base + "Effects/" + std::string(other), "another record's");
    // The only file that is the descriptor, an underscore and nothing but a stamp. In
    // clip_big_040320211100 the text after "clip_" is no stamp, and neither is "notes".
    TempDir::Write(base + "Effects/clip_040320211100", "older");
    auto clip = Package("clip", "v1");
    CacheManager::CacheObjectByType<EffectData>(&clip);
    EXPECT_EQ(Names(base + "Effects"),
              (std::vector<std::string>{"clip.mp4", "clip_040320211200", "clip_big_040320211100",
                                        "clip_notes", "myclip_040320211100"}));
    // Takes the file just stamped 040320211200 and again leaves the four neighbours.
    CacheManagerAccess::RestructCache(&clip);
    EXPECT_EQ(Names(base + "Effects"), (std::vector<std::string>{"clip.mp4", "clip_big_040320211100",
                                                                 "clip_notes", "myclip_040320211100"}));
}

TEST_F(CacheNeighbours, LeftoversOfCutWritesAndDownloadsArePendingAndSweptAtStart) {
    // Two shapes of temporaries: a name followed by ".tmp-" and two numbers, and a hidden name
    // ending in ".part-" with eight hexadecimal digits. The lookalikes below each miss one
    // condition: no ".part-" at all, no leading dot, three digits instead of eight, and a final
    // "g" that is not hexadecimal.
    TempDir::Write(base + "videos.dat.tmp-4242-0", "half a list");
    TempDir::Write(base + "Videos/.Poster1.mp4.part-0a1b2c3d", "half a video");
    TempDir::Write(base + "Effects/.sparks.part-ffffffff", "half a package");
    // Look-alikes that are no temporary of ours stay.
    for (const char* keep : {".hidden", "a.part-0a1b2c3d", ".x.part-123", ".x.part-0a1b2c3g"})
        TempDir::Write(base + "Effects/" + std::string(keep), "kept");

    // Pending files count as no file of the cache.
    EXPECT_FALSE(CacheManager::CheckCachedFile("Videos/"));
    // The hidden download contains the wanted name, so a lookup by containment would report the
    // video as present before it is complete.
    EXPECT_FALSE(CacheManager::CheckCachedFileByName("Videos/", "Poster1.mp4"));
    EXPECT_TRUE(
        CacheManager::GetObjectByType<std::vector<VideoData>>(CacheInfo{"videos.dat", "", "", std::nullopt})
            .empty());

    // Starting the cache sweeps the base folder and the folders below it. The emptied Videos
    // folder itself stays.
    CacheManager::Init(base); // the next start
    EXPECT_EQ(Names(base), (std::vector<std::string>{"Effects", "Videos"}));
    EXPECT_TRUE(Names(base + "Videos").empty());
    EXPECT_EQ(Names(base + "Effects"),
              (std::vector<std::string>{".hidden", ".x.part-0a1b2c3g", ".x.part-123", "a.part-0a1b2c3d"}));
}

/*
 * Checks that the cache survives failed writes, leftovers of interrupted ones, lookalike names and
 * paths that would leave the base folder. Write failures are produced for real by lowering the
 * process's file size limit for the length of a scope, after which the last complete file must
 * still be readable. The path tests run a table of bad records through a table of operations and
 * compare a snapshot of the directory from before and after. Ordinary but unusual names are tried
 * last, so that the refusals do not become too broad.
 */
#include "cache/CacheTestFixture.h"

#include <csignal>
#include <functional>
#include <sys/resource.h>

#include "core/EffectData.h"
#include "core/VideoData.h"
#include "platform/base/Log.h"
#include "platform/store/Serializer.h"

using namespace CacheTests;
using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;
using Managers::CacheInfo;

namespace {
// Makes every write beyond a few kilobytes fail part-way, also for root, while alive.
class FileSizeLimit {
public:
    // Exceeding the limit raises SIGXFSZ, whose default action ends the process. Ignoring it makes
    // the write call return an error instead, which the cache can then report as FileSystemError.
    explicit FileSizeLimit(rlim_t bytes) {
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        // Only the soft limit is lowered and the hard one is kept, since a process without
        // privileges may raise its soft limit again up to the hard one but could not undo a
        // lowered hard limit.
        rlimit small = old_;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    // The limit holds for the whole process, so it has to be lifted before a test writes or reads
    // back anything else. Hence the narrow blocks around the failing calls.
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }

private:
    rlimit old_{};
};

// A large count makes a list that cannot fit under the limit: each address has at least 27
// characters, so 2000 entries carry over 50000 characters against 4096 bytes.
std::vector<VideoData> ManyVideos(size_t count, const std::string& updated) {
    std::vector<VideoData> list(count);
    for (size_t i = 0; i < count; ++i) {
        list[i].name = "Poster" + std::to_string(i);
        list[i].video_url = "http://host/media/clip" + std::to_string(i) + ".mp4";
        list[i].updated_at = updated;
        // Called for its effect, not its result: the item gets its cache record before the list is
        // stored.
        list[i].GetCacheInfo();
    }
    return list;
}

// The empty folder part puts the list directly into the base folder, beside whatever else the test
// places there.
const CacheInfo Catalogue{"videos.dat", "now", "", std::nullopt};
} // namespace

class CacheMends : public CacheFixture {};

TEST_F(CacheMends, AStoredListFailingHalfWayLeavesThePreviousListReadable) {
    CacheManager::CacheObject(ManyVideos(2, "first"), Catalogue, false);
    TempDir::Write(base + "other.dat", "another file of the folder");
    {
        FileSizeLimit limit(4096);
        // Passing true asks for the folder to be emptied. The new list must be complete before
        // that happens, otherwise a failed write would cost both the old list and other.dat.
        EXPECT_THROW(CacheManager::CacheObject(ManyVideos(2000, "second"), Catalogue, true), FileSystemError);
    }
    auto back = CacheManager::GetObjectByType<std::vector<VideoData>>(Catalogue);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].updated_at, "first");
    EXPECT_EQ(Names(base),
              (std::vector<std::string>{"other.dat", "videos.dat"})); // nothing cleared, no temporary
}

TEST_F(CacheMends, TimeStampedAndCollectionWritesFailingHalfWayKeepTheLastGoodFile) {
    // Midnight gives the stamp 010120210000. Moving the clock to one o'clock below gives the next
    // write a different name, so the older file would be the one to disappear if it were removed
    // too early.
    CacheManager::UtcNow = [] {
        return std::chrono::sys_days(std::chrono::year(2021) / 1 / 1) + std::chrono::hours(0);
    };
    EffectData e;
    e.pallin_descriptor = "sparks";
    e.updated_at = "v1";
    CacheManager::CacheObjectByType<EffectData>(&e);
    CacheManager::UtcNow = [] {
        return std::chrono::sys_days(std::chrono::year(2021) / 1 / 1) + std::chrono::hours(1);
    };
    // 100000 characters are far above the 4096 byte limit used below, so the write breaks off
    // part-way and does not fail at opening.
    e.assetbundle_url_android = std::string(100000, 'x');
    {
        FileSizeLimit limit(4096);
        EXPECT_THROW(CacheManager::CacheObjectByType<EffectData>(&e), FileSystemError);
    }
    EXPECT_EQ(Names(base + "Effects"), std::vector<std::string>{"sparks_010120210000"});
    EXPECT_EQ(Serializer::ReadFile<EffectData>(base + "Effects/sparks_010120210000").updated_at, "v1");

    CacheManager::CacheObjectList<EffectData>({&e}); // sparks_v1 is written whole, the stamped file goes
    e.updated_at = "v2";
    {
        // Version v2 would become sparks_v2 and replace sparks_v1. The older version may go only
        // after the newer one is fully written.
        FileSizeLimit limit(4096);
        EXPECT_THROW(CacheManager::CacheObjectList<EffectData>({&e}), FileSystemError);
    }
    EXPECT_EQ(Names(base + "Effects"), std::vector<std::string>{"sparks_v1"});

    CacheManager::CacheBundleDate("kept", base + "Bundles");
    {
        // Both dates go to the same file, so the old one can survive only if the new text is
        // completed elsewhere first. The four characters of "kept" were written before the limit
        // applied.
        FileSizeLimit limit(64);
        EXPECT_THROW(CacheManager::CacheBundleDate(std::string(10000, 'd'), base + "Bundles"),
                     FileSystemError);
    }
    EXPECT_EQ(CacheManager::GetBundleDate("Bundles/"), "kept");
}

TEST_F(CacheMends, AWriteLeftOverByACrashIsNoFileOfTheCache) {
    // Only our own temporary beside the list: there is no list yet.
    TempDir::Write(base + "videos.dat.tmp-4242-0", "half a list");
    // The leftover's name contains "videos.dat", and the lookup accepts names that contain the
    // wanted one. Without leaving temporaries out it would count as a match, and opening the
    // missing videos.dat would then fail instead of giving an empty list.
    EXPECT_TRUE(CacheManager::GetObjectByType<std::vector<VideoData>>(Catalogue).empty());
    // The empty folder name stands for the base folder itself, which holds nothing but the
    // leftover.
    EXPECT_FALSE(CacheManager::CheckCachedFile(""));
    CacheManager::CacheObject(ManyVideos(1, "first"), Catalogue, false);
    EXPECT_EQ(CacheManager::GetObjectByType<std::vector<VideoData>>(Catalogue).size(), 1u);
    // A collection reads the files of its folder without being given names, so half a record has
    // to be left out before it is parsed.
    TempDir::Write(base + "Items/a_1.tmp-4242-0", "half a record");
    EXPECT_TRUE(CacheManager::GetObjectsCollection<VideoData>("Items/").empty());
}

TEST_F(CacheMends, DeletingByRecordPrefersTheFileOfExactlyThatName) {
    // Decoys in both orders around the exact name, so the listing order cannot decide it.
    for (const char* name : {"myclip.mp4", "aclip.mp4", "clip.mp4", "zclip.mp4", "clip.mp4.part"})
        TempDir::Write(base + "Videos/" + name, name);
    // Four of the five names contain more than the wanted one, and a match by containment could
    // take any of them. The overload with folder and name below has to follow the same rule.
    CacheManager::CheckFileByInfoAndDelete(CacheInfo{"clip.mp4", "", "Videos/", std::nullopt});
    EXPECT_EQ(Names(base + "Videos"),
              (std::vector<std::string>{"aclip.mp4", "clip.mp4.part", "myclip.mp4", "zclip.mp4"}));
    TempDir::Write(base + "Videos/clip.mp4", "again");
    CacheManager::CheckFileByInfoAndDelete("Videos/", "clip.mp4");
    EXPECT_EQ(Names(base + "Videos"),
              (std::vector<std::string>{"aclip.mp4", "clip.mp4.part", "myclip.mp4", "zclip.mp4"}));
}

TEST_F(CacheMends, PathsLeavingTheBaseFolderAreRefusedBeforeAnythingIsTouched) {
    TempDir::Write(dir / "victim.dat", "outside the cache");
    TempDir::Write(dir / "Folder/inside.dat", "outside the cache");
    TempDir::Write(base + "Videos/kept.mp4", "inside");
    // Taken over the whole temporary directory, not just the base folder, so that files made or
    // removed outside the cache show up in the comparison at the end.
    const auto before = Snapshot(dir.path());

    // Climbing is tried through the name, through the folder and from the middle of a folder path.
    // A name may not hold a separator, be "..", be empty or be missing. The strings with a zero
    // byte are built with explicit lengths, 9 and 8, because a plain literal would end at that
    // byte and become the harmless "clip" or "Videos".
    const std::vector<CacheInfo> refused = {
        {"../victim.dat", "", "", std::nullopt},
        {"victim.dat", "", "../", std::nullopt},
        {"inside.dat", "", "Videos/../../Folder/", std::nullopt},
        {"a/b.mp4", "", "Videos/", std::nullopt},
        {"..", "", "Videos/", std::nullopt},
        {std::string("clip\0.mp4", 9), "", "Videos/", std::nullopt},
        {"clip.mp4", "", std::string("Videos\0/", 8), std::nullopt},
        {"", "", "Videos/", std::nullopt},
        {std::nullopt, "", "Videos/", std::nullopt},
    };
    for (const CacheInfo& info : refused) {
        SCOPED_TRACE(info.CachePath.value_or("") + " | " + info.Name.value_or("<none>"));
        VideoData record;
        record.name = "victim";
        record.SetCacheInfo(info);
        // Reading, writing, deleting and merely computing a path all have to refuse the record,
        // whether it is passed directly or carried by an object.
        const std::vector<std::pair<const char*, std::function<void()>>> ops = {
            {"CacheObject", [&] { CacheManager::CacheObject(std::string("x"), info, true); }},
            {"CacheRegObjectByType", [&] { CacheManager::CacheRegObjectByType<VideoData>(&record); }},
            {"GetObjectByType", [&] { CacheManager::GetObjectByType<std::string>(info); }},
            {"GetObjectByType(ICacheable)", [&] { CacheManager::GetObjectByType<VideoData>(&record); }},
            {"GetCachePathByCacheInfo", [&] { CacheManager::GetCachePathByCacheInfo(info); }},
            {"CheckFileByInfoAndDelete", [&] { CacheManager::CheckFileByInfoAndDelete(info); }},
            {"GetContentPath", [&] { record.GetContentPath(); }},
            {"IsObjectValid", [&] { CacheManager::IsObjectValid(info).Result(); }},
        };
        for (const auto& [name, op] : ops) {
            SCOPED_TRACE(name);
            EXPECT_THROW(op(), InvalidValueError);
        }
        LogCapture log;
        // This operation reports errors through the log and does not throw, so it cannot sit in
        // the table above.
        CacheManager::CacheObjectByBytes(info, {1});
        EXPECT_TRUE(log.ContainsPart("Refused cache path"));
    }

    // An absolute folder under the base folder; the persistent-folder operations join it to a folder without
    // a trailing separator, where a leading "/" is what keeps it inside.
    const CacheInfo absolute{"inside.dat", "", dir.path() + "/Folder/", std::nullopt};
    EXPECT_THROW(CacheManager::CacheObject(std::string("x"), absolute, true), InvalidValueError);
    EXPECT_THROW(CacheManager::CheckFileByInfoAndDelete(absolute), InvalidValueError);
    EXPECT_THROW(CacheManager::GetObjectByType<std::string>(absolute), InvalidValueError);

    // These take folder and file names as plain text instead of a record. "Videos/../.." climbs
    // one level above the base folder, and "/etc/" is an absolute path. The refusal must also come
    // before "../Made/" is created.
    const std::vector<std::pair<const char*, std::function<void()>>> folderOps = {
        {"DeleteCacheInFolder", [] { CacheManager::DeleteCacheInFolder("../", true); }},
        {"CheckFileByInfoAndDelete", [] { CacheManager::CheckFileByInfoAndDelete("../", "victim"); }},
        {"CheckCreateCachedFolder", [] { CacheManager::CheckCreateCachedFolder("../Made/"); }},
        {"GetObjectsCollection", [] { CacheManager::GetObjectsCollection<std::string>("../"); }},
        {"GetObjectByType(folder)", [] { CacheManager::GetObjectByType<std::string>("../", "victim.dat"); }},
        {"GetObjectByType(file)",
         [] { CacheManager::GetObjectByType<std::string>("Videos/", "../../victim.dat"); }},
        {"CheckCachedFile", [] { CacheManager::CheckCachedFile("Videos/../.."); }},
        {"GetBundleDate", [] { CacheManager::GetBundleDate("/etc/"); }},
    };
    for (const auto& [name, op] : folderOps) {
        SCOPED_TRACE(name);
        EXPECT_THROW(op(), InvalidValueError);
    }

    // Descriptor and update text both end up in the file name, so each is tried separately: the
    // second case would give "sparks_/../../victim".
    EffectData traversing;
    traversing.pallin_descriptor = "../victim";
    traversing.updated_at = "v1";
    EXPECT_THROW(CacheManager::CacheObjectList<EffectData>({&traversing}), InvalidValueError);
    EXPECT_THROW(CacheManager::CacheObjectByType<EffectData>(&traversing), InvalidValueError);
    traversing.pallin_descriptor = "sparks";
    traversing.updated_at = "/../../victim";
    EXPECT_THROW(CacheManager::CacheObjectList<EffectData>({&traversing}), InvalidValueError);

    // Throwing is not enough, as an operation could fail after doing its damage. The tree must be
    // the same as before the first refused call.
    EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST_F(CacheMends, OrdinaryNamesKeepWorking) {
    // Two dots are refused only as a whole path step, so "clip..mp4" and "..hidden" are valid. A
    // backslash is an ordinary character in POSIX file names, and letters outside ASCII pass
    // unchanged.
    for (const char* name : {"Poster 1.mp4", "Плакат.mp4", "affiche-été.mp4", "clip..mp4", "..hidden",
                             "a\\b.mp4", "clip.mp4?v=2"}) {
        SCOPED_TRACE(name);
        CacheInfo info{name, "v1", "Vidéos Ünicode/", std::nullopt};
        CacheManager::CacheObject(std::string(name), info, false);
        EXPECT_EQ(CacheManager::GetObjectByType<std::string>(info), name);
        // The path is computed from the record alone, which is why it can be asked for again after
        // the file has been deleted.
        EXPECT_TRUE(fs::exists(CacheManager::GetCachePathByCacheInfo(info)));
        CacheManager::CheckFileByInfoAndDelete(info);
        EXPECT_FALSE(fs::exists(CacheManager::GetCachePathByCacheInfo(info)));
    }
    // The folder text is checked but joined as it was given: "./" and the doubled separator stay
    // in the result. Code comparing such paths as strings has to expect that.
    EXPECT_EQ(CacheManager::GetCachePathByCacheInfo(CacheInfo{"a.mp4", "", "./Videos//", std::nullopt}),
              base + "./Videos//a.mp4");
}

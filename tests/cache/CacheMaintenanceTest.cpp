/*
 * Exercises the cache's housekeeping: the version wipe, revalidation against claimed records,
 * one-file-per-record writes, expiry, and moving or deleting whole folders. The tests build a
 * small tree under the base folder, run one operation and compare the directory listing that is
 * left. Stamped file names depend on the clock, so the test class points CacheManager::UtcNow at
 * its own member, and a test moves time by changing that member between calls. Operations are
 * often repeated on a missing or already clean folder to show that this is accepted.
 */
#include "cache/CacheTestFixture.h"

#include "core/EffectData.h"
#include "core/VideoData.h"
#include "platform/base/Log.h"
#include "platform/store/Serializer.h"

using namespace CacheTests;
using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;
using Managers::CacheInfo;
using Managers::ICacheable;
using namespace std::chrono;

namespace {
// A record stored one file per record, as the message-like collections are.
EffectData Package(const std::string& descriptor, const std::string& updated) {
    // These two fields make up the file name in collection writes: descriptor "sparks" with
    // updated "v2" ends up as Effects/sparks_v2.
    EffectData e;
    e.pallin_descriptor = descriptor;
    e.updated_at = updated;
    return e;
}

// A fixed instant lets the tests spell stamps out literally. Day, month, year, hour and minute in
// that order give 040320211200 for this moment.
const CacheManager::TimePoint Noon = sys_days(year(2021) / 3 / 4) + hours(12);
} // namespace

class CacheMaintenance : public CacheFixture {
protected:
    void SetUp() override {
        CacheFixture::SetUp();
        // The lambda captures this and reads the member on each call, so changing it later in a
        // test moves the cache's clock without installing a new function.
        CacheManager::UtcNow = [this] { return now; };
    }
    CacheManager::TimePoint now = Noon;
};

TEST_F(CacheMaintenance, VersionWipeRunsOnlyWhenTheStoredVersionDiffers) {
    TempDir::Write(base + "videos.dat", "list");
    TempDir::Write(base + "Videos/a.mp4", "a");

    // Never stored: version 0 matches the default, nothing happens.
    CacheManager::RevalidateAllCacheByVersion(0);
    EXPECT_TRUE(fs::exists(base + "Videos/a.mp4"));
    EXPECT_FALSE(StoredSettings::HasKey("cacheversion"));

    // 2.5 differs from the stored state, so the whole base folder goes and the new number is
    // remembered. The repeat with 2.5 below must then leave b.mp4 alone.
    CacheManager::RevalidateAllCacheByVersion(2.5f);
    EXPECT_FALSE(fs::exists(base));
    EXPECT_FLOAT_EQ(StoredSettings::GetFloat("cacheversion"), 2.5f);

    TempDir::Write(base + "Videos/b.mp4", "b");
    CacheManager::RevalidateAllCacheByVersion(2.5f);
    EXPECT_TRUE(fs::exists(base + "Videos/b.mp4"));

    // The same version needs no base folder; another one does.
    CacheManager::Init("");
    CacheManager::RevalidateAllCacheByVersion(2.5f);
    // The stored version has to stay at 2.5 when the wipe cannot run. If 3 were recorded here, the
    // next start would take the old files for current ones.
    EXPECT_THROW(CacheManager::RevalidateAllCacheByVersion(3), WrongStateError);
    EXPECT_FLOAT_EQ(StoredSettings::GetFloat("cacheversion"), 2.5f);
}

TEST_F(CacheMaintenance, RevalidationKeepsSubFoldersABeginningOfWhichIsClaimed) {
    LogCapture log;
    TempDir::Write(base + "Items/clip_old/x", "1");
    TempDir::Write(base + "Items/myclip/x", "2");
    TempDir::Write(base + "Items/other/deep/x", "3");
    TempDir::Write(base + "Items/loose.dat", "4");
    // The claim "clip" is compared with the beginning of a sub folder's name: clip_old stays,
    // while myclip merely contains it and goes with other. Files directly in the folder, such as
    // loose.dat, are not judged.
    CacheManager::RevalidateCacheByPath(base + "Items", {CacheInfo{"clip", "", "Items/", std::nullopt}});
    EXPECT_EQ(Names(base + "Items"), (std::vector<std::string>{"clip_old", "loose.dat"}));
    EXPECT_TRUE(log.ContainsPart("Items/other"));
    CacheManager::RevalidateCacheByPath(base + "Missing", {}); // nothing to walk
    // With no claims at all clip_old goes too, yet the loose file still stays.
    CacheManager::RevalidateCacheByPath(base + "Items", {});
    EXPECT_EQ(Names(base + "Items"), std::vector<std::string>{"loose.dat"});
}

TEST_F(CacheMaintenance, CollectionWritesOneFilePerRecordAndReplacesTheOlderOne) {
    LogCapture log;
    TempDir::Write(base + "Effects/sparks_v1", "older");
    TempDir::Write(base + "Effects/Unclaimed/x", "gone");
    auto sparks = Package("sparks", "v2");
    auto smoke = Package("smoke", "v1");
    // Both the outdated sparks_v1 and the unclaimed sub folder disappear, which matches the two
    // NotValid log lines counted below.
    CacheManager::CacheObjectList<EffectData>({&sparks, &smoke});
    EXPECT_EQ(Names(base + "Effects"), (std::vector<std::string>{"smoke_v1", "sparks_v2"}));
    EXPECT_EQ(log.Count("<color=#ff0000ff> NotValid </color>"), 2u);
    EXPECT_EQ(Serializer::ReadFile<EffectData>(base + "Effects/sparks_v2").updated_at, "v2");

    std::vector<ICacheable*> none;
    // An empty list must not be read as "nothing is claimed". The next call shows the same for a
    // record missing from the list: smoke_v1 survives although only sparks is passed.
    CacheManager::CacheObjectList<EffectData>(none);
    CacheManager::CacheObjectList<EffectData>({&sparks});
    EXPECT_EQ(Names(base + "Effects"), (std::vector<std::string>{"smoke_v1", "sparks_v2"}));
}

TEST_F(CacheMaintenance, CollectionOfAnotherTypeWritesNothing) {
    auto sparks = Package("sparks", "v1");
    VideoData video;
    video.name = "Poster1";
    // The valid record comes first, yet not even the Effects folder appears, so the types of the
    // whole list have to be checked before the first write.
    EXPECT_THROW(CacheManager::CacheObjectList<EffectData>({&sparks, &video}), TypeMismatchError);
    EXPECT_FALSE(fs::exists(base + "Effects"));
}

TEST_F(CacheMaintenance, CollectionRemovesTheRecordsOwnOlderFileBeforeAnotherRecordsOne) {
    TempDir::Write(base + "Effects/clip2_v1", "another record");
    TempDir::Write(base + "Effects/clip_v1", "older");
    auto clip = Package("clip", "v2");
    // clip2_v1 also begins with "clip" and its file was created first. Only the file whose name is
    // the descriptor followed by its own version may be replaced.
    CacheManagerAccess::CacheObjectCollection<EffectData>({&clip});
    EXPECT_EQ(Names(base + "Effects"), (std::vector<std::string>{"clip2_v1", "clip_v2"}));
}

TEST_F(CacheMaintenance, TimeStampedWritesLeaveOneFilePerObject) {
    LogCapture log;
    auto sparks = Package("sparks", "v1");
    CacheManager::CacheObjectByType<EffectData>(&sparks);
    EXPECT_EQ(Names(base + "Effects"), std::vector<std::string>{"sparks_040320211200"});

    // Stamps end at the minute, so 12:00:40 still gives 040320211200 and the write lands on the
    // existing file name. The content check below proves that the file was replaced and not
    // skipped.
    now += seconds(40); // same minute: the second write is the one kept
    sparks.updated_at = "v2";
    CacheManager::CacheObjectByType<EffectData>(&sparks);
    EXPECT_EQ(Names(base + "Effects"), std::vector<std::string>{"sparks_040320211200"});
    EXPECT_EQ(Serializer::ReadFile<EffectData>(base + "Effects/sparks_040320211200").updated_at, "v2");

    now += minutes(3);
    // At 12:03:40 the stamp becomes 040320211203. The new name differs, so the earlier file has to
    // be removed explicitly, and its path is logged.
    CacheManager::CacheObjectByType<EffectData>(&sparks);
    EXPECT_EQ(Names(base + "Effects"), std::vector<std::string>{"sparks_040320211203"});
    EXPECT_TRUE(log.Contains(base + "Effects/sparks_040320211200"));

    // Removes the stamped file belonging to the object. A null object, passed below, is accepted
    // and does nothing.
    CacheManagerAccess::RestructCache(&sparks);
    EXPECT_TRUE(Names(base + "Effects").empty());
    CacheManagerAccess::RestructCache(nullptr);
}

TEST_F(CacheMaintenance, ExpiryRemovesItemFoldersOlderThan24Minutes) {
    // Turns an age into the stamp a file of that age carries: 25 minutes before noon is 11:35,
    // hence 040320211135.
    auto stamp = [&](minutes age) { return CacheManager::DateStamp(now - age); };
    TempDir::Write(base + "Chat/old/old_" + stamp(minutes(25)), "x");
    // Exactly 24 minutes is still young enough, as the limit is passed only beyond that. The 25
    // minute neighbour is the first to go.
    TempDir::Write(base + "Chat/edge/edge_" + stamp(minutes(24)), "x");
    TempDir::Write(base + "Chat/young/young_" + stamp(minutes(1)), "x");
    TempDir::Write(base + "Chat/mixed/mixed_" + stamp(minutes(2)), "x");
    // One expired file is enough to remove the whole item folder, even though the other file in it
    // is just two minutes old.
    TempDir::Write(base + "Chat/mixed/mixed_" + stamp(minutes(90)), "x");
    TempDir::Write(base + "Chat/foreign/note_" + stamp(minutes(90)), "x"); // not the item's name: ignored
    TempDir::Write(base + "Chat/foreign/unstamped", "x");
    TempDir::Write(base + "Chat/loose_" + stamp(minutes(90)), "x");
    TempDir::Write(base + "top_" + stamp(minutes(90)), "x");
    // Stamps are looked at inside item folders only, and only on files carrying the folder's own
    // name. That is why the 90 minute old loose_ and top_ files stay.
    manager.CheckExpiredMessages();
    EXPECT_EQ(Names(base + "Chat"),
              (std::vector<std::string>{"edge", "foreign", "loose_" + stamp(minutes(90)), "young"}));
    EXPECT_TRUE(fs::exists(base + "top_" + stamp(minutes(90))));

    TempDir::Write(base + "Chat/broken/broken_yesterday", "x");
    // A file with the item's name but no readable stamp raises an error instead of being skipped
    // or treated as expired.
    EXPECT_THROW(manager.CheckExpiredMessages(), FormatError);

    fs::remove_all(base);
    manager.CheckExpiredMessages(); // no base folder: nothing to do
}

TEST_F(CacheMaintenance, DirectoryCopyMovesFilesButNeverOverAnExistingName) {
    TempDir::Write(dir / "old/a.txt", "a");
    TempDir::Write(dir / "old/same.txt", "source");
    TempDir::Write(dir / "old/sub/b.txt", "b");
    TempDir::Write(dir / "new/same.txt", "target");
    // A name already present in the target wins: same.txt keeps its content there, and the source
    // file stays behind so that nothing is lost. The other files are moved, not duplicated,
    // despite the method's name.
    CacheManagerAccess::DirectoryCopy(dir / "old", dir / "new");
    EXPECT_EQ(Names(dir / "new"), (std::vector<std::string>{"a.txt", "same.txt", "sub"}));
    EXPECT_EQ(TempDir::Read(dir / "new/sub/b.txt"), "b");
    EXPECT_EQ(TempDir::Read(dir / "new/same.txt"), "target");
    EXPECT_EQ(TempDir::Read(dir / "old/same.txt"), "source");
    EXPECT_EQ(Names(dir / "old"), (std::vector<std::string>{"same.txt", "sub"})); // folders stay
    EXPECT_TRUE(Names(dir / "old/sub").empty());
}

TEST_F(CacheMaintenance, MovingACacheFolderTakesItsTreeAndRemovesTheOldOne) {
    TempDir::Write(base + "Videos/a.mp4", "a");
    TempDir::Write(base + "Videos/Sub/b.mp4", "b");
    TempDir::Write(base + "Clips/a.mp4", "kept");
    // Unlike the plain directory copy, this removes the old folder afterwards. The colliding
    // Videos/a.mp4 is therefore dropped in favour of the one already in Clips.
    CacheManager::MoveFilesToFolder("Videos/", "Clips/");
    EXPECT_FALSE(fs::exists(base + "Videos"));
    EXPECT_EQ(TempDir::Read(base + "Clips/a.mp4"), "kept");
    EXPECT_EQ(TempDir::Read(base + "Clips/Sub/b.mp4"), "b");
    CacheManager::MoveFilesToFolder("Videos/", "Clips/"); // nothing left to move
    // A target inside the source, a source inside the target and a target outside the base folder
    // are all refused before any file moves, as the final check on the tree shows.
    EXPECT_THROW(CacheManager::MoveFilesToFolder("Clips/", "Clips/Inner/"), InvalidValueError);
    EXPECT_THROW(CacheManager::MoveFilesToFolder("Clips/Sub/", "Clips"), InvalidValueError);
    EXPECT_THROW(CacheManager::MoveFilesToFolder("Clips/", "../Outside/"), InvalidValueError);
    EXPECT_TRUE(fs::exists(base + "Clips/Sub/b.mp4"));
}

TEST_F(CacheMaintenance, DeleteAllCacheRemovesTheBaseFolder) {
    TempDir::Write(base + "Videos/a.mp4", "a");
    CacheManagerAccess::DeleteAllCache();
    EXPECT_FALSE(fs::exists(base));
    // The base folder is already gone here, and the repeat must not fail.
    CacheManagerAccess::DeleteAllCache();
}

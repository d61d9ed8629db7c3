/*
 * Covers everyday storing and finding: building paths, writing and reading single objects, lists
 * and collections, checking and deleting files, and the two date formats. Objects get their cache
 * record from GetCacheInfo, the record decides folder and file name, and the tests then look at
 * the disk as well as at the value read back. Several lookups accept a file that merely contains
 * the wanted name while opening and deleting need the exact one, and the tests pin down where each
 * rule applies. The date tests at the end work without a base folder.
 */
#include "cache/CacheTestFixture.h"

#include <functional>

#include "core/EffectData.h"
#include "core/VideoData.h"
#include "platform/base/Log.h"
#include "platform/store/Serializer.h"

using namespace CacheTests;
using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;
using Managers::CacheInfo;

namespace {
// The empty folder part places the list directly in the base folder.
CacheInfo ListInfo(const std::string& name = "videos.dat") {
    return CacheInfo{name, "12.05.2020 10:23:45", "", std::nullopt};
}

// Id and address are derived from the name so that a record read back can be recognised. For
// "Poster1" the address ends in Poster1.mp4, which is also the file name its cache record is
// expected to have.
VideoData Video(const std::string& name, const std::string& updated = "u1") {
    VideoData v;
    v.id = name + "-id";
    v.name = name;
    v.video_url = "http://h/media/" + name + ".mp4";
    v.updated_at = updated;
    // An optional list of nested entries makes the round trip cover more than flat text fields.
    v.timeline = std::vector<VideoTimeline>{VideoTimeline{"00:00:01", "00:00:02", "sparks", false, true}};
    return v;
}

std::vector<VideoData> Videos(std::initializer_list<const char*> names) {
    std::vector<VideoData> list;
    for (auto* n : names) {
        list.push_back(Video(n));
        // The result is dropped on purpose. The call fixes the item's cache record before the list
        // is stored, and a later test relies on that record coming back.
        list.back().GetCacheInfo();
    }
    return list;
}
} // namespace

class CacheStore : public CacheFixture {};

TEST_F(CacheStore, EveryPathFromTheBaseFolderNeedsInit) {
    // An empty base path counts as not initialised, so it undoes an earlier Init.
    CacheManager::Init("");
    CacheInfo info{"clip.mp4", "u", "Videos/", std::nullopt};
    VideoData v = Video("Poster1");
    // Path building, reading, writing, checking and deleting are all included, since each has to
    // stop before it uses an empty base as the start of a path.
    const std::vector<std::pair<const char*, std::function<void()>>> ops = {
        {"BaseCachePath", [] { CacheManager::BaseCachePath(); }},
        {"GetInfoFilePath", [] { CacheManager::GetInfoFilePath(ContentType::Video); }},
        {"GetCachePathByCacheInfo", [&] { CacheManager::GetCachePathByCacheInfo(info); }},
        {"GetEffectPathByName", [] { CacheManager::GetEffectPathByName(std::string("sparks")); }},
        {"CacheObject", [&] { CacheManager::CacheObject(std::vector<VideoData>{}, ListInfo(), false); }},
        {"GetObjectByType", [&] { CacheManager::GetObjectByType<std::vector<VideoData>>(ListInfo()); }},
        {"GetObjectsCollection", [] { CacheManager::GetObjectsCollection<VideoData>("Videos/"); }},
        {"CheckCachedFile", [] { CacheManager::CheckCachedFile("Videos/"); }},
        {"CheckFileByInfoAndDelete", [&] { CacheManager::CheckFileByInfoAndDelete(info); }},
        {"DeleteCacheInFolder", [] { CacheManager::DeleteCacheInFolder("Videos/", true); }},
        {"GetBundleDate", [] { CacheManager::GetBundleDate("Effects/"); }},
        {"CacheObjectByType", [&] { CacheManager::CacheObjectByType<VideoData>(&v); }},
        {"GetContentPath", [&] { v.GetContentPath(); }},
    };
    for (const auto& [name, op] : ops) {
        SCOPED_TRACE(name);
        // Caught by hand because the text is compared as well as the type. ADD_FAILURE does not
        // end the test, so the remaining operations still run. The message is matched letter for
        // letter, including its spelling.
        try {
            op();
            ADD_FAILURE() << "no error";
        } catch (const Platform::Error& e) {
            EXPECT_STREQ(e.what(), "Cache Path not initilized!!!");
        }
    }
    // None of the refused calls may leave a file or folder behind. The settings file is the one
    // entry allowed.
    EXPECT_TRUE(Names(dir.path()).empty() || Names(dir.path()) == std::vector<std::string>{"settings.json"});
}

TEST_F(CacheStore, BuildsPathsFromTheBaseFolderAndTheSettings) {
    EXPECT_EQ(CacheManager::BaseCachePath(), base);
    EXPECT_EQ(CacheManager::GetInfoFilePath(ContentType::Video), base + "videos.dat");
    EXPECT_EQ(CacheManager::GetInfoFilePath(ContentType::Effect), base + "effects.dat");
    // A value outside the named content types is given the effects list and is not an error.
    EXPECT_EQ(CacheManager::GetInfoFilePath(static_cast<ContentType>(7)), base + "effects.dat");
    // The update text plays no part in the path, so it may be missing. The next check leaves the
    // folder out too, which means the base folder itself.
    EXPECT_EQ(
        CacheManager::GetCachePathByCacheInfo(CacheInfo{"a.mp4", std::nullopt, "Videos/", std::nullopt}),
        base + "Videos/a.mp4");
    EXPECT_EQ(CacheManager::GetCachePathByCacheInfo(
                  CacheInfo{"videos.dat", std::nullopt, std::nullopt, std::nullopt}),
              base + "videos.dat");
}

TEST_F(CacheStore, StoredListComesBackWholeWithItsCacheRecords) {
    LogCapture log;
    auto list = Videos({"Poster1", "Poster2"});
    CacheManager::CacheObject(list, ListInfo(), false);
    EXPECT_TRUE(log.Contains("<<-- Must be cached -->> videos.dat ======== " + base));
    EXPECT_TRUE(fs::is_regular_file(base + "/videos.dat"));
    EXPECT_EQ(Names(base), std::vector<std::string>{"videos.dat"});

    // Changed between writing and reading. The record has to come from the stored file: were it
    // worked out anew, the folder would read "Changed/" instead of "Videos/".
    manager.cacheConfig->VideoCachePath = "Changed/";
    auto back = CacheManager::GetObjectByType<std::vector<VideoData>>(ListInfo());
    EXPECT_TRUE(log.Contains("FileName ---> " + base + "videos.dat --- dirPath --- "));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].name, "Poster2");
    EXPECT_EQ(back[1].id, "Poster2-id");
    ASSERT_TRUE(back[1].timeline);
    EXPECT_EQ(back[1].timeline->front().effect, "sparks");
    EXPECT_TRUE(back[1].timeline->front().fullscreen);
    EXPECT_EQ(back[1].GetCacheInfo().CachePath, "Videos/"); // the record it was stored with
    EXPECT_EQ(back[1].GetCacheInfo().Name, "Poster2.mp4");
}

TEST_F(CacheStore, ReadingAListBeforeAnythingWasWrittenGivesAnEmptyListAndCreatesNothing) {
    // The base folder does not exist yet at this point, and reading must not create it. The second
    // half repeats this with an existing but empty folder.
    auto list = CacheManager::GetObjectByType<std::vector<VideoData>>(ListInfo());
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(fs::exists(base));
    fs::create_directories(base);
    EXPECT_TRUE(CacheManager::GetObjectByType<std::vector<EffectData>>(ListInfo("effects.dat")).empty());
    EXPECT_TRUE(Names(base).empty());
}

TEST_F(CacheStore, ANameOnlyContainedInAnotherFileIsFoundButNotOpened) {
    TempDir::Write(base + "old_videos.dat", "x");
    // The lookup is satisfied by old_videos.dat because it contains the wanted name, but the path
    // that is opened uses the exact name. The result is therefore an error and not the empty list
    // given when nothing matches.
    EXPECT_THROW(CacheManager::GetObjectByType<std::vector<VideoData>>(ListInfo()), MissingFileError);
}

TEST_F(CacheStore, AStoredObjectOfAnotherTypeIsATypeError) {
    // The file itself is sound but holds a list of another element type, which is told apart from
    // the damaged file below by the kind of error.
    CacheManager::CacheObject(std::vector<EffectData>(1), ListInfo(), false);
    EXPECT_THROW(CacheManager::GetObjectByType<std::vector<VideoData>>(ListInfo()), TypeMismatchError);
    TempDir::Write(base + "videos.dat", "damaged bytes");
    EXPECT_THROW(CacheManager::GetObjectByType<std::vector<VideoData>>(ListInfo()), UnreadableDataError);
}

TEST_F(CacheStore, IsNeedDeleteDecidesWhetherTheFolderIsEmptiedFirst) {
    // The flag concerns files directly in the folder. With true other.dat goes, with false it
    // stays, and the sub folder with its content survives both ways. The written list.dat replaces
    // the old one in either case.
    for (bool isNeedDelete : {false, true}) {
        SCOPED_TRACE(isNeedDelete);
        fs::remove_all(base);
        TempDir::Write(base + "Lists/other.dat", "o");
        TempDir::Write(base + "Lists/list.dat", "old");
        TempDir::Write(base + "Lists/Sub/kept.dat", "k");
        CacheManager::CacheObject(std::string("new"), CacheInfo{"list.dat", "", "Lists/", std::nullopt},
                                  isNeedDelete);
        std::vector<std::string> expected = isNeedDelete
                                                ? std::vector<std::string>{"Sub", "list.dat"}
                                                : std::vector<std::string>{"Sub", "list.dat", "other.dat"};
        EXPECT_EQ(Names(base + "Lists/"), expected);
        EXPECT_EQ(Serializer::ReadFile<std::string>(base + "Lists/list.dat"), "new");
        EXPECT_TRUE(fs::exists(base + "Lists/Sub/kept.dat"));
    }
}

TEST_F(CacheStore, RegisteredObjectIsWrittenUnderItsOwnCacheRecord) {
    VideoData v = Video("Poster1");
    CacheManager::CacheRegObjectByType<VideoData>(&v);
    EXPECT_EQ(Names(base + "Videos/"), std::vector<std::string>{"Poster1.mp4"});
    // The cast picks the overload that takes the object's own cache record. It returns an
    // optional, so a missing file can be told from an empty object.
    auto back = CacheManager::GetObjectByType<VideoData>(static_cast<Managers::ICacheable*>(&v));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, "Poster1-id");
    // The type given to the template has to match the real type of the object.
    EXPECT_THROW(CacheManager::CacheRegObjectByType<EffectData>(&v), TypeMismatchError);
}

TEST_F(CacheStore, ReadingByRecordGivesNoneForNothingAndLogs) {
    LogCapture log;
    // A null object gives no value and a log entry, not an exception.
    EXPECT_FALSE(CacheManager::GetObjectByType<VideoData>(static_cast<Managers::ICacheable*>(nullptr)));
    EXPECT_TRUE(log.Contains("Something went wrong"));
    VideoData v = Video("Poster1");
    // The object is valid but was never stored. That also gives no value, with a different log
    // line from the null case.
    EXPECT_FALSE(CacheManager::GetObjectByType<VideoData>(&v));
    EXPECT_TRUE(log.Contains("All work fine"));
}

TEST_F(CacheStore, ReadingByFolderAndNameTakesTheLastFileContainingIt) {
    // A missing folder, and below it a folder without files, both give no value.
    EXPECT_FALSE(CacheManager::GetObjectByType<std::string>("Stamps/", "item"));
    fs::create_directories(base + "Stamps");
    EXPECT_FALSE(CacheManager::GetObjectByType<std::string>("Stamps/", "item")); // folder without files
    Serializer::WriteFile(base + "Stamps/item_1", std::string("one"));
    // "item" is found in "item_1", so callers can pass the part of the name before a stamp or
    // version.
    EXPECT_EQ(CacheManager::GetObjectByType<std::string>("Stamps/", "item"), "one");
    EXPECT_EQ(CacheManager::GetRightFileName(base + "Stamps", "item"), "item_1");
    EXPECT_EQ(CacheManager::GetRightFileName(base + "Stamps", "nothing"), "");
    EXPECT_EQ(CacheManager::GetRightFileName(base + "Missing", "item"), "");
    // No file contains the name: the name itself is opened.
    EXPECT_THROW(CacheManager::GetObjectByType<std::string>("Stamps/", "other"), MissingFileError);
}

TEST_F(CacheStore, CollectionReadsEveryFileOfTheFolder) {
    EXPECT_TRUE(CacheManager::GetObjectsCollection<VideoData>("Messages/").empty());
    // The sub folder has to be passed over, as it cannot be read as a record.
    fs::create_directories(base + "Messages/Sub");
    for (auto& v : Videos({"a", "b", "c"}))
        Serializer::WriteFile(base + "Messages/" + *v.name, v);
    auto all = CacheManager::GetObjectsCollection<VideoData>("Messages/");
    std::vector<std::string> names;
    for (auto& v : all)
        names.push_back(*v.name);
    // Files may be listed in any order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(CacheStore, BytesAreWrittenOnceUnderThePersistentFolder) {
    LogCapture log;
    // Joined to the persistent data folder itself, which has no trailing separator.
    CacheInfo info{"blob.bin", "", "/Blobs/", std::nullopt};
    CacheManager::CacheObjectByBytes(info, {1, 2, 3});
    EXPECT_EQ(TempDir::Read(dir / "Blobs/blob.bin"), std::string("\x01\x02\x03", 3));
    // The first content wins. Different bytes are passed to show that an existing file is neither
    // replaced nor extended, and that this does not count as an error.
    CacheManager::CacheObjectByBytes(info, {9});
    EXPECT_EQ(TempDir::Read(dir / "Blobs/blob.bin"), std::string("\x01\x02\x03", 3)); // left as it is
    EXPECT_TRUE(log.Errors().empty());

    // Errors end in the log, not with the caller.
    TempDir::Write(dir / "Taken", "a file where the folder should be");
    // The folder cannot be created because a file already has its name.
    CacheManager::CacheObjectByBytes(CacheInfo{"blob.bin", "", "/Taken/", std::nullopt}, {1});
    EXPECT_EQ(log.Errors().size(), 1u);
}

TEST_F(CacheStore, ObjectValidityIsAnsweredAtOnce) {
    CacheInfo info{"blob.bin", "", "/Blobs/", std::nullopt};
    auto missing = CacheManager::IsObjectValid(info);
    // The answer comes wrapped as an asynchronous result, but it is complete on return, so Result
    // gives the value without waiting.
    ASSERT_TRUE(missing.IsDone());
    EXPECT_FALSE(missing.Result());
    TempDir::Write(dir / "Blobs/blob.bin", "x");
    auto present = CacheManager::IsObjectValid(info);
    ASSERT_TRUE(present.IsDone());
    EXPECT_TRUE(present.Result());
    // The refusal is stored in the result. The call itself does not throw, and a caller who never
    // asks for Result or IsFaulted will not notice it.
    auto refused = CacheManager::IsObjectValid(CacheInfo{"../x", "", "", std::nullopt});
    ASSERT_TRUE(refused.IsFaulted());
    EXPECT_THROW(refused.Result(), InvalidValueError);
}

TEST_F(CacheStore, FolderChecksNeedAFileDirectlyInside) {
    EXPECT_FALSE(CacheManager::CheckCachedFolder("Videos/"));
    // Creates the parents as well, since the base folder does not exist before this call.
    CacheManager::CheckCreateCachedFolder("Videos/");
    EXPECT_TRUE(fs::is_directory(base + "Videos/"));
    fs::create_directories(base + "Videos/Sub");
    TempDir::Write(base + "Videos/Sub/deep.mp4", "x");
    // Neither an empty sub folder nor a file deeper down counts as cached content of this folder.
    EXPECT_FALSE(CacheManager::CheckCachedFile("Videos/"));
    TempDir::Write(base + "Videos/Poster1.mp4", "x");
    EXPECT_TRUE(CacheManager::CheckCachedFolder("Videos/"));
    EXPECT_TRUE(CacheManager::CheckCachedFile("Videos/"));
    // This check matches by containment, so "ster1" finds Poster1.mp4. The name "deep" exists one
    // level further down and is not found.
    EXPECT_TRUE(CacheManager::CheckCachedFileByName("Videos/", "ster1"));
    EXPECT_FALSE(CacheManager::CheckCachedFileByName("Videos/", "deep"));
}

TEST_F(CacheStore, DeletingByRecordTakesOnlyTheFileOfExactlyThatName) {
    // Files that merely contain the name belong to other records (myclip.mp4) or are no record's file.
    for (const char* name : {"clip.mp4.a", "myclip.mp4", "clip.mp4", "other.mp4"})
        TempDir::Write(base + "Videos/" + name, name);
    // Deleting is stricter than the checks by name: clip.mp4.a and myclip.mp4 both contain the
    // wanted name and have to stay.
    CacheManager::CheckFileByInfoAndDelete(CacheInfo{"clip.mp4", "", "Videos/", std::nullopt});
    EXPECT_EQ(Names(base + "Videos/"), (std::vector<std::string>{"clip.mp4.a", "myclip.mp4", "other.mp4"}));
    // Now that the exact file is gone, the call must not fall back to one of the names containing
    // it. A missing folder is accepted as well.
    CacheManager::CheckFileByInfoAndDelete("Videos/", "clip.mp4"); // nothing left to match
    CacheManager::CheckFileByInfoAndDelete("Missing/", "clip.mp4");
    EXPECT_EQ(Names(base + "Videos/"), (std::vector<std::string>{"clip.mp4.a", "myclip.mp4", "other.mp4"}));
}

TEST_F(CacheStore, DeletingAFolderEmptiesItAndOptionallyRemovesIt) {
    TempDir::Write(base + "Effects/a", "1");
    TempDir::Write(base + "Effects/Sub/b", "2");
    // Empties the folder including its sub folders, unlike the emptying before a list is stored,
    // which keeps them. The flag decides only whether the folder itself goes.
    CacheManager::DeleteCacheInFolder("Effects/", false);
    EXPECT_TRUE(fs::is_directory(base + "Effects/"));
    EXPECT_TRUE(Names(base + "Effects/").empty());
    CacheManager::DeleteCacheInFolder("Effects/", true);
    EXPECT_FALSE(fs::exists(base + "Effects/"));
    CacheManager::DeleteCacheInFolder("Effects/", true); // gone already: nothing to do
}

TEST_F(CacheStore, EffectPathIsGivenOnlyForADownloadedPackage) {
    // No folder, a folder without the package and finally the package itself are tried in turn. A
    // non-empty path therefore tells the caller that the file exists.
    EXPECT_EQ(CacheManager::GetEffectPathByName(std::string("sparks")), "");
    fs::create_directories(base + "Effects");
    EXPECT_EQ(CacheManager::GetEffectPathByName(std::string("sparks")), "");
    TempDir::Write(base + "Effects/sparks", "pkg");
    EXPECT_EQ(CacheManager::GetEffectPathByName(std::string("sparks")), base + "Effects/sparks");
    EXPECT_EQ(CacheManager::GetEffectPathByName(std::nullopt), "");
    // Joined to the folder, an empty name would point at the Effects folder, which does exist, so
    // it has to be answered separately.
    EXPECT_EQ(CacheManager::GetEffectPathByName(std::string("")), "");
}

TEST_F(CacheStore, BundleDateRoundTripsAndIsEmptyWhenMissing) {
    EXPECT_EQ(CacheManager::GetBundleDate("Effects/"), "");
    fs::create_directories(base + "Effects");
    EXPECT_EQ(CacheManager::GetBundleDate("Effects/"), "");
    // Writing takes the full folder path, with or without a trailing separator, whereas reading
    // takes the folder relative to the base. The second write replaces the first, leaving a single
    // file named "date".
    CacheManager::CacheBundleDate("2020-05-12", base + "Effects");
    EXPECT_EQ(CacheManager::GetBundleDate("Effects/"), "2020-05-12");
    CacheManager::CacheBundleDate("2021-01-01", base + "Effects/");
    EXPECT_EQ(CacheManager::GetBundleDate("Effects/"), "2021-01-01");
    EXPECT_EQ(Names(base + "Effects/"), std::vector<std::string>{"date"});
}

TEST(CacheDates, FormatDateStringKeepsACompactLowerCaseStamp) {
    // Separators are dropped and the rest is lower-cased: "2020-05-12T10:23:45.000Z" loses the
    // dashes, the T, the colons and the dot, and Z becomes z. The T has to go before lower-casing,
    // otherwise "Tt" would give "tt" or nothing.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::string("2020-05-12T10:23:45.000Z"), "20200512102345000z"},
        {std::nullopt, ""},
        {std::string(""), ""},
        {std::string("12/05/2020 10:23"), "120520201023"},
        {std::string("a_b__c"), "abc"},
        {std::string("(A+B)*\"x\"\\y,z"), "abxyz"},
        {std::string("Tt"), "t"}, // only the capital T is a separator
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in.value_or("<none>"));
        EXPECT_EQ(CacheManager::FormatDateString(in), out);
    }
}

TEST(CacheDates, FileDatesAreStampsAfterTheFirstUnderscore) {
    using namespace std::chrono;
    // No Init is needed, as reading a date from a name touches no path.
    CacheManager manager;
    auto expected = sys_days(year(2020) / 5 / 12) + hours(10) + minutes(23);
    EXPECT_EQ(manager.GetFileCacheDate("item_120520201023"), expected);
    // Seconds are cut off and not rounded, so 10:23:59 still gives 1023.
    EXPECT_EQ(CacheManager::DateStamp(expected + seconds(59)), "120520201023");
    EXPECT_EQ(manager.GetFileCacheDate("item_" + CacheManager::DateStamp(expected)), expected);
    // In order: no underscore, extra text after the first underscore, 11 digits, 13 digits, day
    // 32, 31 February, hour 24 with minute 60, a letter, year 0000 and an empty stamp. Twelve
    // digits are thus not sufficient, the parts must also form a real date and time.
    for (const char* bad : {"item120520201023", "a_b_120520201023", "item_32052020102", "item_1205202010234",
                            "item_320520201023", "item_310220201023", "item_120520202460",
                            "item_12052020102x", "item_120500001023", "item_"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(manager.GetFileCacheDate(bad), FormatError);
    }
}

#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cache/CacheConfig.h"
#include "core/CacheInfo.h"
#include "core/ContentType.h"
#include "core/ICacheable.h"
#include "platform/base/Errors.h"
#include "platform/base/Log.h"
#include "platform/loop/Task.h"
#include "platform/scene/SceneObject.h"
#include "platform/store/Serializer.h"

namespace Tovrel::Senvale::Managers {

// The local cache: one base folder holding the catalogues' stored lists, the video files and the effect
// packages. State and operations are class-level; only the settings asset and the expiry pass belong to
// the component.
//
// Every file name and folder that reaches a path here is checked first: a name with "/" or NUL, ".." or an
// absolute folder is refused with InvalidValueError before anything is read, written or deleted.
// Stored files are written beside their target and renamed over it, so they appear whole or not at all.
class CacheManager : public Platform::Component {
public:
    SENVALE_COMPONENT(CacheManager)
    using TimePoint = std::chrono::system_clock::time_point;

    // Set in the scene (the settings file's cache section).
    std::shared_ptr<CacheConfig> cacheConfig;

    // The settings asset of the locator's cache manager; UnsetReferenceError when either is missing.
    static const CacheConfig& Config();

    // Base path and path building.
    static void Init(const std::string& basecachepath);
    static std::string BaseCachePath();
    static std::string GetInfoFilePath(ContentType type);
    static std::string GetCachePathByCacheInfo(const CacheInfo& info);
    static std::string GetEffectPathByName(const std::optional<std::string>& name);

    // Writing.
    template <class T> static void CacheObject(const T& obj, const CacheInfo& cacheInfo, bool isNeedDelete);
    template <class T> static void CacheRegObjectByType(ICacheable* obj);
    static void CacheObjectByBytes(const CacheInfo& cacheInfo, const std::vector<std::uint8_t>& bytes);

    // Reading.
    template <class T> static T GetObjectByType(const CacheInfo& cacheInfo);
    template <class T>
    static std::optional<T> GetObjectByType(const std::string& folderName, const std::string& fileName);
    template <class T> static std::optional<T> GetObjectByType(ICacheable* cacheInfo);
    template <class T> static std::vector<T> GetObjectsCollection(const std::string& path);
    static Platform::Task<bool> IsObjectValid(CacheInfo cacheInfo);

    // Checks.
    static bool CheckCachedFolder(const std::string& path);
    static bool CheckCachedFile(const std::string& folderName);
    static bool CheckCachedFileByName(const std::string& folderName, const std::string& fileName);
    static void CheckCreateCachedFolder(const std::string& folderName);

    // Deleting.
    static void CheckFileByInfoAndDelete(const CacheInfo& cacheInfo);
    static void CheckFileByInfoAndDelete(const std::string& folderName, const std::string& fileName);
    static void DeleteCacheInFolder(const std::string& folderName, bool isDelFolder);
    static std::string GetRightFileName(const std::string& path, const std::string& id);

    // Date names.
    static void CacheBundleDate(const std::string& date, const std::string& folderPath);
    static std::string GetBundleDate(const std::string& folderName);
    static std::string FormatDateString(const std::optional<std::string>& name);
    TimePoint GetFileCacheDate(const std::string& fileName) const;
    // A time as "ddMMyyyyHHmm", universal time.
    static std::string DateStamp(TimePoint time);

    // Maintenance.
    template <class T> static void CacheObjectList(const std::vector<ICacheable*>& objectsforcache);
    static void RevalidateCacheByPath(const std::string& cachepath,
                                      const std::vector<CacheInfo>& objectsForRevalidate);
    template <class T> static void CacheObjectByType(ICacheable* obj);
    static void RevalidateAllCacheByVersion(float version);
    // Moves the tree of base folder + oldFold to base folder + newFold (a renamed cache folder), then
    // removes the old folder. Names already present at the target stay as they are there.
    static void MoveFilesToFolder(const std::string& oldFold, const std::string& newFold);

    // The universal time the stamps are written and expired by; tests set fixed instants.
    static inline std::function<TimePoint()> UtcNow = [] { return std::chrono::system_clock::now(); };

protected:
    template <class T> static void CacheObjectCollection(const std::vector<ICacheable*>& objectsforcache);
    static void RestructCache(ICacheable* cacheobj);
    void CheckExpiredMessages();
    static void DeleteAllCache();
    static void DirectoryCopy(const std::string& oldFolder, const std::string& newFolder);
    static void SendFile(const std::string& fileUrl, const std::string& pathFolder);

private:
    static inline std::string _baseCachePath;

    // The folder text when it stays inside the base folder ("" for none); InvalidValueError otherwise.
    // Folders joined to the persistent data folder (no trailing separator) may start with "/".
    static std::string CheckedFolder(const std::optional<std::string>& folder, bool rooted = false);
    // The name when it is one plain file name; InvalidValueError otherwise (also for none or "").
    static std::string CheckedFileName(const std::optional<std::string>& name);
    // The files directly in a folder, in listing order, without writes still in progress.
    static std::vector<std::filesystem::path> FilesOf(const std::string& folder);
    static std::vector<std::filesystem::path> FoldersOf(const std::string& folder);
    // Creates the folder when missing; whether it exists afterwards.
    static bool EnsureFolder(const std::string& folder);
    static void RemoveFile(const std::filesystem::path& file);
    static void RemoveTree(const std::filesystem::path& path);
    // Deletes every file of the folder but keep.
    static void DeleteFilesExcept(const std::string& folder, const std::string& keep);
    // Deletes the older versions of a collection record (see IsOlderVersion in the source), but keep.
    static void DeleteOlderVersion(const std::string& folder, const std::string& id, const std::string& keep);
    // Deletes, logging each path, every file id + "_" + minute stamp of the folder, but keep. Matched on the
    // exact pattern: myclip_... is another record's file, not one of clip's.
    static void DeleteTimeStamped(const std::string& folder, const std::string& id, const std::string& keep);
    // Removes temporary files of writes and downloads, in the folder and depth levels below it.
    static constexpr int SweepDepth = 3;
    static void SweepPendingWrites(const std::string& folder, int depth);

    template <class T> static T& As(ICacheable* obj);
    template <class T> static void CheckRecords(const std::vector<ICacheable*>& objects);
};

// ---- templates ----

template <class T> T& CacheManager::As(ICacheable* obj) {
    if (!obj)
        throw Platform::MissingValueError("No cache record given");
    auto* typed = dynamic_cast<T*>(obj);
    if (!typed)
        throw Platform::TypeMismatchError("The cache record is not a " + Platform::Stored::TypeTag<T>());
    return *typed;
}

template <class T> void CacheManager::CheckRecords(const std::vector<ICacheable*>& objects) {
    // All of them before the first file is touched, so a bad record cannot leave half a collection.
    for (ICacheable* obj : objects) {
        As<T>(obj);
        CacheInfo info = obj->GetCacheInfo();
        CheckedFolder(info.CachePath);
        CheckedFileName(obj->CacheId());
        CheckedFileName(obj->CacheId().value_or("") + "_" + info.LastModifiedData.value_or(""));
    }
}

template <class T>
void CacheManager::CacheObject(const T& obj, const CacheInfo& cacheInfo, bool isNeedDelete) {
    const std::string base = BaseCachePath();
    const std::string folderName = CheckedFolder(cacheInfo.CachePath);
    const std::string name = CheckedFileName(cacheInfo.Name);
    Platform::Log::Info("<<-- Must be cached -->> " + name + " ======== " + base);
    const std::string folder = base + folderName;
    if (!EnsureFolder(folder))
        return;
    // The folder is cleared only once the new file is in place, so a failed write loses nothing.
    Platform::Serializer::WriteFile(folder + "/" + name, obj);
    if (isNeedDelete)
        DeleteFilesExcept(folder, name);
}

template <class T> void CacheManager::CacheRegObjectByType(ICacheable* obj) {
    T& typed = As<T>(obj);
    CacheInfo info = obj->GetCacheInfo();
    const std::string folder = BaseCachePath() + CheckedFolder(info.CachePath);
    const std::string name = CheckedFileName(info.Name);
    if (!EnsureFolder(folder))
        return;
    Platform::Serializer::WriteFile(folder + name, typed);
}

template <class T> T CacheManager::GetObjectByType(const CacheInfo& cacheInfo) {
    const std::string path = GetCachePathByCacheInfo(cacheInfo);
    const std::string folderName = cacheInfo.CachePath.value_or("");
    Platform::Log::Info("FileName ---> " + path + " --- dirPath --- " + folderName);
    T result{};
    if (!CheckCachedFileByName(folderName, *cacheInfo.Name))
        return result;
    return Platform::Serializer::ReadFile<T>(path);
}

template <class T>
std::optional<T> CacheManager::GetObjectByType(const std::string& folderName, const std::string& fileName) {
    const std::string folder = BaseCachePath() + CheckedFolder(folderName);
    if (!CheckCachedFile(folderName))
        return std::nullopt;
    std::string name = GetRightFileName(folder, fileName);
    if (name.empty())
        name = CheckedFileName(fileName);
    return Platform::Serializer::ReadFile<T>(folder + "/" + name);
}

template <class T> std::optional<T> CacheManager::GetObjectByType(ICacheable* cacheInfo) {
    if (!cacheInfo) {
        Platform::Log::Info("Something went wrong");
        return std::nullopt;
    }
    CacheInfo info = cacheInfo->GetCacheInfo();
    const std::string path = GetCachePathByCacheInfo(info);
    std::optional<T> result;
    if (CheckCachedFileByName(info.CachePath.value_or(""), *info.Name))
        result = Platform::Serializer::ReadFile<T>(path);
    Platform::Log::Info("All work fine");
    return result;
}

template <class T> std::vector<T> CacheManager::GetObjectsCollection(const std::string& path) {
    const std::string folder = BaseCachePath() + CheckedFolder(path);
    std::vector<T> list;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return list;
    for (const auto& file : FilesOf(folder))
        list.push_back(Platform::Serializer::ReadFile<T>(file.string()));
    return list;
}

template <class T> void CacheManager::CacheObjectList(const std::vector<ICacheable*>& objectsforcache) {
    if (objectsforcache.empty())
        return;
    CheckRecords<T>(objectsforcache);
    const std::string folder =
        BaseCachePath() + CheckedFolder(objectsforcache.front()->GetCacheInfo().CachePath);

    std::vector<CacheInfo> infos;
    infos.reserve(objectsforcache.size());
    for (ICacheable* obj : objectsforcache)
        infos.push_back(obj->GetCacheInfo());
    RevalidateCacheByPath(folder, infos);

    std::vector<ICacheable*> toWrite;
    for (size_t i = 0; i < objectsforcache.size(); ++i) {
        auto valid = IsObjectValid(infos[i]);
        if (!valid.Result()) {
            toWrite.push_back(objectsforcache[i]);
            Platform::Log::Info("<color=#ff0000ff> NotValid </color>");
        }
    }
    CacheObjectCollection<T>(toWrite);
}

template <class T> void CacheManager::CacheObjectCollection(const std::vector<ICacheable*>& objectsforcache) {
    if (objectsforcache.empty())
        return;
    CheckRecords<T>(objectsforcache);
    const std::string folder =
        BaseCachePath() + CheckedFolder(objectsforcache.front()->GetCacheInfo().CachePath);
    EnsureFolder(folder);
    for (ICacheable* obj : objectsforcache) {
        const std::string id = *obj->CacheId();
        const std::string name = id + "_" + obj->GetCacheInfo().LastModifiedData.value_or("");
        Platform::Serializer::WriteFile(folder + "/" + name, As<T>(obj));
        DeleteOlderVersion(folder, id, name);
    }
}

template <class T> void CacheManager::CacheObjectByType(ICacheable* obj) {
    T& typed = As<T>(obj);
    const std::string folder = BaseCachePath() + CheckedFolder(obj->GetCacheInfo().CachePath);
    const std::string id = CheckedFileName(obj->CacheId());
    if (!EnsureFolder(folder))
        return;
    const std::string name = id + "_" + DateStamp(UtcNow());
    // The earlier files go once the new one is in place: a failed write keeps the last good one.
    Platform::Serializer::WriteFile(folder + name, typed);
    DeleteTimeStamped(folder, id, name);
}

} // namespace Tovrel::Senvale::Managers

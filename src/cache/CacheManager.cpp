/*
 * Turns cache records into checked paths under one base folder, and stores, finds, dates and
 * deletes the files there. Init has to run first, because BaseCachePath throws until the base is
 * set; CacheObjectByBytes and IsObjectValid work from the app's persistent data folder instead.
 * Folder and file names pass through CheckedFolder and CheckedFileName before they are joined to a
 * base. FilesOf hides unfinished writes from the lookups built on it, and Init sweeps them away.
 * File system errors are thrown as exceptions, which CacheObjectByBytes catches and logs.
 */
#include "cache/CacheManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/Manager.h"
#include "platform/base/WholeFile.h"
#include "platform/store/Application.h"
#include "platform/store/AtomicFile.h"
#include "platform/store/StoredSettings.h"

namespace Tovrel::Senvale::Managers {

namespace fs = std::filesystem;
using Platform::FileSystemError;
using Platform::FormatError;
using Platform::InvalidValueError;
using Platform::Log;

namespace {

// An exception's text is read as a C string, which a NUL would cut short, so it is spelled out as
// \0.
std::string Printable(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\0')
            out += "\\0";
        else
            out += c;
    }
    return out;
}

[[noreturn]] void Refuse(const std::string& text, const char* why) {
    throw InvalidValueError("Refused cache path \"" + Printable(text) + "\": " + why);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty())
        return text;
    // The search resumes after the inserted text, so replacing a with aa ends. An empty pattern
    // would match at every position for ever, hence the early return.
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

std::string Slashed(const std::string& path) {
    return ReplaceAll(path, "\\", "/");
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
bool StartsWith(const std::string& text, const std::string& part) {
    return text.rfind(part, 0) == 0;
}

// Empty text fails the test. The cast matters because functions such as isdigit are undefined for
// negative char values.
bool AllOf(const std::string& text, int (*test)(int)) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

// A file written whole stays under a temporary name until it is complete; one left by a crash is no file of
// the cache. Caches written by earlier versions may still hold "<target>.tmp-<pid>-<n>", that writer's
// temporaries.
bool IsPendingWrite(const std::string& name) {
    if (Platform::IsWholeFileTemporary(name))
        return true;
    size_t mark = name.rfind(".tmp-");
    if (mark == std::string::npos || mark == 0)
        return false;
    // For clip.mp4.tmp-1234-7 the rest is 1234-7, digits on both sides of the dash, so it is a
    // temporary; clip.tmp-new-7 is an ordinary file.
    std::string rest = name.substr(mark + 5);
    size_t dash = rest.find('-');
    return dash != std::string::npos && AllOf(rest.substr(0, dash), isdigit) &&
           AllOf(rest.substr(dash + 1), isdigit);
}

// The stamp of a record collection's file: what follows id + "_". Another record's file can begin with the
// same text (sparks_big_v1 beside sparks), so a file counts as an older version only when its stamp is made
// like the new one: as many "_" in it.
bool IsOlderVersion(const std::string& name, const std::string& id, const std::string& stamp) {
    if (!StartsWith(name, id + "_"))
        return false;
    std::string rest = name.substr(id.size() + 1);
    // With id sparks and stamp v2, sparks_v1 leaves v1, which has no "_" just like v2, and counts
    // as older. sparks_big_v1 leaves big_v1 with one "_" and is spared.
    return std::count(rest.begin(), rest.end(), '_') == std::count(stamp.begin(), stamp.end(), '_');
}

// id + "_" + a minute stamp ("ddMMyyyyHHmm"), as time-stamped records are named.
bool IsTimeStamped(const std::string& name, const std::string& id) {
    constexpr size_t StampDigits = 12;
    return name.size() == id.size() + 1 + StampDigits && StartsWith(name, id + "_") &&
           AllOf(name.substr(id.size() + 1), isdigit);
}

bool IsDirectory(const std::string& path) {
    // The error code overload makes a path that cannot be examined count as no folder instead of
    // throwing.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool IsFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The entries directly in a folder, in listing order.
std::vector<fs::directory_entry> EntriesOf(const std::string& folder) {
    std::error_code ec;
    // The whole listing is gathered before it is returned, so callers can delete or move entries
    // as they go through it without upsetting a live iterator.
    std::vector<fs::directory_entry> out;
    fs::directory_iterator it(folder, ec), end;
    if (ec)
        throw FileSystemError("Cannot list " + folder + ": " + ec.message());
    // A failed increment turns the iterator into the end iterator, which ends the loop normally;
    // the check after the loop is what reports it.
    for (; it != end; it.increment(ec)) {
        if (ec)
            break;
        out.push_back(*it);
    }
    if (ec)
        throw FileSystemError("Cannot list " + folder + ": " + ec.message());
    return out;
}

void MoveFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec == std::errc::cross_device_link) {
        // Another file system: copy, then take the source away.
        ec.clear();
        // Without an overwrite option an existing target is an error, and the source is removed
        // only once the copy has succeeded.
        fs::copy_file(from, to, fs::copy_options::none, ec);
        if (!ec)
            fs::remove(from, ec);
    }
    if (ec)
        throw FileSystemError("Cannot move " + from.string() + " to " + to.string() + ": " + ec.message());
}

} // namespace

// ---- settings and paths ----

const CacheConfig& CacheManager::Config() {
    // Both links are tested on every call, so a missing setup shows up as a named error rather
    // than a null dereference.
    CacheManager* manager = Manager::CacheManager;
    if (!manager)
        throw Platform::UnsetReferenceError("The CacheManager of Manager is not set");
    if (!manager->cacheConfig)
        throw Platform::UnsetReferenceError("The cacheConfig of CacheManager is not set");
    return *manager->cacheConfig;
}

void CacheManager::Init(const std::string& basecachepath) {
    // Folder and file names are appended to this text directly, so it has to end with "/".
    _baseCachePath = basecachepath;
    // Writes and downloads cut short by an earlier end of the app leave temporary files; none can still be
    // under way at start.
    try {
        // On a first run the folder may not exist yet, which is no error. A failing sweep is only
        // logged, so it does not stop the start.
        if (!basecachepath.empty() && IsDirectory(basecachepath))
            SweepPendingWrites(basecachepath, SweepDepth);
    } catch (const std::exception& e) {
        Log::Warning(std::string("Unfinished writes could not all be removed: ") + e.what());
    }
}

std::string CacheManager::BaseCachePath() {
    if (_baseCachePath.empty())
        throw Platform::WrongStateError("Cache Path not initilized!!!");
    return _baseCachePath;
}

std::string CacheManager::GetInfoFilePath(ContentType type) {
    const std::string base = BaseCachePath();
    const CacheConfig& config = Config();
    return base + (type == ContentType::Video ? config.VideoInfoName : config.EffectsInfoName);
}

std::string CacheManager::GetCachePathByCacheInfo(const CacheInfo& info) {
    const std::string base = BaseCachePath();
    // The record's folder must bring its own closing "/": Videos/ and a.mp4 give Videos/a.mp4
    // under the base. A record without a folder names a file directly in the base.
    return base + CheckedFolder(info.CachePath) + CheckedFileName(info.Name);
}

std::string CacheManager::GetEffectPathByName(const std::optional<std::string>& name) {
    // The base and the settings are read before the name is looked at, so a missing setup throws
    // even for an empty name.
    const std::string folder = BaseCachePath() + CheckedFolder(Config().EffectsCachePath);
    if (!name || name->empty())
        return "";
    // A descriptor that is no plain file name ("..", one with "/") names no file of the cache.
    std::string path;
    try {
        path = folder + CheckedFileName(name);
    } catch (const InvalidValueError&) {
        return "";
    }
    // A non-empty result means that the file was there at the time of the check; callers test for
    // "" to learn that it is not cached.
    return IsDirectory(folder) && IsFile(path) ? path : "";
}

std::string CacheManager::CheckedFolder(const std::optional<std::string>& folder, bool rooted) {
    if (!folder)
        return "";
    const std::string& text = *folder;
    if (text.find('\0') != std::string::npos)
        Refuse(text, "a folder name holds no NUL");
    // With rooted set, a leading "/" is let through, because the callers that ask for it append
    // the folder to the persistent data folder.
    if (!rooted && !text.empty() && text.front() == '/')
        Refuse(text, "an absolute folder leaves the cache folder");
    size_t start = 0;
    // Each part between slashes is compared as a whole: a/../b is refused, while a..b/ passes. The
    // bound includes the text's size so that a last part without a closing "/" is examined too.
    while (start <= text.size()) {
        size_t slash = text.find('/', start);
        if (slash == std::string::npos)
            slash = text.size();
        if (slash - start == 2 && text.compare(start, 2, "..") == 0)
            Refuse(text, "\"..\" leaves the cache folder");
        start = slash + 1;
    }
    return text;
}

// Returns the name unchanged or throws, so the result can be appended to a folder and still names
// an entry directly in it.
std::string CacheManager::CheckedFileName(const std::optional<std::string>& name) {
    if (!name)
        Refuse("", "a file name is missing");
    const std::string& text = *name;
    if (text.empty())
        Refuse(text, "a file name is empty");
    if (text.find('\0') != std::string::npos)
        Refuse(text, "a file name holds no NUL");
    if (text.find('/') != std::string::npos)
        Refuse(text, "a file name holds no \"/\"");
    if (text == "." || text == "..")
        Refuse(text, "a file name names no folder");
    return text;
}

std::vector<fs::path> CacheManager::FilesOf(const std::string& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : EntriesOf(folder)) {
        std::error_code ec;
        // Unfinished writes are left out, so lookups never take a partial file for a cached one.
        // Code that must see them too uses EntriesOf.
        if (entry.is_regular_file(ec) && !IsPendingWrite(entry.path().filename().string()))
            files.push_back(entry.path());
    }
    return files;
}

std::vector<fs::path> CacheManager::FoldersOf(const std::string& folder) {
    std::vector<fs::path> folders;
    for (const auto& entry : EntriesOf(folder)) {
        std::error_code ec;
        if (entry.is_directory(ec))
            folders.push_back(entry.path());
    }
    return folders;
}

// Creates missing parents as well. A failure to create throws, so callers that get true can write
// into the folder at once.
bool CacheManager::EnsureFolder(const std::string& folder) {
    if (IsDirectory(folder))
        return true;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        throw FileSystemError("Cannot create folder " + folder + ": " + ec.message());
    return IsDirectory(folder);
}

void CacheManager::RemoveFile(const fs::path& file) {
    std::error_code ec;
    // Removing a file that is already gone is no error here, so a deletion that comes second
    // passes quietly.
    fs::remove(file, ec);
    if (ec)
        throw FileSystemError("Cannot delete " + file.string() + ": " + ec.message());
}

void CacheManager::RemoveTree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec)
        throw FileSystemError("Cannot delete " + path.string() + ": " + ec.message());
}

void CacheManager::DeleteFilesExcept(const std::string& folder, const std::string& keep) {
    // Goes through EntriesOf rather than FilesOf, so unfinished writes are deleted as well;
    // subfolders stay.
    for (const auto& entry : EntriesOf(folder)) {
        std::error_code ec;
        if (entry.is_regular_file(ec) && entry.path().filename() != keep)
            RemoveFile(entry.path());
    }
}

void CacheManager::DeleteOlderVersion(const std::string& folder, const std::string& id,
                                      const std::string& keep) {
    // keep has to be id, a separator and the stamp: sparks_v2 with id sparks gives v2. If keep is
    // shorter than id and separator, substr throws before anything is deleted.
    const std::string stamp = keep.substr(id.size() + 1);
    for (const auto& file : FilesOf(folder)) {
        const std::string name = file.filename().string();
        if (name != keep && IsOlderVersion(name, id, stamp))
            RemoveFile(file);
    }
}

void CacheManager::DeleteTimeStamped(const std::string& folder, const std::string& id,
                                     const std::string& keep) {
    for (const auto& file : FilesOf(folder)) {
        const std::string name = file.filename().string();
        // An empty keep matches no file, so every time-stamped file of the id goes; RestructCache
        // relies on this.
        if (name == keep || !IsTimeStamped(name, id))
            continue;
        Log::Info(Slashed(file.string()));
        RemoveFile(file);
    }
}

void CacheManager::SweepPendingWrites(const std::string& folder, int depth) {
    for (const auto& entry : EntriesOf(folder)) {
        std::error_code ec;
        const std::string name = entry.path().filename().string();
        // Links are passed over before the folder test, which would follow them and could lead the
        // sweep out of the cache.
        if (entry.is_symlink(ec))
            continue;
        if (entry.is_regular_file(ec) && IsPendingWrite(name)) {
            Log::Info("Removed an unfinished write: " + Slashed(entry.path().string()));
            fs::remove(entry.path(), ec);
        } else if (depth > 0 && entry.is_directory(ec)) {
            // Each level down uses up one of depth; at 0 just the files directly in the folder are
            // looked at.
            SweepPendingWrites(entry.path().string(), depth - 1);
        }
    }
}

// ---- writing and reading ----

void CacheManager::CacheObjectByBytes(const CacheInfo& cacheInfo, const std::vector<std::uint8_t>& bytes) {
    // Failures end in the log and not at the caller, who can ask IsObjectValid afterwards whether
    // the file is there.
    try {
        const std::string folder =
            Platform::Application::PersistentDataFolder() + CheckedFolder(cacheInfo.CachePath, true);
        const std::string path = folder + CheckedFileName(cacheInfo.Name);
        if (!EnsureFolder(folder))
            return;
        std::error_code ec;
        // A file already there is kept as it is, so new bytes under the same name take effect only
        // after the old file has been deleted.
        if (fs::exists(path, ec))
            return;
        Platform::WriteFileAtomic(
            path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const std::exception& e) {
        Log::Failure(e);
    }
}

// The record is taken by value so that the coroutine owns it and does not depend on the caller's
// copy. The path is built as in CacheObjectByBytes, and just the file's presence is tested, not
// its content.
Platform::Task<bool> CacheManager::IsObjectValid(CacheInfo cacheInfo) {
    const std::string path = Platform::Application::PersistentDataFolder() +
                             CheckedFolder(cacheInfo.CachePath, true) + CheckedFileName(cacheInfo.Name);
    co_return IsFile(path);
}

// ---- checks ----

bool CacheManager::CheckCachedFolder(const std::string& path) {
    return CheckCachedFile(path);
}

bool CacheManager::CheckCachedFile(const std::string& folderName) {
    const std::string folder = BaseCachePath() + CheckedFolder(folderName);
    // A folder that holds nothing but subfolders or unfinished writes counts as not cached.
    return IsDirectory(folder) && !FilesOf(folder).empty();
}

bool CacheManager::CheckCachedFileByName(const std::string& folderName, const std::string& fileName) {
    if (!CheckCachedFile(folderName))
        return false;
    // The folder name is joined unchecked here because CheckCachedFile has already put it through
    // CheckedFolder. A file matches when its name contains fileName, so clip finds
    // clip_050320240907.
    for (const auto& file : FilesOf(BaseCachePath() + folderName))
        if (Contains(file.filename().string(), fileName))
            return true;
    return false;
}

void CacheManager::CheckCreateCachedFolder(const std::string& folderName) {
    EnsureFolder(BaseCachePath() + CheckedFolder(folderName));
}

// ---- deleting ----

void CacheManager::CheckFileByInfoAndDelete(const CacheInfo& cacheInfo) {
    // A record without a folder means the base folder itself, while one without a name is refused
    // with an exception.
    CheckFileByInfoAndDelete(cacheInfo.CachePath.value_or(""), CheckedFileName(cacheInfo.Name));
}

void CacheManager::CheckFileByInfoAndDelete(const std::string& folderName, const std::string& fileName) {
    const std::string folder = BaseCachePath() + CheckedFolder(folderName);
    // Called for its check alone: a bad name throws even when the folder holds no files.
    CheckedFileName(fileName);
    if (!CheckCachedFile(folderName))
        return;
    // The file of exactly that name only: clip.mp4 never takes myclip.mp4 (another record's file) with it.
    for (const auto& file : FilesOf(folder))
        if (file.filename().string() == fileName) {
            RemoveFile(file);
            return;
        }
}

void CacheManager::DeleteCacheInFolder(const std::string& folderName, bool isDelFolder) {
    const std::string folder = BaseCachePath() + CheckedFolder(folderName);
    if (!IsDirectory(folder))
        return;
    // Subfolders go along with the files. An empty folderName stands for the base folder, so it
    // clears the whole cache.
    for (const auto& entry : EntriesOf(folder))
        RemoveTree(entry.path());
    if (isDelFolder)
        RemoveTree(folder);
}

std::string CacheManager::GetRightFileName(const std::string& path, const std::string& id) {
    if (!IsDirectory(path))
        return "";
    std::string found;
    for (const auto& file : FilesOf(path)) {
        std::string name = file.filename().string();
        // Later matches replace earlier ones, so the last in listing order is returned, and
        // directory listings have no guaranteed order. The result is a bare file name, not a path.
        if (Contains(name, id))
            found = name;
    }
    return found;
}

// ---- date names ----

void CacheManager::CacheBundleDate(const std::string& date, const std::string& folderPath) {
    // folderPath is a complete path here, whereas GetBundleDate takes a folder name relative to
    // the base.
    if (!EnsureFolder(folderPath))
        return;
    // Renamed over an existing stamp, so there is always one whole stamp to read.
    Platform::Serializer::WriteFile((fs::path(folderPath) / "date").string(), date);
}

std::string CacheManager::GetBundleDate(const std::string& folderName) {
    const std::string folder = BaseCachePath() + CheckedFolder(folderName);
    // The folder name must end with "/", because date is appended to it as it stands.
    const std::string path = folder + "date";
    if (!IsDirectory(folder) || !IsFile(path))
        return "";
    return Platform::Serializer::ReadFile<std::string>(path);
}

std::string CacheManager::FormatDateString(const std::optional<std::string>& name) {
    static const std::string marks = " \"*+,()-.T/\\:";
    std::string out;
    for (char c : name.value_or("")) {
        // Separators are dropped and the other letters lowered: 2024-01-02T10:30:00Z becomes
        // 20240102103000z. A capital T is dropped as a date mark, while a small t stays.
        if (c == '_' || marks.find(c) != std::string::npos)
            continue;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

std::string CacheManager::DateStamp(TimePoint time) {
    std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    // The stamp is in UTC with the day first: 5 March 2024, 09:07 gives 050320240907. tm counts
    // months from 0 and years from 1900, hence the additions. Stamps do not sort by time as text,
    // so GetFileCacheDate has to parse them.
    std::snprintf(buf, sizeof buf, "%02d%02d%04d%02d%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min);
    return buf;
}

CacheManager::TimePoint CacheManager::GetFileCacheDate(const std::string& fileName) const {
    // The name is cut at its first "_", so the part before the stamp can hold none itself.
    size_t mark = fileName.find('_');
    std::string text = mark == std::string::npos ? std::string() : fileName.substr(mark + 1);
    auto fail = [&]() -> TimePoint {
        throw FormatError("'" + fileName + "' holds no cache date (name_ddmmyyyyhhmm)");
    };
    // Exactly twelve digits are required, which keeps the substr and stoi calls below within
    // range.
    if (mark == std::string::npos || text.size() != 12 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return fail();
    auto num = [&](size_t at, size_t len) { return std::stoi(text.substr(at, len)); };
    using namespace std::chrono;
    // Reads the fields where DateStamp puts them: 050320240907 gives year 2024 from position 4,
    // month 3 from position 2 and day 5 from position 0.
    year_month_day date{year(num(4, 4)), month(static_cast<unsigned>(num(2, 2))),
                        day(static_cast<unsigned>(num(0, 2)))};
    int hour = num(8, 2), minute = num(10, 2);
    // ok() turns away dates that do not exist, such as 31 February, which the digit test lets
    // through.
    if (!date.ok() || date.year() < year(1) || hour > 23 || minute > 59)
        return fail();
    return sys_days(date) + hours(hour) + minutes(minute);
}

// ---- maintenance ----

void CacheManager::RevalidateCacheByPath(const std::string& cachepath,
                                         const std::vector<CacheInfo>& objectsForRevalidate) {
    // The names are all checked before the first deletion, so a bad record leaves the cache
    // untouched.
    for (const auto& info : objectsForRevalidate)
        if (!info.Name)
            throw Platform::MissingValueError("A cache record to revalidate has no name");
    if (!IsDirectory(cachepath))
        return;
    for (const auto& folder : FoldersOf(cachepath)) {
        Log::Info(folder.string());
        const std::string name = folder.filename().string();
        // A folder is kept when its name begins with a record's name, so clip keeps clip_v2 as
        // well. An empty list claims nothing, and every folder under cachepath is then removed;
        // loose files stay.
        bool claimed = std::any_of(objectsForRevalidate.begin(), objectsForRevalidate.end(),
                                   [&](const CacheInfo& info) { return StartsWith(name, *info.Name); });
        if (!claimed)
            RemoveTree(folder);
    }
}

void CacheManager::RestructCache(ICacheable* cacheobj) {
    if (!cacheobj)
        return;
    const std::string folder = BaseCachePath() + CheckedFolder(cacheobj->GetCacheInfo().CachePath);
    // The id is checked before the folder is looked for, so an unusable id throws even when
    // nothing is cached.
    const std::string id = CheckedFileName(cacheobj->CacheId());
    if (!IsDirectory(folder))
        return;
    DeleteTimeStamped(folder, id, "");
}

void CacheManager::CheckExpiredMessages() {
    const std::string base = BaseCachePath();
    if (!IsDirectory(base))
        return;
    // The time is taken once, so every file in this pass is measured against the same moment.
    const TimePoint now = UtcNow();
    for (const auto& group : FoldersOf(base)) {
        for (const auto& item : FoldersOf(group.string())) {
            const std::string itemName = item.filename().string();
            for (const auto& file : FilesOf(item.string())) {
                const std::string name = file.filename().string();
                // Files that do not carry their folder's name are passed over and their names are
                // not parsed for a date.
                if (!Contains(name, itemName))
                    continue;
                float age =
                    std::chrono::duration<float, std::ratio<60>>(now - GetFileCacheDate(name)).count();
                if (age > 24) {
                    RemoveTree(item);
                    // The folder is gone with its files, so the rest of its listing must not be
                    // looked at.
                    break;
                }
            }
        }
    }
}

void CacheManager::RevalidateAllCacheByVersion(float version) {
    float stored = Platform::StoredSettings::GetFloat("cacheversion", 0);
    // Any difference clears the cache, a lower version as much as a higher one. With nothing
    // stored the value reads 0, so a first run with version 0 deletes nothing.
    if (stored == version)
        return;
    DeleteAllCache();
    // Stored after the deletion: if that throws, the old number remains and the next call tries
    // again.
    Platform::StoredSettings::SetFloat("cacheversion", version);
}

void CacheManager::DeleteAllCache() {
    const std::string base = BaseCachePath();
    // The base folder itself goes too; CheckCreateCachedFolder makes it again together with the
    // folder asked for.
    if (IsDirectory(base))
        RemoveTree(base);
}

void CacheManager::DirectoryCopy(const std::string& oldFolder, const std::string& newFolder) {
    std::vector<fs::path> files, folders;
    for (const auto& entry : EntriesOf(oldFolder)) {
        std::error_code ec;
        if (entry.is_directory(ec))
            folders.push_back(entry.path());
        else if (entry.is_regular_file(ec))
            files.push_back(entry.path());
    }
    // The target has to exist before the files are sent, because a rename does not create folders.
    EnsureFolder(newFolder);
    const std::string target = Slashed(newFolder);
    // The files are moved, not copied, so afterwards the old tree holds its folders and whatever
    // SendFile left behind.
    for (const auto& file : files)
        SendFile(file.string(), target);
    for (const auto& folder : folders) {
        const std::string sub = Slashed(folder.string());
        // Cutting oldFolder off the path leaves the part to append: /c/old/x without /c/old is /x.
        // This needs oldFolder without a closing "/", as MoveFilesToFolder passes it.
        DirectoryCopy(sub, newFolder + ReplaceAll(sub, oldFolder, ""));
    }
}

void CacheManager::SendFile(const std::string& fileUrl, const std::string& pathFolder) {
    const fs::path source(Slashed(fileUrl));
    const fs::path target(pathFolder + "/" + source.filename().string());
    std::error_code ec;
    // The file already at the target wins. The source stays where it is, and MoveFilesToFolder
    // then deletes it with the old tree.
    if (fs::exists(target, ec))
        return;
    MoveFile(source, target);
}

void CacheManager::MoveFilesToFolder(const std::string& oldFold, const std::string& newFold) {
    const std::string base = BaseCachePath();
    auto full = [&](const std::string& folderName) {
        std::string path = base + CheckedFolder(folderName);
        // Closing slashes are stripped so that Videos and Videos/ compare as equal; the size test
        // keeps a lone "/" from becoming empty.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    };
    // The test below adds one "/" to each path to compare whole folder names: Videos to Videos2 is
    // allowed despite the common beginning, Videos to Videos/old is not.
    const std::string from = full(oldFold), to = full(newFold);
    // A tree moved into itself would never end, and one moved over its own parent would be deleted.
    if (from == to || StartsWith(to + "/", from + "/") || StartsWith(from + "/", to + "/"))
        throw InvalidValueError("Cannot move cache folder \"" + oldFold + "\" to \"" + newFold + "\"");
    if (!IsDirectory(from))
        return;
    DirectoryCopy(from, to);
    // Reached only when the move has not thrown, so a failure part of the way leaves the remaining
    // files in the old folder.
    RemoveTree(from);
}

} // namespace Tovrel::Senvale::Managers

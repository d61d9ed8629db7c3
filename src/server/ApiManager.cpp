/*
 * Fetches the remote configuration, the video and effect lists, and the content files. Starting
 * the component launches Configurate, which publishes the built-in configuration, waits for a
 * connection and then tries to overwrite it with the server's document. List requests build their
 * links from that configuration and return text; file requests share Download, which writes into a
 * folder under the cache or data root. Outcomes reach callers through an optional status callback,
 * and downloads and configuration also go to the event log.
 */
#include "server/ApiManager.h"

#include <filesystem>

#include "cache/CacheManager.h"
#include "core/AppEvents.h"
#include "core/CacheInfo.h"
#include "core/Manager.h"
#include "platform/base/Log.h"
#include "platform/net/Reachability.h"
#include "platform/scene/Require.h"
#include "platform/store/Application.h"
#include "server/ExtensionMethods.h"
#include "ui/UIManager.h"

namespace Tovrel::Senvale::Managers {

using namespace Platform;
using Utils::ExtensionMethods;
using Utils::WebRequestStatus;

namespace {

bool Reachable() {
    return Reachability::Current() != Reachability::Offline;
}

UIManager& UI() {
    return Require(Manager::UIManager, "Manager.UIManager");
}

// Configurate sets the static config, so requests that build their address from it need the
// component to have started.
ApiConfig& Config() {
    return Require(ApiManager::config, "ApiManager.config");
}

// Adds a slash only where one is missing: "a" and "f" give "a/f", "a/" and "f" also give "a/f",
// and an empty folder gives just "f".
std::string PathJoin(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// What differs between the kinds of download: the texts, and whether a missing folder is created
// first.
struct DownloadKind {
    const char* successText;
    const char* errorLog;
    bool createFolder;
};

// cacheInfo and kind are references held by a coroutine, so they must outlive the task. The
// callers await it in place and keep kind static; starting it detached would break that. An
// unsuccessful answer is not thrown: the caller resumes normally and learns of it through
// requestStatus.
Task<> Download(std::string address, std::string folder, const CacheInfo& cacheInfo, const DownloadKind& kind,
                ApiManager::StatusCallback requestStatus, uint64_t maxBytes = 0) {
    auto req = WebRequest::Get(address);
    std::string name = cacheInfo.Name.value_or("");
    // Called for its refusal alone, before a folder is created or the request is sent.
    CacheManager::GetCachePathByCacheInfo(cacheInfo); // refuses names and folders that would leave the cache
    std::string target = PathJoin(folder, name);
    if (kind.createFolder && !std::filesystem::exists(folder)) {
        // The error code form lets a failure leave as FileSystemError, with the folder named.
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec)
            throw FileSystemError("Could not create folder " + folder + ": " + ec.message());
    }
    // The body lands under the target name only once it is complete; a failed transfer keeps the old file.
    auto body = std::make_shared<FileBody>(target);
    body->SetLimit(maxBytes);
    req->body = std::move(body);
    AppEvents::Emit("download_started", {{"url", address}, {"file", target}});
    co_await ApiManager::GetResponse(req);
    if (ExtensionMethods::IsSuccessfull(req)) {
        // The captured pointer keeps the request alive through the wait; success is announced only
        // once the progress reads exactly 1.
        auto complete = [req] { return req->IsDone() && req->DownloadProgress() == 1.0f; };
        co_await WaitUntil(complete);
        AppEvents::Emit("download_finished",
                        {{"url", address}, {"file", target}, {"bytes", req->DownloadedBytes()}});
        if (requestStatus)
            requestStatus(WebRequestStatus(req, std::string(kind.successText)));
    } else {
        AppEvents::Emit("download_failed", {{"url", address}, {"file", target}, {"error", req->Error()}});
        Log::Error(kind.errorLog);
        if (requestStatus)
            requestStatus(WebRequestStatus(req, req->Error()));
    }
}

} // namespace

void ApiManager::OnStart() {
    // Nobody awaits the configuration; its progress shows in configStatus_ and its result in the
    // config_loaded event.
    Configurate().Forget();
}

Task<> ApiManager::Configurate() {
    // Published before the first wait, so the built-in addresses can be used while the document is
    // still awaited.
    config = _apiConfig;
    configStatus_ = LoadConfigStatus::LoadStart;
    ApiConfig& settings = Require(_apiConfig, "_apiConfig");
    if (!Reachable()) {
        Log::Info("-----NO INTERNET-----");
        UI().ShowNoInternetPopUp(true);
    }
    // Either wait can outlast this component. The token is tested after each one, before members
    // or the UI are touched again.
    auto alive = Lifetime();
    co_await WaitUntil([] { return Reachable(); });
    if (alive.expired())
        co_return;
    UI().ShowNoInternetPopUp(false);
    auto req = WebRequest::Get(settings.ConfigLink.value_or(""));
    co_await req->Send();
    if (alive.expired())
        co_return; // the scene went away while the document was on its way
    Log::Info("<color=#ff0000ff> Request After Sending </color>");
    // A document that cannot be applied (an error page, damaged JSON) leaves the built-in values in force,
    // so the app still comes up and works from its cache.
    ApiConfig applied = settings;
    // Kept now because the document may itself replace ConfigLink, and the event has to name the
    // address that was really asked.
    std::string link = settings.ConfigLink.value_or("");
    std::string reason; // why the built-in values stay, "" when the document took effect
    // An error answer is not rejected by itself: its body is still tried below, and this flag only
    // chooses the wording of the reason.
    bool failed = req->IsNetworkFailure() || req->IsHttpFailure() || !req->Error().empty();
    try {
        Json::Overwrite(req->Text(), applied);
        // Assigned only after the whole document was read into the copy, so an exception halfway
        // cannot leave a mix of old and new addresses.
        settings = applied;
        if (req->Text().empty())
            reason = failed ? req->Error() : "the document was empty";
    } catch (const std::exception& e) {
        reason = failed ? req->Error() : std::string("the document could not be applied: ") + e.what();
        Log::Error(
            std::string("The configuration document could not be applied; the built-in values stay: ") +
            e.what());
    }
    Log::Info(settings.BaseEndpoint.value_or(""));
    Log::Info("RequestComplete");
    // Set whether or not the document was applied: it means the attempt is over, not that the
    // server's values are in use.
    configStatus_ = LoadConfigStatus::Loaded;
    // An error answer with a usable JSON body gives source "server" plus an error field. A good
    // answer with damaged JSON gives source "built-in" plus a reason.
    nlohmann::json fields = {{"base_endpoint", settings.BaseEndpoint.value_or("")}, {"link", link}};
    fields["source"] = reason.empty() ? "server" : "built-in";
    if (!reason.empty())
        fields["reason"] = reason;
    else if (!req->Error().empty())
        fields["error"] = req->Error(); // an error answer whose body was applied
    AppEvents::Emit("config_loaded", fields);
}

// Gives back the same request it was handed, so Download can ignore the result and go on with its
// own pointer.
Task<std::shared_ptr<WebRequest>> ApiManager::GetResponse(std::shared_ptr<WebRequest> req) {
    co_await req->Send();
    Log::Info("<color=#ff0000ff> Request After Sending </color>");
    co_return req;
}

Task<std::shared_ptr<WebRequest>> ApiManager::GetResponse(std::shared_ptr<WebRequest> req,
                                                          const std::map<std::string, std::string>& headers) {
    // The headers have to be on the request before the other overload sends it.
    for (auto& [name, value] : headers)
        req->SetRequestHeader(name, value);
    co_return co_await GetResponse(req);
}

namespace {
// A failed request yields empty text, just as an empty body would; only the status callback tells
// the two apart. The text arguments are bare pointers read after a wait, so they must be constants
// that last.
Task<std::string> GetList(std::string link, const char* logPrefix, const char* successText,
                          ApiManager::StatusCallback requestStatus, ApiManager::NetworkFailure failure) {
    Log::Info(logPrefix + link);
    auto req = co_await ApiManager::GetResponse(WebRequest::Get(link));
    if (ExtensionMethods::IsSuccessfull(req, failure == ApiManager::NetworkFailure::Announce)) {
        if (requestStatus)
            requestStatus(WebRequestStatus(req, std::string(successText)));
        co_return req->Text();
    }
    if (requestStatus)
        requestStatus(WebRequestStatus(req, req->Error()));
    Log::Info(req->Text());
    co_return std::string();
}
constexpr const char* VideosPrefix = "GetVideosList LINK ---> ";
constexpr const char* VideosLoaded = "Video Array file was loaded sucsessfull!!";
constexpr const char* EffectsPrefix = "GetEffectsList LINK ---> ";
constexpr const char* EffectsLoaded = "Effect Array file was loaded sucsessfull!!";
} // namespace

Task<std::string> ApiManager::GetVideosList(StatusCallback requestStatus) {
    // The short form chooses to have network failures announced; callers wanting otherwise pass
    // their own choice.
    return GetVideosList(std::move(requestStatus), NetworkFailure::Announce);
}

Task<std::string> ApiManager::GetVideosList(StatusCallback requestStatus, NetworkFailure failure) {
    // Not a coroutine itself: the configuration is checked and the link built at the call, so a
    // document applied later does not change this request.
    return GetList(Config().GetVideosLink(), VideosPrefix, VideosLoaded, std::move(requestStatus), failure);
}

Task<std::string> ApiManager::GetEffectsList(StatusCallback requestStatus) {
    return GetEffectsList(std::move(requestStatus), NetworkFailure::Announce);
}

Task<std::string> ApiManager::GetEffectsList(StatusCallback requestStatus, NetworkFailure failure) {
    return GetList(Config().GetEffectsLink(), EffectsPrefix, EffectsLoaded, std::move(requestStatus),
                   failure);
}

Task<> ApiManager::GetContentFromServer(std::string url, CacheInfo cacheInfo, StatusCallback requestStatus,
                                        uint64_t maxBytes) {
    Log::Info("DownloadContent by path " + url);
    // Root and cache path are joined without a separator, so one of them has to bring it. This
    // root is the cache's, while effects and voice files go under the persistent data folder.
    std::string folder = CacheManager::BaseCachePath() + cacheInfo.CachePath.value_or("");
    static const DownloadKind kind{"Content was Downloaded Successfuly", "Content wasn't downloaded!", true};
    co_await Download(url, folder, cacheInfo, kind, std::move(requestStatus), maxBytes);
}

Task<> ApiManager::GetEffectsFromServer(std::string url, CacheInfo cacheInfo, StatusCallback requestStatus) {
    Log::Info("DownloadBundle by path " + url);
    std::string folder = Application::PersistentDataFolder() + cacheInfo.CachePath.value_or("");
    // Passing false means a missing folder is not created here, unlike for content.
    static const DownloadKind kind{"Bundle Downloaded", "Effect is Not downloaded!", false};
    co_await Download(url, folder, cacheInfo, kind, std::move(requestStatus));
}

Task<> ApiManager::GetVoiseContentFromServer(std::string url, CacheInfo cacheInfo,
                                             StatusCallback requestStatus) {
    // Takes a path relative to the server and puts the slash in itself, unlike the joined links of
    // the configuration: "base" and "f" give "base/f".
    std::string address = Config().BaseEndpoint.value_or("") + "/" + url;
    Log::Info("Download Video file by path " + address);
    std::string folder = Application::PersistentDataFolder() + cacheInfo.CachePath.value_or("");
    static const DownloadKind kind{"Video file was Downloaded", "Video file was Not downloaded!", false};
    co_await Download(address, folder, cacheInfo, kind, std::move(requestStatus));
}

} // namespace Tovrel::Senvale::Managers

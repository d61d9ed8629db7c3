#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/loop/Task.h"
#include "platform/net/WebRequest.h"
#include "platform/scene/SceneObject.h"
#include "server/ApiConfig.h"
#include "server/LoadConfigStatus.h"
#include "server/WebRequestStatus.h"

namespace Tovrel::Senvale::Managers {

class CacheInfo;

// Loads the remote configuration when it starts, and makes every request to the content server.
class ApiManager : public Platform::Component {
public:
    SENVALE_COMPONENT(ApiManager)
    using StatusCallback = std::function<void(const Utils::WebRequestStatus&)>;

    static inline ApiConfig* config = nullptr;
    ApiConfig* _apiConfig = nullptr;

    LoadConfigStatus ConfigStatus() const { return configStatus_; }
    void SetConfigStatus(LoadConfigStatus s) { configStatus_ = s; }

    static Platform::Task<std::shared_ptr<Platform::WebRequest>>
    GetResponse(std::shared_ptr<Platform::WebRequest> req);
    static Platform::Task<std::shared_ptr<Platform::WebRequest>>
    GetResponse(std::shared_ptr<Platform::WebRequest> req, const std::map<std::string, std::string>& headers);
    static Platform::Task<std::string> GetVideosList(StatusCallback requestStatus = nullptr);
    static Platform::Task<std::string> GetEffectsList(StatusCallback requestStatus = nullptr);
    // How a list request treats a network failure: the no-internet pop-up, or only the log (a list fetched
    // again in the background while the cache serves).
    enum class NetworkFailure { Announce, Quiet };
    static Platform::Task<std::string> GetVideosList(StatusCallback requestStatus, NetworkFailure failure);
    static Platform::Task<std::string> GetEffectsList(StatusCallback requestStatus, NetworkFailure failure);
    // maxBytes: a larger body fails the download (0: no limit).
    static Platform::Task<> GetContentFromServer(std::string url, CacheInfo cacheInfo,
                                                 StatusCallback requestStatus = nullptr,
                                                 std::uint64_t maxBytes = 0);
    static Platform::Task<> GetEffectsFromServer(std::string url, CacheInfo cacheInfo,
                                                 StatusCallback requestStatus = nullptr);
    static Platform::Task<> GetVoiseContentFromServer(std::string url, CacheInfo cacheInfo,
                                                      StatusCallback requestStatus = nullptr);

protected:
    void OnStart() override;

private:
    Platform::Task<> Configurate();
    LoadConfigStatus configStatus_ = LoadConfigStatus::LoadStart;
};

} // namespace Tovrel::Senvale::Managers

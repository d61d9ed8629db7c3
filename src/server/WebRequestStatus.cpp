#include "server/WebRequestStatus.h"

#include <charconv>

#include "core/Manager.h"
#include "platform/base/Log.h"
#include "platform/scene/Require.h"
#include "ui/UIManager.h"

namespace Tovrel::Senvale::Utils {

using namespace Platform;

bool WebRequestStatus::Failed(const WebRequest& www) {
    return www.IsNetworkFailure() || www.IsHttpFailure() || !www.Error().empty();
}

void WebRequestStatus::TakeOver(const std::shared_ptr<WebRequest>& www) {
    www_ = www;
    if (!www->Error().empty())
        rawErrorMessage_ = www->Error();
    if (!www->GetResponseHeaders().empty())
        responseHeaders_ = www->GetResponseHeaders();
    hasResponse_ = false;
    // The code goes through its decimal text into a 32-bit number, which every real code (and 0) survives.
    std::string digits = std::to_string(static_cast<long long>(www->ResponseCode()));
    int code = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (ec == std::errc() && end == digits.data() + digits.size()) {
        hasResponse_ = true;
        statusCode_ = code;
        Log::Info(std::to_string(code));
    }
}

namespace {
// Not every scene has the shell (tests of the request layer alone); nothing to show or hide then.
Managers::UIManager* Shell() {
    return Managers::Manager::UIManager;
}
} // namespace

WebRequestStatus::WebRequestStatus(std::shared_ptr<WebRequest> www, bool announceNetworkFailure, Judging)
    : Error("") {
    TakeOver(www);
    if (!Failed(*www)) {
        // The server is reachable again: the no-internet pop-up no longer tells the truth.
        auto* ui = Shell();
        if (ui && ui->noInternetPopUp && ui->noInternetPopUp->IsActive())
            ui->ShowNoInternetPopUp(false);
        return;
    }
    Log::Info(std::string("<color=#ff0000ff> HTTPErr - ") + (www->IsHttpFailure() ? "True" : "False") +
              " NetError - " + (www->IsNetworkFailure() ? "True" : "False") + " www.error " + www->Error() +
              "</color>");
    if (www->IsNetworkFailure() && announceNetworkFailure) {
        Require(Managers::Manager::UIManager, "Manager.UIManager").ShowNoInternetPopUp(true);
        Log::Info("<color=#ff0000ff> Cannot resolve destination host </color>");
    }
    isError_ = true;
}

WebRequestStatus::WebRequestStatus(std::shared_ptr<WebRequest> www, std::optional<std::string> text)
    : Error(text.value_or("")) {
    TakeOver(www);
    text_ = std::move(text);
    isError_ = Failed(*www);
}

std::string WebRequestStatus::ToString() const {
    if (!text_ || text_->empty())
        return rawErrorMessage_.value_or("");
    return rawErrorMessage_.value_or("") + " " + *text_;
}

} // namespace Tovrel::Senvale::Utils

#include "server/MainUtils.h"

namespace Tovrel::Senvale::Utils {

using Platform::Debug;

void MainUtils::CheckError(const std::string& error) {
    Debug::Log("Attention - " + error);
    if (error.find("400") != std::string::npos) return;
    if (error.find("404") != std::string::npos)
        Debug::LogError("Server Error (404)");
    else if (error.find("Cannot resolve destination host") != std::string::npos)
        Debug::Log("<color=#ff0000ff> Cannot resolve destination host </color>");
    else if (error.find("Unknown Error") != std::string::npos)
        Debug::Log("<color=#ff0000ff> Unknown Error!! Attention!! </color>");
}

} // namespace Tovrel::Senvale::Utils

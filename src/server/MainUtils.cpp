/*
 * Logs an error text, then adds a second line chosen by the first known phrase found in it.
 */
#include "server/MainUtils.h"

namespace Tovrel::Senvale::Utils {

using Platform::Log;

void MainUtils::CheckError(const std::string& error) {
    Log::Info("Attention - " + error);
    // Tested first, so a text holding both "400" and "404" gets no server error line.
    if (error.find("400") != std::string::npos)
        return;
    if (error.find("404") != std::string::npos)
        Log::Error("Server Error (404)");
    else if (error.find("Cannot resolve destination host") != std::string::npos)
        Log::Info("<color=#ff0000ff> Cannot resolve destination host </color>");
    else if (error.find("Unknown Error") != std::string::npos)
        Log::Info("<color=#ff0000ff> Unknown Error!! Attention!! </color>");
}

} // namespace Tovrel::Senvale::Utils

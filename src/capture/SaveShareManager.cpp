#include "capture/SaveShareManager.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "core/AppEvents.h"
#include "platform/base/Log.h"
#include "platform/capture/PngWriter.h"
#include "platform/os/Gallery.h"

namespace Tovrel::Utils::CaptureAndShare {

using namespace Tovrel::Senvale::Platform;
using Tovrel::Senvale::AppEvents;

namespace {

Gallery::Callback Announce(const char* event, StringCallback saveCallback) {
    return [event, saveCallback](const Gallery::Result& r) {
        if (r.error.empty())
            AppEvents::Emit(event, {{"path", r.path}});
        if (saveCallback)
            saveCallback(r.error);
    };
}

bool Granted(Gallery::Permission p) {
    return p == Gallery::Permission::Granted;
}

} // namespace

bool SaveShareManager::SavePhoto(const std::vector<uint8_t>& subjectBytes, const std::string& fileAlbum,
                                 const std::string& filename, StringCallback saveCallback) {
    return Granted(
        Gallery::SaveImage(subjectBytes, fileAlbum, filename, Announce("photo_saved", saveCallback)));
}

bool SaveShareManager::SavePhoto(const std::string& subjectPath, const std::string& fileAlbum,
                                 const std::string& filename, StringCallback saveCallback) {
    std::ifstream in(subjectPath, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof())
        Log::Error("[SaveShareManager] Cannot read '" + subjectPath + "'");
    return SavePhoto(bytes, fileAlbum, filename, std::move(saveCallback));
}

bool SaveShareManager::SavePhoto(const std::shared_ptr<Texture>& subjectTexture, const std::string& fileAlbum,
                                 const std::string& filename, StringCallback saveCallback) {
    std::vector<uint8_t> bytes;
    if (subjectTexture && subjectTexture->HasPicture())
        bytes = PngWriter::Encode(subjectTexture->Picture());
    return SavePhoto(bytes, fileAlbum, filename, std::move(saveCallback));
}

bool SaveShareManager::SaveVideo(const std::string& subjectPath, const std::string& fileAlbum,
                                 const std::string& filename, StringCallback saveCallback) {
    return Granted(
        Gallery::SaveVideo(subjectPath, fileAlbum, filename, Announce("video_saved", saveCallback)));
}

void SaveShareManager::ShareContent(const std::string& subjectPath) {
    ShareContent(subjectPath, "", "", "", "");
}

void SaveShareManager::ShareContent(const std::string& subjectPath, const std::string& text,
                                    const std::string& title) {
    ShareContent(subjectPath, "", "", text, title);
}

void SaveShareManager::ShareContent(const std::string& subjectPath, const std::string& subject,
                                    const std::string& target, const std::string& text,
                                    const std::string& title) {
    if (std::all_of(subjectPath.begin(), subjectPath.end(), [](unsigned char c) { return std::isspace(c); }))
        return;
    ShareSheet::Request request{subjectPath, ShareSheet::MimeTypeOf(subjectPath), subject, target, text,
                                title};
    ShareSheet::Open(request, [request](const ShareSheet::Result& r) {
        if (!r.error.empty()) {
            Log::Error("[SaveShareManager] Share failed: " + r.error);
            return;
        }
        AppEvents::Emit("shared",
                        {{"path", request.path}, {"mime", request.mime}, {"command", r.commandRan}});
    });
}

} // namespace Tovrel::Utils::CaptureAndShare

/*
 * Passes captures to the gallery and the share sheet and reports the outcomes as app events. The
 * photo overloads reduce a file or a texture to bytes and meet in the byte version, while videos
 * are handed over by path. Announce builds the callback for both kinds of save: it emits the event
 * first and then calls the caller's callback with the error text, empty on success.
 */
#include "capture/SaveShareManager.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/AppEvents.h"
#include "platform/base/Log.h"
#include "platform/capture/PngWriter.h"
#include "platform/os/Gallery.h"

namespace Tovrel::Utils::CaptureAndShare {

using namespace Tovrel::Senvale::Platform;
using Tovrel::Senvale::AppEvents;
namespace fs = std::filesystem;

namespace {

// A video the gallery could not take stays beside the recorder's files, under a name the recorder never
// deletes, so the capture is not lost with the next recording. A link costs no space on a full disk.
std::string KeepUnsaved(const std::string& source) {
    const fs::path from(source);
    // Staying in the same folder keeps the link on one file system, which a hard link requires.
    // The data remains under this name when the recorder's own name is deleted.
    const fs::path kept = from.parent_path() / ("Unsaved_" + from.filename().string());
    std::error_code ec;
    // A copy already kept under this name is reused, and its path is returned as for a new link.
    // An empty result means that no link could be made.
    if (!fs::exists(kept, ec))
        fs::create_hard_link(from, kept, ec);
    return ec ? "" : kept.string();
}

// A failed save is an event of its own, which the run's summary counts as a failure.
Gallery::Callback Announce(const char* event, const char* kind, std::string source,
                           StringCallback saveCallback) {
    // Captures the strings and the callback by value, so they outlast this call. The event and
    // kind are bare pointers, so they must be string literals or live as long.
    return [event, kind, source, saveCallback](const Gallery::Result& r) {
        if (r.error.empty()) {
            AppEvents::Emit(event, {{"path", r.path}});
        } else {
            nlohmann::json fields = {{"kind", kind}, {"error", r.error}};
            // Photos pass an empty source, so just a failed video is kept and can carry the "kept"
            // field.
            if (!source.empty())
                if (std::string kept = KeepUnsaved(source); !kept.empty())
                    fields["kept"] = kept;
            AppEvents::Emit("save_failed", fields);
        }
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
    // The returned bool tells just whether permission was granted; whether the save worked comes
    // through saveCallback.
    return Granted(Gallery::SaveImage(subjectBytes, fileAlbum, filename,
                                      Announce("photo_saved", "photo", "", saveCallback)));
}

bool SaveShareManager::SavePhoto(const std::string& subjectPath, const std::string& fileAlbum,
                                 const std::string& filename, StringCallback saveCallback) {
    std::ifstream in(subjectPath, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The buffer iterators do not change the stream's state, so this catches a file that could not
    // be opened. The call still goes on, with empty bytes.
    if (!in && !in.eof())
        Log::Error("[SaveShareManager] Cannot read '" + subjectPath + "'");
    return SavePhoto(bytes, fileAlbum, filename, std::move(saveCallback));
}

bool SaveShareManager::SavePhoto(const std::shared_ptr<Texture>& subjectTexture, const std::string& fileAlbum,
                                 const std::string& filename, StringCallback saveCallback) {
    std::vector<uint8_t> bytes;
    // A missing texture or one without a picture goes on as empty bytes.
    if (subjectTexture && subjectTexture->HasPicture())
        bytes = PngWriter::Encode(subjectTexture->Picture());
    return SavePhoto(bytes, fileAlbum, filename, std::move(saveCallback));
}

bool SaveShareManager::SaveVideo(const std::string& subjectPath, const std::string& fileAlbum,
                                 const std::string& filename, StringCallback saveCallback) {
    return Granted(Gallery::SaveVideo(subjectPath, fileAlbum, filename,
                                      Announce("video_saved", "video", subjectPath, saveCallback)));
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
    // An empty path also counts as blank, because all_of is true for an empty range. The parameter
    // is unsigned char because isspace is undefined for negative values.
    if (std::all_of(subjectPath.begin(), subjectPath.end(), [](unsigned char c) { return std::isspace(c); }))
        return;
    ShareSheet::Request request{subjectPath, ShareSheet::MimeTypeOf(subjectPath), subject, target, text,
                                title};
    // The request is copied into the callback, which may need it after this function has returned.
    // A failed share is logged and emits no event, unlike a failed save.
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

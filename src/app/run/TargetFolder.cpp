/*
 * Turns a folder of pictures into described targets and the lines that tell the user what was
 * refused or is doubtful. The files are sorted, decoded in parallel a batch at a time, and handed
 * to one tracker that keeps the descriptions. Results are held by file index until the end, when
 * they are split into targets, refusals and warnings. The caller logs those lines, except when no
 * target is left: then they are logged here before the throw.
 */
#include "app/run/TargetFolder.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include <malloc.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/cli/Args.h"
#include "platform/ar/ImageTargetTracker.h"
#include "platform/base/Log.h"

namespace Tovrel::Senvale::App {

namespace fs = std::filesystem;
using namespace Platform;

TargetFolder ReadTargetFolder(const std::string& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec))
        throw UsageError("target folder " + dir + " does not exist");
    if (!fs::is_directory(dir, ec))
        throw UsageError("target folder " + dir + " is not a folder");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::string ext = entry.path().extension().string();
        // The extension is lowered so that "A.PNG" counts too. The unsigned char matters: tolower
        // is undefined for negative values other than EOF.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (entry.is_regular_file(ec) &&
            (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp" || ext == ".webp"))
            files.push_back(entry.path());
    }
    // A directory is iterated in no fixed order. Sorting keeps the targets in the same order from
    // run to run, and BuildAr compares their names with the tracker's list in order.
    std::sort(files.begin(), files.end());
    std::map<std::string, fs::path> byName;
    for (const auto& f : files) {
        // The stem alone is the name, so logo.png and logo.jpg collide; emplace keeps the first,
        // and the message can show both.
        auto [it, fresh] = byName.emplace(f.stem().string(), f);
        if (!fresh)
            throw UsageError("two target images are named '" + it->first + "': " + it->second.string() +
                             " and " + f.string());
    }
    // A tracker of its own rates every image the way the scene's will, a batch at a time: a collection of
    // large pictures is never decoded all at once.
    constexpr size_t kBatch = 128;
    // These lists run parallel to files and get their full size here, so that the workers fill
    // separate slots without a lock. An empty why[i] means that image i is usable.
    std::vector<TargetImage> read(files.size());
    std::vector<std::string> why(files.size()), warned(files.size());
    auto check = std::make_shared<ImageTargetTracker>();
    // 300 files make the batches 0-128, 128-256 and 256-300, the upper bound excluded.
    for (size_t from = 0; from < files.size(); from += kBatch) {
        const size_t to = std::min(files.size(), from + kBatch);
        // Decoded on several cores: each file is its own.
        cv::parallel_for_(cv::Range(int(from), int(to)), [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i) {
                read[i] = {files[i].stem().string(), files[i].string(), {}, {}};
                // Caught inside the worker, so that a file that fails to decode costs only itself
                // and not its batch.
                try {
                    read[i].image = cv::imread(read[i].file, cv::IMREAD_COLOR);
                } catch (const cv::Exception&) {
                    read[i].image.release(); // refused below as unreadable
                }
                // Noted while the picture is still there: BuildAr shapes the video plane by this
                // size after the pixels are gone.
                read[i].size = read[i].image.size();
            }
        });
        std::vector<ImageTargetTracker::TargetSource> sources;
        // Unreadable files are left out of sources, so its indexes drift from those of files. If
        // files 0 and 2 of three can be read, sourceOf is {0, 2}, and errors[1] belongs to file 2.
        std::vector<size_t> sourceOf;
        for (size_t i = from; i < to; ++i) {
            if (read[i].image.empty()) {
                why[i] = "Target '" + read[i].name + "' (" + read[i].file + ") cannot be read as an image";
                continue;
            }
            sources.push_back({read[i].name, read[i].image, read[i].file});
            sourceOf.push_back(i);
        }
        std::vector<std::string> errors, warnings;
        check->AddTargets(sources, errors, false, &warnings);
        for (size_t k = 0; k < sources.size(); ++k) {
            why[sourceOf[k]] = errors[k];
            warned[sourceOf[k]] = warnings[k];
        }
        // What the scene needs of a described image is in the check's tracker.
        sources.clear();
        for (size_t i = from; i < to; ++i)
            read[i].image.release();
    }
    TargetFolder out;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!why[i].empty()) {
            out.refused.push_back(why[i]);
            continue;
        }
        if (!warned[i].empty())
            out.warnings.push_back(warned[i]);
        out.targets.push_back(std::move(read[i]));
    }
    out.described = check;
    // The decoded images were freed a batch at a time, into memory the allocator would otherwise keep.
    malloc_trim(0);
    if (out.targets.empty()) {
        // The throw drops out, so the caller would have no refusals left to report.
        ReportTargetFolder(out);
        throw UsageError("no usable target image in " + dir);
    }
    return out;
}

void ReportTargetFolder(const TargetFolder& folder) {
    for (const auto& line : folder.refused)
        Log::Error(line);
    for (const auto& line : folder.warnings)
        Log::Warning(line);
}

std::vector<std::string> LookAlikeWarnings(const ImageTargetTracker& tracker) {
    std::vector<std::string> lines;
    for (const auto& pair : tracker.LookAlikes())
        lines.push_back("Targets '" + pair.first + "' and '" + pair.second + "' look alike (" +
                        std::to_string(pair.shared) +
                        " features of one lie on the other): the tracker may take one for the other");
    return lines;
}

} // namespace Tovrel::Senvale::App

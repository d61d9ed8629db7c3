#pragma once
#include <set>
#include <string>
#include <vector>

namespace Tovrel::Senvale {
struct VideoData;
}

namespace Tovrel::Senvale::App {

class RunSummary;

// Mistakes in the content that a user can fix, named where they can be fixed: a timeline time that cannot
// be read (its record, entry and field), a target image whose name no video record has (with the record
// names nearest to it), a video record whose target image is missing. Each is logged once as a warning and
// counted in the summary, whenever a video list arrives.
class ContentCheck {
public:
    // targetNames: the names of the target images in use; targetsDir: their folder ("" when none was given,
    // and then records are not asked for an image).
    ContentCheck(std::vector<std::string> targetNames, std::string targetsDir, RunSummary& summary);

    // Looks at the video list in force, once per list the catalogue takes.
    void Watch();
    // The checks of one list, for whoever has records in hand.
    std::vector<std::string> Problems(const std::vector<VideoData>& records) const;

private:
    void Report(const std::string& problem);

    std::vector<std::string> targetNames_;
    std::string targetsDir_;
    RunSummary& summary_;
    const void* lastList_ = nullptr;
    size_t lastSize_ = 0;
    std::set<std::string> reported_;
};

// Names among candidates nearest to name (ignoring case, a few edits at most), nearest first, at most three.
std::vector<std::string> NearestNames(const std::string& name, const std::vector<std::string>& candidates);

} // namespace Tovrel::Senvale::App

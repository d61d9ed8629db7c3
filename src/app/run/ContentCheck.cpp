/*
 * Compares the video list in force with the target images of the run and words each mismatch for
 * the user. Watch notices a new list, Problems builds the messages without side effects, and
 * Report passes on those not seen before. NearestNames supplies the suggestions for a target
 * without a record.
 */
#include "app/run/ContentCheck.h"

#include <algorithm>
#include <cctype>

#include "app/run/RunSummary.h"
#include "catalogue/VideoInfo.h"
#include "core/Duration.h"
#include "core/Manager.h"
#include "core/VideoData.h"
#include "platform/base/Log.h"
#include "presentation/ContentManager.h"

namespace Tovrel::Senvale::App {

namespace {

std::string Lower(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 127 can have as plain char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Edits (insert, delete, replace) that turn a into b.
size_t EditDistance(const std::string& a, const std::string& b) {
    // One row of the edit table is enough. After round i, row[j] holds the edits from the first i
    // bytes of a to the first j of b. For "ab" and "b" the row goes 0 1, then 1 1, then 2 1, and
    // the answer is 1.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Holds the value up and to the left, which the row has already overwritten by the time it
        // is needed.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Names longer than this are not compared letter by letter: a long name that matches nothing is no typo.
constexpr size_t kLongestComparedName = 256;
constexpr size_t kNearestShown = 3;

// Quotes make an empty name visible in a message.
std::string Quoted(const std::string& name) {
    return "'" + name + "'";
}

} // namespace

std::vector<std::string> NearestNames(const std::string& name, const std::vector<std::string>& candidates) {
    if (name.size() > kLongestComparedName)
        return {};
    const std::string lower = Lower(name);
    // A third of the name may be wrong, and always two letters: "Poster1" for "poster-1".
    const size_t allowed = std::max<size_t>(2, lower.size() / 3);
    std::vector<std::pair<size_t, std::string>> near;
    for (const auto& c : candidates) {
        if (c.size() > kLongestComparedName)
            continue;
        size_t d = EditDistance(lower, Lower(c));
        if (d <= allowed)
            near.emplace_back(d, c);
    }
    // Stable, so candidates equally far away keep the order of the list.
    std::stable_sort(near.begin(), near.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (size_t i = 0; i < near.size() && i < kNearestShown; ++i)
        out.push_back(near[i].second);
    return out;
}

ContentCheck::ContentCheck(std::vector<std::string> targetNames, std::string targetsDir, RunSummary& summary)
    : targetNames_(std::move(targetNames)), targetsDir_(std::move(targetsDir)), summary_(summary) {}

void ContentCheck::Watch() {
    Managers::ContentManager* cm = Managers::Manager::ContentManager;
    if (!cm || !cm->VideosContentInfo)
        return;
    // An empty list is passed over without being remembered, so the same list coming back after it
    // is not checked again.
    const auto& list = cm->VideosContentInfo->CurrentContent();
    if (!list || list->empty())
        return;
    // A list the catalogue takes anew is another vector, or the same one refilled.
    if (list->data() == lastList_ && list->size() == lastSize_)
        return;
    // Kept as a bare address for comparing; it is not read through, since the vector may be gone
    // by the next call.
    lastList_ = list->data();
    lastSize_ = list->size();
    for (const auto& problem : Problems(*list))
        Report(problem);
}

std::vector<std::string> ContentCheck::Problems(const std::vector<VideoData>& records) const {
    // A server list of thousands for a handful of printed targets is no mistake line by line: the first few
    // are named, the rest counted.
    constexpr size_t kNamedEach = 5;
    std::vector<std::string> problems;
    std::vector<std::string> recordNames;
    size_t withoutImage = 0;
    for (const auto& record : records) {
        // A record without a name is checked as "", and its label still shows the id when there is
        // one.
        const std::string name = record.name.value_or("");
        recordNames.push_back(name);
        const std::string label =
            "video record " + Quoted(name) + (record.id ? " (id " + *record.id + ")" : std::string());
        if (record.timeline) {
            for (size_t i = 0; i < record.timeline->size(); ++i) {
                const VideoTimeline& entry = (*record.timeline)[i];
                for (auto [field, text] :
                     {std::pair{"timecode", &entry.timecode}, std::pair{"endtimecode", &entry.endtimecode}}) {
                    try {
                        // Called just for its exception; the parsed time is not used. Each field
                        // has its own try, so one entry can give two problems, and entries are
                        // numbered from 1.
                        Duration::Parse(*text);
                    } catch (const std::exception& e) {
                        problems.push_back(label + ", timeline entry " + std::to_string(i + 1) + ", \"" +
                                           field + "\": " + e.what());
                    }
                }
            }
        }
        // The order of the conditions does the counting: the counter grows only when a folder was
        // given and the name has no target. With 8 such records, 5 are named and the line after
        // the loop says 3 more.
        if (!targetsDir_.empty() &&
            std::find(targetNames_.begin(), targetNames_.end(), name) == targetNames_.end() &&
            ++withoutImage <= kNamedEach)
            problems.push_back(label + " has no target image in " + targetsDir_ +
                               ": nothing in view can start its video");
    }
    if (withoutImage > kNamedEach)
        problems.push_back(std::to_string(withoutImage - kNamedEach) +
                           " more video records have no target image in " + targetsDir_);
    size_t withoutRecord = 0;
    // Unlike the check above, this one also runs without a targets folder. Past the fifth miss it
    // just counts, which also spares the costly name comparison.
    for (const auto& target : targetNames_) {
        if (std::find(recordNames.begin(), recordNames.end(), target) != recordNames.end())
            continue;
        if (++withoutRecord > kNamedEach)
            continue;
        std::string problem = "target " + Quoted(target) + " has no video record";
        std::vector<std::string> near = NearestNames(target, recordNames);
        // Names that differ only in case have distance 0 and so sort first, which is why looking
        // at the front is enough.
        if (!near.empty() && Lower(near.front()) == Lower(target))
            problem +=
                ": the record " + Quoted(near.front()) + " differs only in case (names must match exactly)";
        else if (!near.empty()) {
            problem += "; nearest record names: ";
            for (size_t i = 0; i < near.size(); ++i)
                problem += (i ? ", " : "") + Quoted(near[i]);
        }
        problems.push_back(problem);
    }
    if (withoutRecord > kNamedEach)
        problems.push_back(std::to_string(withoutRecord - kNamedEach) +
                           " more target images have no video record");
    return problems;
}

void ContentCheck::Report(const std::string& problem) {
    // Keyed by the full text, so a refreshed list with the same mistake stays quiet while a
    // changed message is reported.
    if (!reported_.insert(problem).second)
        return;
    Platform::Log::Warning(problem);
    summary_.AddContentProblem(problem);
}

} // namespace Tovrel::Senvale::App

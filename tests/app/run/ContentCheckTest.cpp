/*
 * Compares target names with video records and checks that the records' times can be read. The
 * helpers build small records and look for a piece of text in the reported problems, so the first
 * test depends on neither the order nor the full wording of the lines. The second covers the
 * search for similar names directly.
 */
#include <gtest/gtest.h>

#include "app/run/ContentCheck.h"
#include "app/run/RunSummary.h"
#include "core/VideoData.h"

using namespace Tovrel::Senvale;

namespace {

// The id is derived from the name, so a message about record 'Poster1' must also show 'v-Poster1'.
VideoData Record(const std::string& name, std::vector<VideoTimeline> timeline = {}) {
    VideoData v;
    v.name = name;
    v.id = "v-" + name;
    v.timeline = std::move(timeline);
    return v;
}

// nullopt stands for a time the entry does not have, as opposed to one whose text cannot be read.
VideoTimeline Entry(std::optional<std::string> at, std::optional<std::string> end) {
    VideoTimeline t;
    t.timecode = std::move(at);
    t.endtimecode = std::move(end);
    t.effect = "sparkle";
    return t;
}

bool Has(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(ContentCheck, NamesEachMistakeWhereItCanBeFixed) {
    App::RunSummary summary;
    App::ContentCheck check({"graffiti", "Poster1", "Postr2", "Lonely"}, "targets", summary);
    const auto problems = check.Problems({
        Record("Graffiti"),
        Record("Poster1",
               {Entry("00:00:01", "00:00:02"), Entry("00:00:5x", "00:00:09"), Entry(std::nullopt, "0")}),
        Record("Poster2"),
        Record("Elsewhere"),
    });
    for (const char* part : {
             // The record, the entry and the field of a time that cannot be read.
             "video record 'Poster1' (id v-Poster1), timeline entry 2, \"timecode\": '00:00:5x'",
             "video record 'Poster1' (id v-Poster1), timeline entry 3, \"timecode\":",
             // A target name that only differs in case, and one that is a letter off.
             "target 'graffiti' has no video record: the record 'Graffiti' differs only in case",
             "target 'Postr2' has no video record; nearest record names: 'Poster2', 'Poster1'",
             "target 'Lonely' has no video record",
             // A record whose target image is not in the folder.
             "video record 'Elsewhere' (id v-Elsewhere) has no target image in targets",
         })
        EXPECT_TRUE(Has(problems, part)) << part;
    // Entries are numbered from 1, so this is the entry of Poster1 with two readable times.
    EXPECT_FALSE(Has(problems, "entry 1")) << "a good entry is no problem";
    // The semicolon introduces the hint with the nearest names, so its absence shows that no hint
    // was added.
    EXPECT_FALSE(Has(problems, "'Lonely' has no video record;")) << "no name is near 'Lonely'";
}

TEST(ContentCheck, NearestNamesIgnoreCaseAndKeepToAFewEdits) {
    // With case ignored, Poster1 is one edit away (drop the dash) and Poster12 is two, which also
    // explains the order.
    EXPECT_EQ(App::NearestNames("poster-1", {"Poster1", "Poster12", "Banner"}),
              (std::vector<std::string>{"Poster1", "Poster12"}));
    EXPECT_TRUE(App::NearestNames("abc", {"xyz", "defgh"}).empty());
    EXPECT_TRUE(App::NearestNames(std::string(1000, 'a'), {std::string(1000, 'a')}).empty())
        << "long names are not compared letter by letter";
}

/*
 * Reads target folders and checks both ways a read can end: with the usable targets plus a list of
 * refused images, or with a UsageError whose text names the cause. Log captures show who reports
 * what. A successful read stays silent and leaves the refusals to ReportTargetFolder, while a read
 * that finds nothing usable logs them itself before it throws.
 */
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "TempDir.h"
#include "app/cli/Args.h"
#include "app/run/TargetFolder.h"
#include "platform/ar/ImageTargetTracker.h"
#include "platform/ar/ProceduralImage.h"
#include "platform/base/Log.h"

using namespace Tovrel::Senvale;

namespace {

// The text of the UsageError that reading dir ends with, "" when it gives targets.
std::string RefusalOf(const std::string& dir) {
    try {
        App::ReadTargetFolder(dir);
    } catch (const App::UsageError& e) {
        return e.what();
    }
    // An empty result fails the search in the cases below, because each of them expects some text.
    return "";
}

} // namespace

TEST(TargetFolder, RefusesImagesByNameOnceAndHandsOnWhatItDescribed) {
    TempDir dir;
    cv::imwrite(dir / "Poster.png", Platform::ProceduralImage::Target(1, {480, 640}));
    cv::imwrite(dir / "Plain.png", cv::Mat(300, 300, CV_8UC3, cv::Scalar(90, 90, 90)));
    TempDir::Write(dir / "Broken.jpg", "no picture here");
    TempDir::Write(dir / "notes.txt", "not an image file at all");
    // Has to exist before the read, so that its emptiness afterwards says something about the
    // read.
    Platform::LogCapture log;
    App::TargetFolder folder = App::ReadTargetFolder(dir.path());
    ASSERT_EQ(folder.targets.size(), 1u);
    EXPECT_EQ(folder.targets[0].name, "Poster");
    // The check hands on what it described: the usable targets only.
    ASSERT_TRUE(folder.described);
    EXPECT_EQ(folder.described->TargetNames(), std::vector<std::string>{"Poster"});
    ASSERT_EQ(folder.refused.size(), 2u);
    EXPECT_NE(folder.refused[0].find("Broken"), std::string::npos);
    EXPECT_NE(folder.refused[1].find("Plain"), std::string::npos);
    // Reading logs nothing: whoever reads reports each line once.
    EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
    // Reporting is a separate step that turns each refused image into one error line, here Broken
    // and Plain.
    App::ReportTargetFolder(folder);
    EXPECT_EQ(log.Errors().size(), 2u);
}

TEST(TargetFolder, EndsWithOneLineForAFolderThatGivesNoTarget) {
    TempDir dir;
    // Both pictures would be usable, so the shared name alone ends the read.
    cv::imwrite(dir / "Poster.png", Platform::ProceduralImage::Target(1, {480, 640}));
    cv::imwrite(dir / "Poster.jpg", Platform::ProceduralImage::Target(2, {480, 640}));
    TempDir flat;
    cv::imwrite(flat / "Flat.png", cv::Mat(200, 200, CV_8UC3, cv::Scalar(90, 90, 90)));
    TempDir empty;
    // Used as a folder path below: it exists, so it needs another message than a missing folder.
    TempDir::Write(dir / "file.txt", "");
    struct Case {
        std::string dir, says;
    } cases[] = {
        {dir / "missing", "target folder " + (dir / "missing") + " does not exist"},
        {dir / "file.txt", "is not a folder"},
        {dir.path(),
         "two target images are named 'Poster': " + (dir / "Poster.jpg") + " and " + (dir / "Poster.png")},
        {flat.path(), "no usable target image in " + flat.path()},
        {empty.path(), "no usable target image in " + empty.path()},
    };
    for (const auto& c : cases) {
        Platform::LogCapture log;
        EXPECT_NE(RefusalOf(c.dir).find(c.says), std::string::npos) << c.dir << ": " << RefusalOf(c.dir);
    }
    // A folder of nothing usable says why for each image, once, before it ends.
    Platform::LogCapture log;
    // The readings in the loop went to other captures. This one sees a single read, so one error
    // line means nothing was said twice.
    RefusalOf(flat.path());
    ASSERT_EQ(log.Errors().size(), 1u);
    EXPECT_NE(log.Errors()[0].find("Flat"), std::string::npos);
}

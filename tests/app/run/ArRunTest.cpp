/*
 * Checks how a folder of pictures becomes a list of named targets. The one test fills a temporary
 * folder with a usable picture, a flat grey one, a file that does not decode and a text file,
 * loads it, then adds a second Poster and loads again.
 */
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "TempDir.h"
#include "app/run/ArRun.h"
#include "platform/ar/ProceduralImage.h"

using namespace Tovrel::Senvale;

TEST(ArRunTest, TargetImagesAreRefusedByNameAndTwoOfOneNameAreAnError) {
    TempDir dir;
    cv::imwrite(dir / "Poster.png", Platform::ProceduralImage::Target(1, {480, 640}));
    cv::imwrite(dir / "Plain.png", cv::Mat(300, 300, CV_8UC3, cv::Scalar(90, 90, 90)));
    TempDir::Write(dir / "Broken.jpg", "no picture here");
    TempDir::Write(dir / "notes.txt", "not an image file at all");
    std::vector<App::TargetImage> targets;
    std::vector<std::string> refused;
    std::string error;
    std::shared_ptr<const Platform::ImageTargetTracker> described;
    ASSERT_TRUE(App::LoadTargetImages(dir.path(), targets, refused, error, &described)) << error;
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].name, "Poster");
    // The check hands on what it described: the usable targets only.
    ASSERT_TRUE(described);
    EXPECT_EQ(described->TargetNames(), std::vector<std::string>{"Poster"});
    // Four files give two refusals: notes.txt is neither a target nor refused. Broken comes before
    // Plain although Plain was written first.
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_NE(refused[0].find("Broken"), std::string::npos);
    EXPECT_NE(refused[1].find("Plain"), std::string::npos);

    // A target's name is its file name without the extension, so this picture collides with
    // Poster.png and the error has to name both files.
    cv::imwrite(dir / "Poster.jpg", Platform::ProceduralImage::Target(2, {480, 640}));
    targets.clear();
    refused.clear();
    EXPECT_FALSE(App::LoadTargetImages(dir.path(), targets, refused, error));
    EXPECT_NE(error.find("Poster.jpg"), std::string::npos);
    EXPECT_NE(error.find("Poster.png"), std::string::npos);
    EXPECT_FALSE(App::LoadTargetImages(dir / "missing", targets, refused, error));
}

/*
 * Checks which folders the demo may take over and what it may delete in them. A marker file tells
 * a folder made by an earlier demo from one that belongs to the user, and Make applies the same
 * distinction to the subfolders. The tests compare the files on disk before and after, since a
 * refusal must leave everything as it was.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/cli/Args.h"
#include "app/demo/DemoWorkFolder.h"
#include "support/TempDir.h"

using namespace Tovrel::Senvale::App;
namespace fs = std::filesystem;

TEST(DemoWorkFolder, RefusesAFolderItDidNotMakeAndTouchesNothingInIt) {
    TempDir dir;
    TempDir::Write(dir / "mine/thesis.txt", "years of work");
    TempDir::Write(dir / "mine/content/notes.txt", "more");
    try {
        DemoWorkFolder folder(dir / "mine");
        ADD_FAILURE() << "a folder of someone else's files was taken";
    } catch (const UsageError& e) {
        EXPECT_NE(std::string(e.what()).find("not empty"), std::string::npos) << e.what();
    }
    EXPECT_EQ(TempDir::Read(dir / "mine/thesis.txt"), "years of work");
    EXPECT_EQ(TempDir::Read(dir / "mine/content/notes.txt"), "more");
    // A refused folder must not get the marker either, or the next attempt would take it for a
    // demo folder.
    EXPECT_FALSE(fs::exists(fs::path(dir / "mine") / DemoWorkFolder::MarkerName));
    TempDir::Write(dir / "file", "x");
    // A path that names a regular file is refused as well.
    EXPECT_THROW(DemoWorkFolder(dir / "file"), UsageError);
}

TEST(DemoWorkFolder, ReplacesOnlyWhatAnEarlierDemoMade) {
    TempDir dir;
    {
        DemoWorkFolder first(dir / "work"); // new
        TempDir::Write(first.Make("content").string() + "/config.json", "old");
    }
    TempDir::Write(dir / "work/keep.txt", "added by the user");
    // Accepted although it is not empty, because the first demo left its marker there.
    DemoWorkFolder again(dir / "work");
    fs::path content = again.Make("content");
    // Make hands back a cleared subfolder, while the user's file beside it survives.
    EXPECT_FALSE(fs::exists(content / "config.json"));
    EXPECT_EQ(TempDir::Read(dir / "work/keep.txt"), "added by the user");
    // A name in the way that no demo made is refused, not cleared.
    TempDir::Write(dir / "work/data/own.txt", "x");
    EXPECT_THROW(again.Make("data"), UsageError);
    EXPECT_EQ(TempDir::Read(dir / "work/data/own.txt"), "x");
}

TEST(DemoWorkFolder, TakesAnEmptyFolderAndMakesAFreshOneByDefault) {
    TempDir dir;
    fs::create_directories(dir / "empty");
    DemoWorkFolder empty(dir / "empty");
    EXPECT_TRUE(fs::exists(fs::path(dir / "empty") / DemoWorkFolder::MarkerName));

    // Copied into a string because the setenv call below may invalidate the pointer from getenv.
    std::string saved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    // An empty path asks for a new folder under the runtime directory, and two requests must not
    // share one.
    DemoWorkFolder a(""), b("");
    if (saved.empty())
        ::unsetenv("XDG_RUNTIME_DIR");
    else
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    EXPECT_EQ(a.Root().parent_path(), fs::path(dir.path()));
    EXPECT_NE(a.Root(), b.Root());
    EXPECT_TRUE(fs::exists(a.Root() / DemoWorkFolder::MarkerName));
}

TEST(DemoWorkFolder, AFolderThatCannotBeMadeIsAFailure) {
    // Directories cannot be created under /proc, even by root. The path itself is not misuse, so a
    // CommandFailure is expected here and not a UsageError.
    EXPECT_THROW(DemoWorkFolder("/proc/senvale-no-such/x"), CommandFailure);
}

/*
 * Checks that a file is written as a whole: the bytes gather in a temporary in the target's
 * folder, and a commit renames it to the target, so until then the old contents can still be read.
 * The tests list the folder as well as reading the target, so a temporary left behind fails them
 * just as wrong bytes do. Two bodies run in a child process, because one lowers a process-wide
 * limit and the other ends without unwinding; the child answers through its exit code.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "TempDir.h"
#include "platform/base/WholeFile.h"

using namespace Tovrel::Senvale::Platform;
namespace fs = std::filesystem;

namespace {

// Directory iteration has no defined order, so the names are sorted to compare equal with a
// literal list. Names with a leading dot are listed too, which is what makes a leftover temporary
// show.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The file-size limit stands in for a full disk: a write past it fails with EFBIG (the signal that would
// end the process is ignored), part of the bytes having gone to disk.
constexpr rlim_t kSizeLimit = 64 * 1024;
void LimitFileSize() {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered; setrlimit takes both values, so the hard limit read above
    // goes back as it was.
    limit.rlim_cur = kSizeLimit;
    setrlimit(RLIMIT_FSIZE, &limit);
}

} // namespace

TEST(WholeFileTest, WritesAndReplacesWholeFilesLeavingNothingBeside) {
    TempDir dir;
    const std::string path = dir / "list.dat";
    // The rounds share one path: the first creates the file, the second replaces five bytes with
    // none, the third replaces an empty file with 300000 bytes.
    for (const std::string& bytes : {std::string("first"), std::string(), std::string(300000, 'x')}) {
        std::string error;
        ASSERT_TRUE(WriteWholeFile(path, bytes, error)) << error;
        EXPECT_EQ(TempDir::Read(path), bytes);
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"list.dat"}));
    }
}

TEST(WholeFileTest, StreamedFileAppearsOnlyOnCommitUnderATemporaryWeRecognise) {
    TempDir dir;
    const std::string path = dir / "clip.mp4";
    TempDir::Write(path, "old");
    WholeFileWriter file(path);
    std::string error;
    ASSERT_TRUE(file.Open(error)) << error;
    ASSERT_TRUE(file.Append("new ", error) && file.Append("clip", error)) << error;
    EXPECT_EQ(TempDir::Read(path), "old") << "the target changed before the commit";
    const std::string temp = fs::path(file.TemporaryPath()).filename().string();
    // With position 0, rfind can match only at the start, so this is a prefix test.
    EXPECT_EQ(temp.rfind(".clip.mp4.part-", 0), 0u) << temp;
    EXPECT_TRUE(IsWholeFileTemporary(temp)) << temp;
    ASSERT_TRUE(file.Commit(error)) << error;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(TempDir::Read(path), "new clip");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"clip.mp4"}));
    EXPECT_FALSE(file.Append("more", error)) << "a committed writer takes no more bytes";
}

TEST(WholeFileTest, AbandonedOrDestroyedWritesLeaveTheTargetAsItWas) {
    TempDir dir;
    const std::string path = dir / "pkg";
    TempDir::Write(path, "old");
    std::string error;
    {
        // The block ends the writer's life with a second write still uncommitted, so the checks
        // after it see what the destructor leaves.
        WholeFileWriter file(path);
        ASSERT_TRUE(file.Open(error) && file.Append("half", error)) << error;
        file.Abandon();
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"pkg"}));
        EXPECT_FALSE(file.Commit(error));
        ASSERT_TRUE(file.Open(error) && file.Append("half again", error)) << error; // reusable
    }
    EXPECT_EQ(TempDir::Read(path), "old");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"pkg"}));

    WholeFileWriter nowhere(dir / "no such folder/file");
    EXPECT_FALSE(nowhere.Open(error));
    EXPECT_NE(error.find("no such folder/file"), std::string::npos) << error;
}

// A library that writes by name gets the temporary; the commit flushes and renames what it left there.
TEST(WholeFileTest, ReservedTemporaryWrittenByNameIsCommitted) {
    TempDir dir;
    const std::string path = dir / "out.zip";
    WholeFileWriter file(path);
    std::string error;
    ASSERT_TRUE(file.Reserve(error)) << error;
    ASSERT_TRUE(fs::exists(file.TemporaryPath()));
    // Written as libzip does: a file of its own, renamed over the name it was given.
    TempDir::Write(file.TemporaryPath() + ".lib", "zip bytes");
    // From here the name stands for a different file than the one Reserve made. A commit that
    // relied on a descriptor opened earlier would flush the wrong file.
    fs::rename(file.TemporaryPath() + ".lib", file.TemporaryPath());
    ASSERT_TRUE(file.Commit(error)) << error;
    EXPECT_EQ(TempDir::Read(path), "zip bytes");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"out.zip"}));
}

TEST(WholeFileTest, CommitAsNewNeverReplacesAFile) {
    TempDir dir;
    TempDir::Write(dir / "Photo_0.png", "someone else's");
    WholeFileWriter file(dir / "Photo_0.png");
    std::string error;
    ASSERT_TRUE(file.Open(error) && file.Append("ours", error)) << error;
    // A taken name has a result of its own, apart from an error, so a caller can try another name
    // with the same bytes.
    EXPECT_EQ(file.CommitAsNew(dir / "Photo_0.png", error), WholeFileWriter::Placed::Taken);
    EXPECT_TRUE(file.IsOpen()) << "a taken name keeps the temporary for the next one";
    EXPECT_EQ(file.CommitAsNew(dir / "Photo_0 (2).png", error), WholeFileWriter::Placed::Done) << error;
    EXPECT_EQ(TempDir::Read(dir / "Photo_0.png"), "someone else's");
    EXPECT_EQ(TempDir::Read(dir / "Photo_0 (2).png"), "ours");
    // "Photo_0 (2).png" sorts first because a space is a lower character than a dot.
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"Photo_0 (2).png", "Photo_0.png"}));
}

// A write cut short by a full disk is an error, the temporary goes and the old file stays.
TEST(WholeFileDeathTest, WriteFailingPartWayIsAnErrorAndLeavesTheOldFile) {
    TempDir dir;
    const std::string path = dir / "videos.dat";
    TempDir::Write(path, "old list");
    // Runs in the child. Each stage returns its own code, so the exit status tells which one
    // failed: 10 for the whole write, 11 and 12 for the stream, 13 for what is left in the folder.
    auto check = [&]() -> int {
        LimitFileSize();
        std::string error;
        if (WriteWholeFile(path, std::string(4 * kSizeLimit, 'x'), error) || error.empty())
            return 10;
        WholeFileWriter stream(dir / "clip.mp4");
        if (!stream.Open(error))
            return 11;
        // Sixteen chunks of 16 KiB make 256 KiB, four times the limit, so the failure has room to
        // show even if an append does not reach the disk at once.
        const std::string chunk(16 * 1024, 'y');
        bool failed = false;
        for (int i = 0; i < 16 && !failed; ++i)
            failed = !stream.Append(chunk, error);
        // A failed append must also close the writer and name the target in its message.
        if (!failed || stream.IsOpen() || error.find("clip.mp4") == std::string::npos)
            return 12;
        if (TempDir::Read(path) != "old list" || Names(dir.path()) != std::vector<std::string>{"videos.dat"})
            return 13;
        return 0;
    };
    // The lowered limit and the ignored signal end with the child, so later tests in this process
    // can write files of any size.
    EXPECT_EXIT(std::exit(check()), testing::ExitedWithCode(0), "");
}

// What a crash leaves is a temporary of the recognised form, which a sweep may take; look-alikes are not.
TEST(WholeFileDeathTest, CrashLeavesARecognisableTemporary) {
    TempDir dir;
    auto crash = [&] {
        WholeFileWriter file(dir / "Poster1.mp4");
        std::string error;
        if (!file.Open(error) || !file.Append("half a video", error))
            std::_Exit(1);
        std::_Exit(0); // no destructor runs
    };
    EXPECT_EXIT(crash(), testing::ExitedWithCode(0), "");
    const auto names = Names(dir.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(IsWholeFileTemporary(names[0])) << names[0];

    // The form is a dot, a name that is not empty, ".part-" and exactly eight hex digits in either
    // case. "..part-0a1b2c3d" fails because nothing stands between the first dot and ".part-"; the
    // ones after it have seven digits, a "g", and nine digits.
    struct Case {
        const char* name;
        bool ours;
    };
    for (const Case& c : {Case{".a.part-0a1b2c3d", true}, Case{".list.dat.part-FFFFFFFF", true},
                          Case{"a.part-0a1b2c3d", false}, Case{"..part-0a1b2c3d", false},
                          Case{".a.part-0a1b2c3", false}, Case{".a.part-0a1b2c3g", false},
                          Case{".a.part-0a1b2c3d0", false}, Case{".hidden", false}, Case{"", false}})
        EXPECT_EQ(IsWholeFileTemporary(c.name), c.ours) << c.name;
}

/*
 * Checks that pictures and videos are saved into album folders below the user's own picture and
 * video folders. The fixture points HOME at a temporary directory and clears the XDG variables, so
 * folder lookups resolve inside it, and it grants the write permission so that saves can go ahead.
 * Image saves mostly go through a helper that returns what the callback reported, while video
 * saves pass a source path. Permission state is static, so it is put back before each test.
 */
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "TempDir.h"
#include "platform/os/Gallery.h"
#include "platform/os/Permissions.h"

using namespace Tovrel::Senvale::Platform;
namespace fs = std::filesystem;

namespace {

class GalleryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string before setenv, because the pointer from getenv need not survive the
        // change. The null check matters, as a string cannot be built from a null pointer.
        oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", dir.path().c_str(), 1);
        ::unsetenv("XDG_PICTURES_DIR");
        ::unsetenv("XDG_VIDEOS_DIR");
        ::unsetenv("XDG_CONFIG_HOME");
        Permissions::Reset();
        Permissions::SetState(Permissions::ExternalStorageWrite, PermissionState::Granted);
    }
    void TearDown() override { ::setenv("HOME", oldHome.c_str(), 1); }
    Gallery::Result Save(const std::vector<uint8_t>& bytes, const std::string& album,
                         const std::string& name) {
        // The result is read as soon as SaveImage returns, so the callback has to run within the
        // call. If it never ran, the placeholder would remain and the path would be empty, failing
        // the tests that compare paths.
        Gallery::Result got{"not called", ""};
        Gallery::SaveImage(bytes, album, name, [&](const Gallery::Result& r) { got = r; });
        return got;
    }

    TempDir dir;
    std::string oldHome;
    const std::vector<uint8_t> png{0x89, 'P', 'N', 'G', 1, 2, 3};
};

TEST_F(GalleryTest, AlbumFoldersFollowTheUserDirectories) {
    EXPECT_EQ(Gallery::PicturesFolder(), dir / "Pictures");
    EXPECT_EQ(Gallery::VideosFolder(), dir / "Videos");
    TempDir::Write(
        dir / ".config/user-dirs.dirs",
        "# written by xdg-user-dirs-update\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_VIDEOS_DIR=\"/srv/v\"\n"
        "XDG_MUSIC_DIR=\"$HOME/\"\n");
    // $HOME in the file is expanded to the temporary home, while an absolute entry is taken as it
    // stands. The comment and the music entry must not disturb the lookup.
    EXPECT_EQ(Gallery::PicturesFolder(), dir / "Bilder");
    EXPECT_EQ(Gallery::VideosFolder(), "/srv/v");
    ::setenv("XDG_PICTURES_DIR", "/elsewhere", 1);
    // The environment variable wins over the entry in the file.
    EXPECT_EQ(Gallery::PicturesFolder(), "/elsewhere");
    ::unsetenv("XDG_PICTURES_DIR");
    // A folder set to the home folder itself means "none": the fallback, not the home folder.
    TempDir::Write(dir / ".config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/\"\n");
    EXPECT_EQ(Gallery::PicturesFolder(), dir / "Pictures");
}

TEST_F(GalleryTest, TakenNamesGetANumberAndFilesAppearWhole) {
    auto a = Save(png, "Album", "Photo_0");
    auto b = Save(png, "Album", "Photo_0");
    auto c = Save(png, "Album", "Photo_0");
    EXPECT_EQ(a.path, dir / "Pictures/Album/Photo_0.png");
    // The number goes before the extension and starts at 2, the unnumbered file counting as the
    // first.
    EXPECT_EQ(b.path, dir / "Pictures/Album/Photo_0 (2).png");
    EXPECT_EQ(c.path, dir / "Pictures/Album/Photo_0 (3).png");
    EXPECT_EQ(TempDir::Read(c.path), std::string(png.begin(), png.end()));
    int files = 0;
    for (auto& e : fs::directory_iterator(dir / "Pictures/Album")) {
        ++files;
        // directory_iterator skips the . and .. entries, so a name with a leading dot here would
        // be a leftover working file.
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
    }
    EXPECT_EQ(files, 3);
}

TEST_F(GalleryTest, BadRequestsAreRefusedClearly) {
    // An album has to be one plain folder name: the parent folder, a nested path and an empty name
    // are refused.
    for (const char* album : {"..", "a/b", ""}) {
        auto r = Save(png, album, "Photo_0");
        EXPECT_NE(r.error, "") << album;
        EXPECT_EQ(r.path, "");
    }
    EXPECT_NE(Save(png, "Album", "../../escape").error, "");
    EXPECT_NE(Save({}, "Album", "Photo_0").error, "");
    Gallery::Result r{"not called", ""};
    Gallery::SaveVideo(dir / "missing.mp4", "Album", "Video_0", [&](const Gallery::Result& x) { r = x; });
    EXPECT_NE(r.error, "");
    EXPECT_FALSE(fs::exists(dir / "Videos/Album/Video_0.mp4"));
    // is_empty throws when the folder does not exist, so this also needs the album folder to be
    // there after the failed copy.
    EXPECT_TRUE(fs::is_empty(dir / "Videos/Album")) << "the temporary copy is gone";

    Permissions::SetState(Permissions::ExternalStorageWrite, PermissionState::Denied);
    EXPECT_EQ(Gallery::SaveImage(png, "Album", "Photo_0", nullptr), Gallery::Permission::Denied);
    Permissions::SetState(Permissions::ExternalStorageWrite, PermissionState::Ask);
    // The answer is set beforehand because the dialog is settled within the SaveImage call, whose
    // return value already reflects it.
    Permissions::SetAskAnswer(PermissionState::Granted);
    EXPECT_EQ(Gallery::SaveImage(png, "Album", "Photo_0", nullptr), Gallery::Permission::Granted)
        << "asked, and granted at the dialog";
}

// A video copied whole is saved; one whose copy stops short (a full disk, a source that cannot be read) is
// an error and leaves nothing in the album.
TEST_F(GalleryTest, VideoCopiesAreWholeOrAnError) {
    const std::string video(700 * 1024 + 5, 'v'); // more than one chunk of the copy
    TempDir::Write(dir / "rec.mp4", video);
    auto saveVideo = [&](const std::string& source) {
        Gallery::Result r{"not called", ""};
        Gallery::SaveVideo(source, "Album", "Video_0", [&](const Gallery::Result& x) { r = x; });
        return r;
    };
    auto saved = saveVideo(dir / "rec.mp4");
    ASSERT_EQ(saved.error, "");
    EXPECT_EQ(TempDir::Read(saved.path), video);
    // Removed so that the later checks for an empty album see just what the failed copies leave.
    fs::remove(saved.path);

    // A folder exists under this name, so the failure comes from reading it rather than from a
    // missing source.
    fs::create_directories(dir / "folder.mp4");
    EXPECT_NE(saveVideo(dir / "folder.mp4").error, "") << "a source that cannot be read";
    EXPECT_TRUE(fs::is_empty(dir / "Videos/Album"));

    auto check = [&]() -> int {
        // The file-size limit stands in for a full disk; its signal is ignored so the write fails.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        // Lowers the soft limit to 307200 bytes, below the video's 716805, so the copy starts but
        // cannot finish.
        limit.rlim_cur = 300 * 1024;
        setrlimit(RLIMIT_FSIZE, &limit);
        auto r = saveVideo(dir / "rec.mp4");
        if (r.error.empty() || !r.path.empty())
            return 10;
        return fs::is_empty(dir / "Videos/Album") ? 0 : 11;
    };
    // EXPECT_EXIT runs the check in a child process, so the lowered limit and ignored signal end
    // with it. Code 10 means a wrong result, 11 a leftover file.
    EXPECT_EXIT(std::exit(check()), testing::ExitedWithCode(0), "");
}

} // namespace

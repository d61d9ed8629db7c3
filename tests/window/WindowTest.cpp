// The viewer in a real window on a virtual X display: mouse clicks and keys from the X server's test
// extension, screenshots read back from the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ChildProcess.h"
#include "TempDir.h"
#include "platform/ar/ProceduralImage.h"

#ifdef SENVALE_HAVE_XTEST
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#endif

using Tovrel::Senvale::Testing::ChildProcess;
using namespace std::chrono_literals;

namespace {

#ifdef SENVALE_HAVE_XTEST

bool OnPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<nlohmann::json> Events(const std::string& path) {
    std::vector<nlohmann::json> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            out.push_back(nlohmann::json::parse(line, nullptr, false));
    return out;
}

// The X server of the test and the viewer's window on it.
class Display {
public:
    explicit Display(const std::string& name) : d_(XOpenDisplay(name.c_str())) {
        // A window that changes size between two requests makes the second fail: the caller tries again.
        XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    }
    ~Display() {
        if (d_)
            XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }
    // The largest mapped top-level window (there is no window manager: the viewer's is a child of root).
    Window ViewerWindow(cv::Rect* where = nullptr) {
        Window root = DefaultRootWindow(d_), parent, *children = nullptr, best = 0;
        unsigned n = 0;
        long bestArea = 0;
        XQueryTree(d_, root, &root, &parent, &children, &n);
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d_, children[i], &a) && a.map_state == IsViewable &&
                long(a.width) * a.height > bestArea) {
                bestArea = long(a.width) * a.height;
                best = children[i];
                if (where)
                    *where = {a.x, a.y, a.width, a.height};
            }
        }
        if (children)
            XFree(children);
        return best;
    }
    // What the window shows, as BGR (it must lie wholly on the screen, hence a large screen).
    cv::Mat Screenshot() {
        cv::Rect r;
        Window w = ViewerWindow(&r);
        if (!w)
            return {};
        // Read from the screen itself, where the window lies: what a user would see.
        XImage* img = XGetImage(d_, DefaultRootWindow(d_), r.x, r.y, unsigned(r.width), unsigned(r.height),
                                AllPlanes, ZPixmap);
        XSync(d_, False);
        if (!img)
            return {};
        cv::Mat out(r.height, r.width, CV_8UC3);
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) {
                const unsigned long p = XGetPixel(img, x, y);
                out.at<cv::Vec3b>(y, x) = {uchar(p & 0xff), uchar((p >> 8) & 0xff), uchar((p >> 16) & 0xff)};
            }
        XDestroyImage(img);
        return out;
    }
    // A click at a point of the window (pixels from its top left), the button held down for hold.
    void Click(cv::Point p, std::chrono::milliseconds hold = 60ms) {
        cv::Rect r;
        ViewerWindow(&r);
        XTestFakeMotionEvent(d_, -1, r.x + p.x, r.y + p.y, 0);
        XTestFakeButtonEvent(d_, 1, True, 0);
        XFlush(d_);
        std::this_thread::sleep_for(hold); // a finger rests a moment
        XTestFakeButtonEvent(d_, 1, False, 0);
        XFlush(d_);
    }
    void Key(KeySym sym) {
        // No window manager gives the window the keyboard: the test does, and lets the toolkit take it in
        // (it holds a new focus back for a moment).
        if (!focused_)
            if (Window w = ViewerWindow()) {
                XSetInputFocus(d_, w, RevertToParent, CurrentTime);
                XSync(d_, False);
                std::this_thread::sleep_for(500ms);
                focused_ = true;
            }
        const KeyCode code = XKeysymToKeycode(d_, sym);
        XTestFakeKeyEvent(d_, code, True, 0);
        XTestFakeKeyEvent(d_, code, False, 0);
        XFlush(d_);
    }

private:
    ::Display* d_;
    bool focused_ = false;
};

// The centre of the topmost run of pixels near colour inside region, or (-1, -1).
cv::Point FindColour(const cv::Mat& shot, cv::Vec3b colour, cv::Rect region, int tolerance = 40) {
    region &= cv::Rect(0, 0, shot.cols, shot.rows);
    cv::Mat mask;
    cv::inRange(shot(region),
                cv::Scalar(std::max(0, colour[0] - tolerance), std::max(0, colour[1] - tolerance),
                           std::max(0, colour[2] - tolerance)),
                cv::Scalar(std::min(255, colour[0] + tolerance), std::min(255, colour[1] + tolerance),
                           std::min(255, colour[2] + tolerance)),
                mask);
    for (int y = 0; y < mask.rows; ++y) {
        const uchar* row = mask.ptr<uchar>(y);
        for (int x = 0; x < mask.cols; ++x)
            if (row[x]) {
                // The middle of this row's run, a few pixels down into the glyphs.
                int end = x;
                while (end + 1 < mask.cols && (row[end + 1] || (end + 4 < mask.cols && row[end + 4])))
                    ++end;
                return {region.x + (x + end) / 2, region.y + y + 6};
            }
    }
    return {-1, -1};
}

// Mean brightness of a square around a point: the shutter's face is black, its ring white.
double Brightness(const cv::Mat& shot, cv::Point centre, int half = 14) {
    cv::Mat grey;
    cv::cvtColor(shot(cv::Rect(centre.x - half, centre.y - half, 2 * half, 2 * half) &
                      cv::Rect(0, 0, shot.cols, shot.rows)),
                 grey, cv::COLOR_BGR2GRAY);
    return cv::mean(grey)[0];
}

// Where the shutter sits in a window of the screen's size (pixels from the top left): the bottom middle, a
// tenth of the height up.
cv::Point Shutter(cv::Size screen) {
    return {screen.width / 2, screen.height - screen.height / 10};
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OnPath("Xvfb"))
            GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it for tests)";
        xvfb = std::make_unique<ChildProcess>(
            "Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0", xScreen, "-nolisten", "tcp"});
        const std::string number = xvfb->ReadLine(10s);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        display = ":" + number;
        // A camera picture: a printed picture lying on a desk.
        cv::Mat desk = Tovrel::Senvale::Platform::ProceduralImage::Background(3, {1280, 720});
        Tovrel::Senvale::Platform::ProceduralImage::Target(11, {360, 270})
            .copyTo(desk(cv::Rect(460, 225, 360, 270)));
        cv::imwrite(dir / "camera.png", desk);
        // The system's link opener, standing in: it writes down the link it was given.
        std::filesystem::create_directories(dir / "bin");
        std::ofstream(dir / "bin/xdg-open")
            << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << (dir / "opened") << "\"\n";
        std::filesystem::permissions(dir / "bin/xdg-open", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(dir / "frames");
        std::ofstream(dir / "input.jsonl")
            << R"({"frame": 45, "action": "click", "path": "Manager/UI/SafeArea/TutorialPanel/Card/CloseButton"})"
            << "\n"
            << R"({"frame": 46, "action": "click", "path": "Manager/UI/SafeArea/NoInternetPopUp/Card/DismissButton"})"
            << "\n";
    }

    // Waits for an event the run wrote; false after the deadline.
    bool WaitFor(const std::function<bool(const nlohmann::json&)>& match, std::chrono::seconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            for (const auto& e : Events(dir / "events.jsonl"))
                if (match(e))
                    return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // The panel's newest change is to shown (or hidden).
    bool WaitFor(const std::string& panel, bool shown, std::chrono::seconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            std::optional<bool> last;
            for (const auto& e : Events(dir / "events.jsonl"))
                if (e.value("event", "") == "panel" && e.value("name", "") == panel)
                    last = e.value("shown", false);
            if (last == shown)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    static auto Panel(const std::string& name, bool shown) { return std::make_pair(name, shown); }
    bool WaitFor(const std::pair<std::string, bool>& panel) { return WaitFor(panel.first, panel.second); }
    bool Saw(const std::string& event) {
        for (const auto& e : Events(dir / "events.jsonl"))
            if (e.value("event", "") == event)
                return true;
        return false;
    }
    void Keep(const cv::Mat& shot, const std::string& name) {
        cv::imwrite(dir / (name + ".png"), shot);
        if (const char* keep = std::getenv("SENVALE_SCREENSHOT_DIR"))
            cv::imwrite(std::string(keep) + "/" + name + ".png", shot);
    }
    // Screenshots once the picture has settled (two in a row alike), or the last one.
    cv::Mat SettledShot(Display& x) {
        cv::Mat last;
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(100ms);
            cv::Mat shot = x.Screenshot();
            if (!last.empty() && shot.size() == last.size() &&
                cv::norm(shot, last, cv::NORM_L1) / shot.total() < 0.5)
                return shot;
            last = shot;
        }
        return last;
    }

    TempDir dir;
    std::string xScreen = "2200x2200x24"; // large enough for every window whole
    std::unique_ptr<ChildProcess> xvfb;
    std::string display;
};

TEST_F(WindowTest, ClicksLinksAndTheBackKeyInARealWindow) {
    const std::string path = std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    setenv("DISPLAY", display.c_str(), 1);
    setenv("PATH", (dir / "bin:" + path).c_str(), 1);
    ChildProcess run(SENVALE_BINARY,
                     {"run", "--window", "--camera", dir / "camera.png", "--events", dir / "events.jsonl",
                      "--input", dir / "input.jsonl", "--network", "offline", "--data-dir", dir / "data",
                      "--frames-out", dir / "frames", "--seconds", "60", "--quiet"});
    setenv("PATH", path.c_str(), 1);
    unsetenv("DISPLAY");
    Display x(display);
    ASSERT_TRUE(x.ok());

    ASSERT_TRUE(WaitFor(Panel("no_internet", false))) << run.Output();
    cv::Mat main = SettledShot(x);
    ASSERT_EQ(main.size(), cv::Size(720, 1280));
    Keep(main, "main-portrait");
    // The window shows the composed frame: one of the frames the compositor wrote.
    std::vector<std::string> frames;
    for (const auto& f : std::filesystem::directory_iterator(dir / "frames"))
        frames.push_back(f.path().string());
    std::sort(frames.begin(), frames.end());
    ASSERT_FALSE(frames.empty());
    double best = 1e9;
    for (size_t i = frames.size() > 12 ? frames.size() - 12 : 0; i < frames.size(); ++i) {
        cv::Mat frame = cv::imread(frames[i]);
        if (frame.size() == main.size())
            best = std::min(best, cv::norm(frame, main, cv::NORM_L1) / double(main.total() * 3));
    }
    EXPECT_LT(best, 2.0) << "the window does not show what the compositor made";

    // F2 turns the layout: the window becomes landscape, and back.
    x.Key(XK_F2);
    cv::Mat landscape;
    for (int i = 0; i < 30 && landscape.size() != cv::Size(1280, 720); ++i)
        landscape = SettledShot(x);
    ASSERT_EQ(landscape.size(), cv::Size(1280, 720));
    Keep(landscape, "main-landscape");
    x.Key(XK_F2);
    cv::Mat upright;
    for (int i = 0; i < 30 && upright.size() != cv::Size(720, 1280); ++i)
        upright = SettledShot(x);
    ASSERT_EQ(upright.size(), cv::Size(720, 1280));

    // The About button at the top right, then the markers link in the About text (drawn in the link colour).
    x.Click({720 - 170, 64});
    ASSERT_TRUE(WaitFor(Panel("about", true)));
    cv::Mat about = SettledShot(x);
    Keep(about, "about");
    // Nothing of the capture UI shows over the panel: where the shutter's black face was, the panel is.
    EXPECT_LT(Brightness(main, Shutter(main.size())), 40) << "the shutter is where it is looked for";
    EXPECT_GT(Brightness(about, Shutter(about.size())), 150);
    const cv::Point link = FindColour(about, {210, 48, 75}, {60, 380, 600, 300});
    ASSERT_GE(link.x, 0) << "no link colour in the About text";
    x.Click(link);
    ASSERT_TRUE(WaitFor([](const nlohmann::json& e) { return e.value("event", "") == "link_opened"; }));
    bool opened = false;
    for (const auto& e : Events(dir / "events.jsonl"))
        if (e.value("event", "") == "link_opened") {
            EXPECT_EQ(e.value("link", ""), "https://markers.senvale.example/");
            opened = e.value("opened", false);
        }
    EXPECT_TRUE(opened);
    // Its Close button lies where the shutter is drawn on the main screen: the panel takes the click.
    x.Click({360, 1200});
    ASSERT_TRUE(WaitFor(Panel("about", false)));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(Saw("photo_saved")) << "the click went through the panel to the shutter";

    // The back key asks to quit; "Stay" closes the pop-up, and the next one's "Quit" ends the run cleanly.
    x.Key(XK_Escape);
    ASSERT_TRUE(WaitFor(Panel("quit", true)));
    cv::Mat quit = SettledShot(x);
    Keep(quit, "quit");
    // Under the pop-up's dim the camera picture shows, not the shutter: its place is as bright as beside it.
    const cv::Point shutter = Shutter(quit.size());
    EXPECT_NEAR(Brightness(quit, shutter), Brightness(quit, shutter + cv::Point(-150, 0)), 25);
    x.Click({220, 774}); // "Stay", left of "Quit" at the bottom of the card
    ASSERT_TRUE(WaitFor(Panel("quit", false)));
    x.Key(XK_Escape);
    ASSERT_TRUE(WaitFor(Panel("quit", true)));
    quit = SettledShot(x);
    const cv::Point quitButton = FindColour(quit, {64, 56, 217}, {360, 600, 360, 400}, 30);
    ASSERT_GE(quitButton.x, 0);
    x.Click({quitButton.x, quitButton.y + 20});
    // Confirmed quit ends the run; without a content server it had no list, which the exit code says.
    EXPECT_EQ(run.Wait(20s), 1) << run.Output();
    EXPECT_EQ(TempDir::Read(dir / "opened"), "https://markers.senvale.example/\n");
}

// The viewer in the window as a user has it, its albums in the test's home: the run is stopped by the quit
// pop-up.
class WindowCaptureTest : public WindowTest {
protected:
    std::unique_ptr<ChildProcess> Start(std::vector<std::string> extra) {
        const std::string path = std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        std::filesystem::create_directories(dir / "home");
        std::vector<std::string> args = {"-u",
                                         "XDG_PICTURES_DIR",
                                         "-u",
                                         "XDG_VIDEOS_DIR",
                                         "-u",
                                         "XDG_CONFIG_HOME",
                                         "HOME=" + (dir / "home"),
                                         "DISPLAY=" + display,
                                         "PATH=" + (dir / "bin:") + path,
                                         SENVALE_BINARY,
                                         "run",
                                         "--window",
                                         "--camera",
                                         dir / "camera.png",
                                         "--events",
                                         dir / "events.jsonl",
                                         "--input",
                                         dir / "input.jsonl",
                                         "--network",
                                         "offline",
                                         "--data-dir",
                                         dir / "data",
                                         "--seconds",
                                         "60",
                                         "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<ChildProcess>("env", args);
    }
    void Quit(Display& x) {
        x.Key(XK_Escape);
        ASSERT_TRUE(WaitFor(Panel("quit", true)));
        const cv::Mat quit = SettledShot(x);
        const cv::Point quitButton = FindColour(quit, {64, 56, 217}, {0, 0, quit.cols, quit.rows}, 30);
        ASSERT_GE(quitButton.x, 0);
        x.Click({quitButton.x, quitButton.y + 20});
    }
};

TEST_F(WindowCaptureTest, AClickOnTheShutterTakesAPhotoAndHoldingTheMouseRecords) {
    auto run = Start({});
    Display x(display);
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(WaitFor(Panel("no_internet", false))) << run->Output();
    const cv::Mat main = SettledShot(x);
    ASSERT_EQ(main.size(), cv::Size(720, 1280));
    x.Click(Shutter(main.size()));
    ASSERT_TRUE(WaitFor([](const nlohmann::json& e) { return e.value("event", "") == "photo_saved"; }));
    EXPECT_TRUE(std::filesystem::exists(dir / "home/Pictures/TovrelApplication/Photo_0.png"));
    // Past the refusal period after the photo (its preview flies out), a hold of 2.5 s records.
    std::this_thread::sleep_for(3s);
    x.Click(Shutter(main.size()), 2500ms);
    ASSERT_TRUE(WaitFor([](const nlohmann::json& e) { return e.value("event", "") == "video_saved"; }, 30s));
    EXPECT_TRUE(std::filesystem::exists(dir / "home/Videos/TovrelApplication/Video_0.mp4"));
    Quit(x);
    EXPECT_EQ(run->Wait(20s), 1) << run->Output(); // no content server: no list
}

TEST_F(WindowCaptureTest, AWideScreenOpensInLandscapeAndItsShutterWorks) {
    auto run = Start({"--screen", "1280x720"});
    Display x(display);
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(WaitFor(Panel("no_internet", false))) << run->Output();
    cv::Mat shot = SettledShot(x);
    for (int i = 0; i < 30 && shot.size() != cv::Size(1280, 720); ++i) // a first start's tutorial is upright
        shot = SettledShot(x);
    ASSERT_EQ(shot.size(), cv::Size(1280, 720));
    x.Click(Shutter(shot.size()));
    ASSERT_TRUE(WaitFor([](const nlohmann::json& e) { return e.value("event", "") == "photo_saved"; }));
    Quit(x);
    EXPECT_EQ(run->Wait(20s), 1) << run->Output();
}

// A desktop lower than the screen: the window is the screen scaled down to fit, the pointer mapped back.
class WindowOnASmallDisplayTest : public WindowCaptureTest {
protected:
    WindowOnASmallDisplayTest() { xScreen = "1600x900x24"; }
};

TEST_F(WindowOnASmallDisplayTest, TheWindowFitsAndTheShutterIsWhereItIsDrawn) {
    auto run = Start({"--frames-out", dir / "frames"});
    Display x(display);
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(WaitFor(Panel("no_internet", false))) << run->Output();
    const cv::Mat shot = SettledShot(x);
    EXPECT_LE(shot.rows, 900);
    EXPECT_NEAR(double(shot.cols) / shot.rows, 720.0 / 1280, 0.01);
    EXPECT_EQ(cv::imread(dir / "frames/frame_00000.png").size(), cv::Size(720, 1280))
        << "the screen keeps its size";
    x.Click(Shutter(shot.size()));
    ASSERT_TRUE(WaitFor([](const nlohmann::json& e) { return e.value("event", "") == "photo_saved"; }));
    Quit(x);
    EXPECT_EQ(run->Wait(20s), 1) << run->Output();
}

TEST(WindowWithoutDisplay, FailsWithOneClearLine) {
    const char* had = std::getenv("DISPLAY");
    const std::string saved = had ? had : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const int rc = std::system(
        (std::string(SENVALE_BINARY) + " run --window --frames 1 --quiet 2> /tmp/senvale-nodisplay.txt")
            .c_str());
    if (had)
        setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_EQ(WEXITSTATUS(rc), 1);
    const std::string err = TempDir::Read("/tmp/senvale-nodisplay.txt");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("no display"), std::string::npos) << err;
}

#else
TEST(WindowTest, NeedsTheXTestLibrary) {
    GTEST_SKIP() << "built without libxtst-dev";
}
#endif

} // namespace

// Each command run as a user would, with the bad inputs a user gives: the exit code, one clear line on
// stderr, and nothing changed outside the command's own folders.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <opencv2/imgcodecs.hpp>

#include "platform/ar/ProceduralImage.h"
#include "support/FreePort.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A sandbox of its own for every run: working folder, home, data, cache and runtime folders.
struct Sandbox {
    // Root of the tree. Senvale points the child's environment into it, and the "@" of the test
    // tables stands for its path.
    TempDir dir;
    Sandbox() {
        // Made before a run, so the folders are already in a snapshot taken beforehand and the
        // chdir into cwd has somewhere to go. The names must match the paths Senvale puts into the
        // environment.
        for (const char* sub : {"cwd", "home", "data", "cache", "runtime", "tmp"})
            fs::create_directories(dir / sub);
    }
    // Every path with its size and modification time.
    std::map<std::string, std::string> Snapshot() const {
        // Keyed by full path, so two snapshots are equal only if no path was added, removed,
        // resized or restamped. A new file shows up twice: as its own entry and through the
        // changed time of the folder it is in.
        std::map<std::string, std::string> out;
        for (auto& e : fs::recursive_directory_iterator(dir.path())) {
            // With an error code these calls do not throw, so an entry that cannot be inspected,
            // such as a dangling link, still gets a stamp instead of ending the test.
            std::error_code ec;
            auto size = e.is_regular_file(ec) ? e.file_size(ec) : 0;
            out[e.path().string()] =
                std::to_string(size) + "@" +
                std::to_string(fs::last_write_time(e.path(), ec).time_since_epoch().count());
        }
        return out;
    }
};

struct Result {
    // Stays -1 when the pipes could not be made; otherwise the exit code, or 128 plus the signal
    // that ended the process.
    int code = -1;
    std::string out, err;
};

// The stream whose first whole line sets off the signal. Choose one the command is sure to write
// to while it is still running, or the run lasts until it ends by itself or times out.
enum class After { StdoutLine, StderrLine };

// Runs senvale in the sandbox; signal (if any) is sent once the first line arrives on stdout or stderr.
Result Senvale(const Sandbox& box, std::vector<std::string> args, int signal = 0,
               After after = After::StdoutLine, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    // One pipe for each stream, so tests can tell stdout from stderr. Index 0 is the end to read
    // from, index 1 the end to write to.
    int out[2], err[2];
    if (::pipe(out) || ::pipe(err))
        return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // Descriptors 1 and 2 now hold the write ends. Spare copies left open would pass through
        // execv, and a reader gets no end of file while a copy of the write end is open anywhere.
        for (int fd : {out[0], out[1], err[0], err[1]})
            ::close(fd);
        // _exit skips the exit handlers and stdio buffers copied from the test process, which
        // would otherwise run or be written a second time. 126 keeps a failed chdir apart from the
        // 127 of a failed execv.
        if (::chdir((box.dir / "cwd").c_str()) != 0)
            _exit(126);
        ::setenv("HOME", (box.dir / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (box.dir / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (box.dir / "cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (box.dir / "runtime").c_str(), 1);
        ::setenv("TMPDIR", (box.dir / "tmp").c_str(), 1);
        // Holds bare pointers into binary and args, so both must stay alive and unchanged until
        // execv. args came in by value, which is why its strings can be handed over as writable.
        std::vector<char*> argv;
        std::string binary = SENVALE_BINARY;
        argv.push_back(binary.data());
        for (auto& a : args)
            argv.push_back(a.data());
        // execv finds the end of the list by this null pointer.
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        // Reached only if execv failed, since on success it does not return.
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent has dropped its copies of the write ends; otherwise the reads below would wait
    // for an end of file that its own descriptors hold back.
    Result r;
    bool signalled = false;
    // A steady clock, so a change of the system time neither cuts the run short nor stretches it.
    auto end = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    // Counts the streams that have not reached their end. The loop finishes when both are closed,
    // not at the first sign that the process is gone, so late output is still collected.
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < end) {
        // Waits at most 100 ms at a time, so the deadline is checked even when the child is
        // silent. A poll interrupted by a signal is simply tried again.
        if (::poll(fds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts as well: once the writer has closed, it may be the only flag set, and
            // the read that returns 0 is what marks the stream as finished.
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                // poll skips negative descriptors. Without this, a closed stream would be reported
                // at once on every pass and counted down again. The real number stays in out[0] or
                // err[0] for the close at the end.
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? r.out : r.err).append(buf, size_t(n));
        }
        // Looks at the text gathered so far rather than the last read, since a line may arrive in
        // pieces.
        const std::string& watched = after == After::StdoutLine ? r.out : r.err;
        if (signal && !signalled && watched.find('\n') != std::string::npos) {
            ::kill(pid, signal);
            // Keeps later output from sending the signal a second time.
            signalled = true;
        }
    }
    // The deadline passed with a stream still open. SIGKILL cannot be caught, so the wait below
    // ends, and the result reads 128 + 9 = 137.
    if (open > 0)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    ::close(err[0]);
    // Shell convention, so a process killed by SIGTERM gives 128 + 15 = 143. One that catches the
    // signal and exits with 143 looks the same here; the text it printed tells them apart.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// A final newline adds no empty line: "a\nb" and "a\nb\n" both give two lines, and empty text
// gives none. Tests that care about the last newline must check it themselves.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

struct BadInput {
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits.
    const char* name;
    std::vector<std::string> args; // "@" is replaced by the sandbox's folder
    int code;
    // Searched for anywhere in stderr, so a telling fragment such as the option's name is enough.
    std::string says;
    // False also drops the "senvale" prefix check and the comparison of snapshots, because such a
    // row may print several lines or leave files behind.
    bool oneLine = true; // a run that got going ends with its summary instead
};

class BadInputTest : public ::testing::TestWithParam<BadInput> {};

// Lays out the same bait files for each row, runs the row's command once, then checks code,
// stderr, stdout and the folder in turn. The checks are mostly EXPECTs, so one failing row reports
// all that is wrong with it.
TEST_P(BadInputTest, EndsWithTheRightCodeAndOneClearLine) {
    Sandbox box;
    // A folder with somebody's file in it, for the demo row that names it as its work folder and
    // must be turned away.
    fs::create_directories(box.dir / "cwd/notmine");
    TempDir::Write(box.dir / "cwd/notmine/thesis.txt", "keep me");
    TempDir::Write(box.dir / "cwd/misspelled.json",
                   R"({"api": {"Configlink": "http://127.0.0.1:1/c.json"}})");
    // Exists but cannot be decoded, so the rows using it get past a check for a missing file and
    // fail on the contents.
    TempDir::Write(box.dir / "cwd/still.png", "not really a picture");
    TempDir::Write(box.dir / "cwd/typo.jsonl", "{\"frame\": 1, \"action\": \"tapp\"}\n");
    std::vector<std::string> args = GetParam().args;
    // Works on a copy because the parameter is const. The first "@" of an argument is replaced, so
    // "@/cwd/d" becomes the sandbox's path followed by "/cwd/d".
    for (auto& a : args)
        if (auto at = a.find('@'); at != std::string::npos)
            a.replace(at, 1, box.dir.path());
    // Taken after the bait files are written, so a difference later can only come from the run.
    auto before = box.Snapshot();
    Result r = Senvale(box, args);
    EXPECT_EQ(r.code, GetParam().code) << r.err;
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    auto lines = LinesOf(r.err);
    // The size check does not stop the test, hence the guard before lines[0]. rfind with position
    // 0 matches at the start of the line and nowhere else.
    if (GetParam().oneLine) {
        EXPECT_EQ(lines.size(), 1u) << r.err;
        if (!lines.empty())
            EXPECT_EQ(lines[0].rfind("senvale", 0), 0u) << lines[0];
    }
    // Holds for the rows with a longer stderr too: a failed command puts nothing on stdout, where
    // a script might take it for a result.
    EXPECT_EQ(r.out, "");
    if (GetParam().oneLine)
        EXPECT_EQ(box.Snapshot(), before) << "a refused command changed files";
    // Checked outside the condition, so it also covers the rows whose snapshots are not compared.
    EXPECT_EQ(TempDir::Read(box.dir / "cwd/notmine/thesis.txt"), "keep me");
}

// A loopback address on a port from FreePort where no test here starts a server, so fetching the
// configuration is meant to fail without leaving the machine. The table below calls it while gtest
// builds the parameters, before the tests run.
std::string DeadLink() {
    return "http://127.0.0.1:" + std::to_string(Tovrel::Senvale::Testing::FreePort()) + "/config.json";
}

// Rows expect 2 where the command line or an input named on it is refused, and 1 where the request
// was well formed but a folder, log, server root or video list could not be had. Paths under /proc
// stand for places that cannot be written, because not even root can create files there.
INSTANTIATE_TEST_SUITE_P(
    Commands, BadInputTest,
    ::testing::Values(
        BadInput{"NoCommand", {}, 2, "usage: senvale", false},
        BadInput{"UnknownCommand", {"frobnicate"}, 2, "unknown command \"frobnicate\""},
        BadInput{"RunNegativeFrames", {"run", "--frames", "-5"}, 2, "--frames"},
        BadInput{"RunFramesWithText", {"run", "--frames", "10x"}, 2, "\"10x\""},
        BadInput{"RunNegativeSeconds", {"run", "--seconds", "-1"}, 2, "--seconds"},
        BadInput{"RunFpsNotANumber", {"run", "--fps", "nan"}, 2, "--fps"},
        BadInput{"RunScreenWithoutHeight", {"run", "--screen", "720"}, 2, "--screen"},
        BadInput{"RunUnknownPermission", {"run", "--grant", "camera,location"}, 2, "\"location\""},
        BadInput{"RunUnknownNetwork", {"run", "--network", "maybe"}, 2, "--network"},
        BadInput{"RunUnknownOption", {"run", "--colour"}, 2, "unknown option --colour"},
        BadInput{"RunValueMissing", {"run", "--events"}, 2, "--events needs a value"},
        BadInput{"RunMisspelledSetting", {"run", "--settings", "misspelled.json"}, 2, "\"Configlink\""},
        BadInput{"RunInputWithUnknownAction", {"run", "--input", "typo.jsonl"}, 2, "\"tapp\""},
        BadInput{"RunFrontCameraWithoutCamera", {"run", "--front-camera", "still.png"}, 2, "--front-camera"},
        BadInput{"RunTargetsFolderMissing", {"run", "--targets", "gone"}, 2, "gone"},
        BadInput{"RunCameraEmpty", {"run", "--camera", ""}, 2, "--camera"},
        BadInput{"RunMissingSettings", {"run", "--settings", "gone.json"}, 2, "gone.json"},
        BadInput{"RunDataFolderNotWritable",
                 {"run", "--data-dir", "/proc/senvale", "--frames", "1"},
                 1,
                 "data folder"},
        BadInput{"RunLogNotWritable",
                 {"run", "--data-dir", "@/cwd/d", "--log", "/proc/x/run.log", "--frames", "1"},
                 1,
                 "log file"},
        BadInput{"RunNothingToWorkWith",
                 {"run", "--data-dir", "@/cwd/d", "--config-link", DeadLink(), "--seconds", "2", "--network",
                  "online", "--quiet"},
                 1,
                 "FAILED: no video list",
                 false},
        BadInput{"DemoSecondsNotANumber", {"demo", "--seconds", "abc"}, 2, "--seconds"},
        BadInput{"DemoWorkCannotBeMade", {"demo", "--work", "/proc/x"}, 1, "/proc/x"},
        BadInput{"DemoWorkNotItsOwn", {"demo", "--work", "notmine"}, 2, "not empty"},
        BadInput{"TrackWithoutCamera", {"track", "--target", "a=still.png"}, 2, "--camera"},
        BadInput{"TrackNegativeFrames", {"track", "--frames", "-1"}, 2, "--frames"},
        BadInput{"TrackUnreadableTarget",
                 {"track", "--target", "a=still.png", "--camera", "still.png"},
                 2,
                 "still.png"},
        BadInput{"ServeWithoutRoot", {"serve"}, 2, "--root"},
        BadInput{"ServePortOutOfRange", {"serve", "--root", ".", "--port", "70000"}, 2, "--port"},
        BadInput{"ServeMissingRoot", {"serve", "--root", "gone", "--port", "0"}, 1, "gone"},
        BadInput{"HelpForUnknownCommand", {"help", "frobnicate"}, 2, "frobnicate"}),
    [](const auto& info) { return std::string(info.param.name); });

// One mistake, the same answer from every command that takes the input: the same exit code and the same
// line, said once.
struct Mistake {
    const char* name;
    int code;
    // Must follow "senvale <command>: " directly and appear once, so it holds the start of the
    // message, not just a fragment as in BadInput.
    std::string says; // "@" is the sandbox's folder
    // The command lines that make the mistake, by command.
    std::vector<std::vector<std::string>> commands;
};

class SameMistakeTest : public ::testing::TestWithParam<Mistake> {};

// Runs the listed commands one after another in a single sandbox, so a later one sees whatever an
// earlier one left there.
TEST_P(SameMistakeTest, EveryCommandAnswersItAlike) {
    Sandbox box;
    const fs::path cwd = box.dir / "cwd";
    cv::imwrite(cwd / "good.png", Tovrel::Senvale::Platform::ProceduralImage::Target(3, {480, 360}));
    fs::create_directories(cwd / "twice");
    // Two different pictures whose names differ only in the extension. Both would become the
    // target "Poster", which is the clash the table expects to be reported.
    cv::imwrite(cwd / "twice/Poster.png", Tovrel::Senvale::Platform::ProceduralImage::Target(4, {480, 360}));
    cv::imwrite(cwd / "twice/Poster.jpg", Tovrel::Senvale::Platform::ProceduralImage::Target(5, {480, 360}));
    fs::create_directories(cwd / "flat");
    // One even grey: it decodes well, but has no corners or contrast to track, so the folder holds
    // a picture and still no usable target.
    cv::imwrite(cwd / "flat/Flat.png", cv::Mat(200, 200, CV_8UC3, cv::Scalar(90, 90, 90)));
    // Used for the arguments and the expected text alike, so a message that quotes a sandbox path
    // can be matched as well.
    auto expand = [&](std::string text) {
        if (auto at = text.find('@'); at != std::string::npos)
            text.replace(at, 1, box.dir.path());
        return text;
    };
    // args is a copy, because expanding in place would alter the shared parameter.
    for (auto args : GetParam().commands) {
        for (auto& a : args)
            a = expand(a);
        SCOPED_TRACE(args.front());
        Result r = Senvale(box, args);
        EXPECT_EQ(r.code, GetParam().code) << r.err;
        const std::string says = expand(GetParam().says);
        // For the first row and "run" this looks for "senvale run: target folder gone does not
        // exist".
        EXPECT_NE(r.err.find("senvale " + args.front() + ": " + says), std::string::npos) << r.err;
        // Said once, however many layers saw it.
        size_t seen = 0;
        // Steps on by one character after each hit, so a repeat is counted wherever it stands,
        // even on the same line.
        for (size_t at = r.err.find(says); at != std::string::npos; at = r.err.find(says, at + 1))
            ++seen;
        EXPECT_EQ(seen, 1u) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SameMistakeTest,
    ::testing::Values(
        Mistake{"TargetFolderMissing",
                2,
                "target folder gone does not exist",
                {{"run", "--targets", "gone", "--frames", "1"},
                 {"track", "--targets", "gone", "--camera", "good.png"}}},
        Mistake{"TwoTargetImagesOfOneName",
                2,
                "two target images are named 'Poster'",
                {{"run", "--targets", "twice", "--frames", "1"},
                 {"track", "--targets", "twice", "--camera", "good.png"}}},
        Mistake{"NoUsableTargetImage",
                2,
                "no usable target image in flat",
                {{"run", "--targets", "flat", "--frames", "1"},
                 {"track", "--targets", "flat", "--camera", "good.png"}}},
        Mistake{"CameraFileMissing",
                2,
                "the camera source gone.mp4 does not exist",
                {{"run", "--camera", "gone.mp4", "--frames", "1"},
                 {"track", "--target", "a=good.png", "--camera", "gone.mp4"}}},
        Mistake{"CameraDeviceMissing",
                2,
                "the camera device /dev/video99 does not exist",
                {{"run", "--camera", "/dev/video99", "--frames", "1"},
                 {"track", "--target", "a=good.png", "--camera", "/dev/video99"}}},
        Mistake{"LogFileNotWritable",
                1,
                "cannot write the log file /proc/x/run.log",
                {{"run", "--data-dir", "@/cwd/d", "--log", "/proc/x/run.log", "--frames", "1"},
                 {"track", "--target", "a=good.png", "--camera", "good.png", "--log", "/proc/x/run.log"},
                 {"demo", "--log", "/proc/x/run.log"},
                 {"serve", "--root", ".", "--port", "0", "--log", "/proc/x/run.log"},
                 {"pack", "--log", "/proc/x/run.log", "--check", "good.png"}}},
        Mistake{"VerboseAndQuiet",
                2,
                "give --verbose or --quiet, not both",
                {{"run", "-v", "--quiet"},
                 {"track", "--target", "a=good.png", "--camera", "good.png", "--verbose", "--quiet"},
                 {"demo", "-v", "--quiet"},
                 {"serve", "--root", ".", "--verbose", "--quiet"},
                 {"pack", "--verbose", "--quiet", "--check", "good.png"}}},
        Mistake{"UnknownOption",
                2,
                "unknown option --colour",
                {{"run", "--colour"},
                 {"track", "--colour"},
                 {"demo", "--colour"},
                 {"serve", "--colour"},
                 {"pack", "--colour"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, HelpAndVersionGoToStdoutAndSucceed) {
    Sandbox box;
    // The first entry spells out its type so that the bare braces after it can be read as lists of
    // strings too.
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"},
                                          {"help", "run"},
                                          {"run", "--help"},
                                          {"demo", "-h"},
                                          {"serve", "--help"},
                                          {"track", "--help"},
                                          {"pack", "--help"}}) {
        Result r = Senvale(box, args);
        EXPECT_EQ(r.code, 0) << args.back();
        EXPECT_NE(r.out.find("usage: senvale"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
    Result usage = Senvale(box, {"--help"});
    // Every command the usage lists exists: it answers --help.
    bool inCommands = false;
    int listed = 0;
    // Reads the lines indented by two spaces that follow "commands:", and stops taking them at the
    // first line that is not.
    for (auto& line : LinesOf(usage.out)) {
        if (line == "commands:")
            inCommands = true;
        else if (inCommands && line.rfind("  ", 0) == 0) {
            // For "  run  text" the search from index 2 finds the blank at 5, so substr(2, 3)
            // gives "run". With no blank after the name, the rest of the line is taken.
            std::string name = line.substr(2, line.find(' ', 2) - 2);
            // help is asked about another command, the way it is meant to be used, rather than
            // with --help.
            std::vector<std::string> args = name == "help" ? std::vector<std::string>{"help", "run"}
                                                           : std::vector<std::string>{name, "--help"};
            EXPECT_EQ(Senvale(box, args).code, 0) << "usage lists \"" << name << "\", which does not answer";
            ++listed;
        } else
            inCommands = false;
    }
    // Without a lower bound, a reworded heading would leave the loop with nothing to check and the
    // test would still pass.
    EXPECT_GE(listed, 4) << usage.out;
    EXPECT_NE(usage.out.find("pack"), std::string::npos) << "usage lists every command";
    Result version = Senvale(box, {"--version"});
    EXPECT_EQ(version.code, 0);
    for (const char* part : {"senvale ", "FFmpeg ", "OpenCV ", "libcurl "})
        EXPECT_NE(version.out.find(part), std::string::npos) << version.out;
}

TEST(CommandLine, TrackStoppedBySigintLeavesWholeLinesAndItsSummary) {
    Sandbox box;
    // A still image never ends; without --frames it runs at its frame rate until stopped.
    std::string still = box.dir / "cwd/still.png";
    ASSERT_EQ(Senvale(box, {"--version"}).code, 0);
    std::string make = "ffmpeg -v error -f lavfi -i testsrc=size=320x240 -frames:v 1 -y " + still;
    ASSERT_EQ(::system(make.c_str()), 0);
    // The same picture is target and camera, so there is something to find and a first line on
    // stdout to set off the SIGINT. If none came within 30 seconds, the run would be killed and
    // end with 137.
    Result r = Senvale(box, {"track", "--target", "t=" + still, "--camera", still}, SIGINT, After::StdoutLine,
                       std::chrono::seconds(30));
    // 128 + 2, the number of SIGINT.
    EXPECT_EQ(r.code, 130) << r.err;
    EXPECT_NE(r.err.find("never ends"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("track: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("stopped by a signal"), std::string::npos) << r.err;
    ASSERT_FALSE(r.out.empty());
    // LinesOf hides a missing last newline, so a line cut off by the signal has to be caught here
    // and by parsing each line.
    EXPECT_EQ(r.out.back(), '\n');
    for (auto& line : LinesOf(r.out))
        EXPECT_NO_THROW((void)nlohmann::json::parse(line)) << line;
}

TEST(CommandLine, TrackWritesValidUtf8ForATargetNameThatIsNot) {
    Sandbox box;
    std::string still = box.dir / "cwd/still.png";
    std::string make = "ffmpeg -v error -f lavfi -i testsrc=size=320x240 -frames:v 1 -y " + still;
    ASSERT_EQ(::system(make.c_str()), 0);
    // The bytes FF and FE occur nowhere in valid UTF-8. The frame limit lets this run finish by
    // itself, so it must end with 0.
    Result r = Senvale(box, {"track", "--target", "bad\xFF\xFEname=" + still, "--camera", still, "--frames",
                             "40", "--fast"});
    EXPECT_EQ(r.code, 0) << r.err;
    bool found = false;
    for (auto& line : LinesOf(r.out)) {
        nlohmann::json j;
        // Stops the test on a bad line, since j is read right after. Lines without an "event" fall
        // back to an empty string and are passed over.
        ASSERT_NO_THROW(j = nlohmann::json::parse(line)) << line;
        if (j.value("event", "") == "target_found") {
            found = true;
            // EF BF BD is U+FFFD, the replacement character. It is expected twice, once for each
            // bad byte, not once for the pair.
            EXPECT_EQ(j["target"], "bad\xEF\xBF\xBD\xEF\xBF\xBDname");
        }
    }
    EXPECT_TRUE(found) << r.out;
}

TEST(CommandLine, RunStoppedBySigtermFlushesItsEventsAndSummarises) {
    Sandbox box;
    std::string events = box.dir / "cwd/run.jsonl";
    // Neither --frames nor --seconds is given, so the signal is what should end the run. It waits
    // for stderr because the events go to a file.
    Result r = Senvale(box,
                       {"run", "--data-dir", box.dir / "cwd/d", "--config-link", DeadLink(), "--network",
                        "online", "--events", events},
                       SIGTERM, After::StderrLine, std::chrono::seconds(30));
    EXPECT_EQ(r.code, 143) << r.err;
    EXPECT_NE(r.err.find("stopped by a signal"), std::string::npos) << r.err;
    std::string text = TempDir::Read(events);
    // The signal may come before the first event, so an empty file is accepted; back() on an empty
    // string would be undefined.
    if (!text.empty())
        EXPECT_EQ(text.back(), '\n');
    for (auto& line : LinesOf(text))
        EXPECT_NO_THROW((void)nlohmann::json::parse(line)) << line;
}

TEST(CommandLine, DemoStoppedBySigintEndsWith130AndKeepsToItsFolder) {
    Sandbox box;
    auto before = box.Snapshot();
    // The signal goes out at the first line on stderr, so the stop may fall while the demo is
    // still getting ready.
    Result r = Senvale(box, {"demo"}, SIGINT, After::StderrLine, std::chrono::seconds(60));
    EXPECT_EQ(r.code, 130) << r.err;
    EXPECT_NE(r.err.find("stopped by a signal"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("the viewer failed"), std::string::npos) << r.err;
    // Its fresh work folder is under $XDG_RUNTIME_DIR; nothing else in the sandbox changed.
    auto after = box.Snapshot();
    // The runtime folder itself is let through because creating an entry in it changes its time. A
    // path that was not there before is compared with an empty stamp and so fails, naming the
    // path.
    for (auto& [path, stamp] : after)
        if (path.rfind(box.dir / "runtime/senvale-demo-", 0) != 0 && path != box.dir / "runtime")
            EXPECT_EQ(before.count(path) ? before[path] : "", stamp) << path;
}

TEST(CommandLine, ServeStopsOnSigintWithCode130) {
    Sandbox box;
    // Port 0 lets the system pick a free port, so runs side by side do not collide. The line
    // awaited on stdout is the one that begins with "Serving".
    Result r = Senvale(box, {"serve", "--root", ".", "--port", "0"}, SIGINT, After::StdoutLine,
                       std::chrono::seconds(30));
    EXPECT_EQ(r.code, 130) << r.err;
    EXPECT_NE(r.out.find("Serving "), std::string::npos) << r.out;
}

} // namespace

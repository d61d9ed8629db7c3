/*
 * Checks what log lines look like on the console, in the log file and after their colour tags are
 * stripped or turned into terminal codes. OneOfEach logs the same three lines for both sinks, and
 * Console captures stderr through a pipe. The console level outlives a test, so the tests that
 * change it set it back to Normal.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "TempDir.h"
#include "platform/base/Log.h"

using namespace Tovrel::Senvale::Platform;

namespace {

// What the console writes to stderr (a pipe here, as under a script) while f runs.
template <class F> std::string Console(F f) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return "";
    // Text buffered earlier must reach the real stderr, or it would end up in the pipe.
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(pipeEnds[1], 2);
    LogSinks::SetConsole(true);
    f();
    std::fflush(stderr);
    LogSinks::SetConsole(false);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(pipeEnds[1]);
    std::string out;
    char buf[4096];
    // Reading ends only once no write end is open, which is why descriptor 2 is restored and
    // pipeEnds[1] closed first. It starts after f has returned, so f's output must fit into the
    // pipe.
    for (ssize_t n; (n = ::read(pipeEnds[0], buf, sizeof buf)) > 0;)
        out.append(buf, size_t(n));
    ::close(pipeEnds[0]);
    return out;
}

void OneOfEach() {
    Log::Info("<color=#00ff00ff> IsSuccessfull - True</color>");
    Log::Warning("a warning");
    Log::Error("<color=#ff0000ff> ContentManager - </color>no video content for target 'x'");
}

} // namespace

TEST(Log, TheConsoleShowsWhatItsLevelAsksAndNoMarkUpOffATerminal) {
    struct Case {
        ConsoleLevel level;
        std::string shows;
    } cases[] = {
        {ConsoleLevel::Quiet, ""},
        {ConsoleLevel::Normal,
         "[warning] a warning\n[error] ContentManager - no video content for target 'x'\n"},
        {ConsoleLevel::Verbose,
         "IsSuccessfull - True\n[warning] a warning\n[error] ContentManager - no video "
         "content for target 'x'\n"},
    };
    for (const auto& c : cases) {
        // Normal drops only the info line; Quiet drops the error too.
        LogSinks::SetConsoleLevel(c.level);
        EXPECT_EQ(Console(OneOfEach), c.shows) << int(c.level);
    }
    LogSinks::SetConsoleLevel(ConsoleLevel::Normal);
}

TEST(Log, TheFileKeepsEveryLineWithoutMarkUpWhateverTheConsoleShows) {
    TempDir dir;
    LogSinks::SetConsoleLevel(ConsoleLevel::Quiet);
    LogSinks::SetLogFile(dir / "run.log");
    OneOfEach();
    LogSinks::SetLogFile("");
    LogSinks::SetConsoleLevel(ConsoleLevel::Normal);
    EXPECT_EQ(TempDir::Read(dir / "run.log"),
              "IsSuccessfull - True\n[warning] a warning\n[error] ContentManager - "
              "no video content for target 'x'\n");
}

TEST(Log, MarkUpIsColourOnATerminalAndGoneElsewhere) {
    // Removing a tag also trims the outer ends, but the space before True is inside the line and
    // stays.
    EXPECT_EQ(StripMarkup("<color=#ff0000ff> HTTPErr - </color>True"), "HTTPErr - True");
    EXPECT_EQ(StripMarkup("<color=#00ff00> ok </color>"), "ok");
    // Only colour tags with valid hex digits count as mark-up; zz is not hex.
    EXPECT_EQ(StripMarkup("a <b> and <color=#zz0000ff> stay"), "a <b> and <color=#zz0000ff> stay");
    // Without a tag nothing is trimmed.
    EXPECT_EQ(StripMarkup(" spaces of its own "), " spaces of its own ");
    // ff0000 becomes 255;0;0, the alpha pair is dropped, and the closing tag becomes a reset.
    EXPECT_EQ(MarkupToAnsi("<color=#ff0000ff>red</color>"), "\033[38;2;255;0;0mred\033[0m");
}

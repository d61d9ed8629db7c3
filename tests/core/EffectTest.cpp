/*
 * Builds effects from timeline entries and checks the times in milliseconds, the flags, the log
 * line and the path of the cached package. The constructor does all of this at once, so the
 * package has to be on disk before the effect is made. Unusable times throw, while an unusable
 * package name only leaves the path empty.
 */
#include <gtest/gtest.h>

#include "cache/CacheTestFixture.h"
#include "core/Effect.h"
#include "platform/base/Log.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;

namespace {
VideoTimeline Entry(std::optional<std::string> start, std::optional<std::string> end,
                    std::string effect = "sparks") {
    VideoTimeline t;
    t.timecode = std::move(start);
    t.endtimecode = std::move(end);
    t.effect = std::move(effect);
    return t;
}
} // namespace

class EffectTest : public CacheTests::CacheFixture {};

TEST_F(EffectTest, ReadsTheEntryLogsItsStartAndFindsTheCachedPackage) {
    LogCapture log;
    VideoTimeline t = Entry("00:00:05", "00:00:00");
    t.persistent = true;
    // Built before the package is written below, so this effect has to end up with an empty path.
    Effect missing(t);
    EXPECT_EQ(missing.effectDescription, "sparks");
    EXPECT_FLOAT_EQ(missing.timeline, 5000);
    EXPECT_FLOAT_EQ(missing.endtimeline, 0); // no end
    EXPECT_TRUE(missing.isPersistent);
    EXPECT_FALSE(missing.isFullScreen);
    EXPECT_EQ(missing.effectPath, ""); // never downloaded
    EXPECT_TRUE(log.Contains("5000"));

    TempDir::Write(base + "Effects/sparks", "package");
    t.fullscreen = true;
    // 1 min 2.5005 s is 62500.5 ms, so the log has to keep the half millisecond.
    t.timecode = "00:01:02.5005";
    Effect cached(t);
    EXPECT_EQ(cached.effectPath, base + "Effects/sparks");
    EXPECT_TRUE(cached.isFullScreen);
    EXPECT_TRUE(log.Contains("62500.5"));
}

TEST_F(EffectTest, BadTimesFailWithTheirKind) {
    // A missing start and a missing end are tried separately, since either one alone has to stop
    // the construction.
    EXPECT_THROW(Effect(Entry(std::nullopt, "00:00:00")), MissingValueError);
    EXPECT_THROW(Effect(Entry("00:00:00", std::nullopt)), MissingValueError);
    EXPECT_THROW(Effect(Entry("five", "00:00:00")), FormatError);
    EXPECT_THROW(Effect(Entry("00:00:05", "00:00:75")), OutOfRangeError);
}

TEST_F(EffectTest, PackageNameThatIsNoPlainFileNameHasNoPath) {
    TempDir::Write(dir / "secret", "outside");
    TempDir::Write(dir / "data/Cache/Effects/sub/pkg", "inside a sub-folder");
    for (const char* descriptor : {"../../secret", "..", "sub/pkg", "/etc/passwd"}) {
        SCOPED_TRACE(descriptor);
        LogCapture log;
        Effect effect(Entry("00:00:07", "00:00:00", descriptor));
        EXPECT_EQ(effect.effectPath, "");
        // The start time is still logged, so a refused name does not cut the construction short.
        EXPECT_TRUE(log.Contains("7000"));
    }
}

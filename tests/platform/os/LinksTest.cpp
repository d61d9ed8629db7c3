/*
 * Checks which links reach an external opener program and in what form, and how the device's model
 * and system name are read from files. The fixture swaps the opener for a shell command that
 * records its argument in a temporary file, and collects the requests announced through Opened().
 * A test can thus compare the link asked for, the request announced and the text the opener
 * received.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "TempDir.h"
#include "platform/os/Links.h"

using namespace Tovrel::Senvale::Platform;

namespace {

class LinksTest : public ::testing::Test {
protected:
    // After the script, sh takes the next word as $0, here the output file, so the link the opener
    // appends becomes $1.
    void SetUp() override {
        Links::Reset();
        // The recorder writes its last argument exactly as it arrived.
        Links::SetOpener({"/bin/sh", "-c", "printf '%s' \"$1\" > \"$0\"", (dir / "opened")});
        Links::Opened().Add([this](const LinkRequest& r) { seen.push_back(r); });
    }
    void TearDown() override { Links::Reset(); }
    TempDir dir;
    std::vector<LinkRequest> seen;
};

TEST_F(LinksTest, EveryLinkIsAnnouncedButOnlyOpenedWhenOpeningIsOn) {
    Links::Open("https://example.com/");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].opened);
    EXPECT_EQ(seen[0].refused, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "opened"));
}

TEST_F(LinksTest, HostileLinksReachTheOpenerAsOneArgumentOrNotAtAll) {
    Links::SetOpening(true);
    struct Case {
        std::string link;
        bool opens;
    } cases[] = {
        {"https://example.com/a b\"c'd;$(touch x)`e`", true},
        {"mailto:a@b.cd?subject=x&body=y", true},
        {"tel://+123456789012", true},
        {"HTTP://EXAMPLE.COM", true},
        {"-version", false},
        {"--help https://x", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://example.com/\nrm -rf /", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Without this, the record of an earlier link could pass for this one's.
        std::filesystem::remove(dir / "opened");
        const LinkRequest r = Links::Open(c.link);
        EXPECT_EQ(r.opened, c.opens) << c.link << ": " << r.refused;
        if (!r.opened) {
            EXPECT_FALSE(r.refused.empty()) << c.link;
            continue;
        }
        // Taking the exit code first means the recorder has finished writing before its file is
        // read.
        EXPECT_EQ(r.exited.get(), 0);
        EXPECT_EQ(TempDir::Read(dir / "opened"), c.link);
    }
    // The first link contains $(touch x); a file x in the working directory would show that a
    // shell had run it.
    EXPECT_FALSE(std::filesystem::exists("x"));
    // Refused links are announced too, so ten cases give ten requests.
    EXPECT_EQ(seen.size(), std::size(cases));
}

TEST_F(LinksTest, AnOpenerThatCannotStartIsAFailureNotACrash) {
    Links::SetOpening(true);
    Links::SetOpener({"/nonexistent/opener"});
    const LinkRequest r = Links::Open("https://example.com");
    EXPECT_FALSE(r.opened);
    EXPECT_NE(r.refused.find("cannot start"), std::string::npos);
}

TEST(DeviceInfo, ModelAndSystemFromTheirFilesOrPlainDefaults) {
    TempDir dir;
    std::ofstream(dir / "product") << "  Test Phone 3\n";
    std::ofstream(dir / "os") << "NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
    DeviceInfo::SetSources((dir / "product"), (dir / "os"));
    // The blanks and newline around the model are trimmed, and the system name loses its quotes.
    EXPECT_EQ(DeviceInfo::Model(), "Test Phone 3");
    EXPECT_EQ(DeviceInfo::OperatingSystem(), "Debian GNU/Linux 12 (bookworm)");
    // Neither file exists, so both lookups fall back to their defaults.
    DeviceInfo::SetSources((dir / "none"), (dir / "none"));
    EXPECT_EQ(DeviceInfo::Model(), "Unknown");
    EXPECT_EQ(DeviceInfo::OperatingSystem(), "Linux");
    DeviceInfo::SetSources("", "");
}

} // namespace

/*
 * Checks how the address of a content item is resolved against the address of the list that names
 * it. A table of cases runs through one parameterised test with a fixed list address, and a
 * separate test covers a missing base. Resolve returns either the full address or nothing, and in
 * the second case explains itself through the reason argument.
 */
#include <gtest/gtest.h>

#include "server/ContentAddress.h"

using Tovrel::Senvale::Utils::ContentAddress;

namespace {

struct AddressCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    const char* address;
    const char* expected; // "" when refused
};

class ContentAddressTest : public ::testing::TestWithParam<AddressCase> {};

// The list lives at http://cdn.example:8080/app/lists/videos.json?v=3.
TEST_P(ContentAddressTest, ResolvesAgainstTheListAsABrowserWould) {
    std::string reason;
    auto out = ContentAddress::Resolve("http://cdn.example:8080/app/lists/videos.json?v=3",
                                       GetParam().address, reason);
    if (!*GetParam().expected) {
        EXPECT_FALSE(out) << *out;
        // A refusal has to quote the offending address, so that the message can be traced to its
        // item.
        EXPECT_NE(reason.find(GetParam().address), std::string::npos) << reason;
        return;
    }
    ASSERT_TRUE(out) << reason;
    EXPECT_EQ(*out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContentAddressTest,
    ::testing::Values(
        AddressCase{"AbsoluteStaysAsWritten", "https://other.example/a b.mp4",
                    "https://other.example/a b.mp4"},
        AddressCase{"BesideTheList", "clip.mp4", "http://cdn.example:8080/app/lists/clip.mp4"},
        AddressCase{"Subfolder", "videos/clip.mp4?v=2",
                    "http://cdn.example:8080/app/lists/videos/clip.mp4?v=2"},
        AddressCase{"UpOneFolder", "../videos/clip.mp4", "http://cdn.example:8080/app/videos/clip.mp4"},
        AddressCase{"FromTheRoot", "/media/clip.mp4", "http://cdn.example:8080/media/clip.mp4"},
        AddressCase{"OtherHostSameScheme", "//media.example/clip.mp4", "http://media.example/clip.mp4"},
        AddressCase{"FileScheme", "file:///etc/passwd", ""},
        AddressCase{"FtpScheme", "ftp://host/clip.mp4", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses a suite name of its own, because GoogleTest does not allow TEST and TEST_P to share one
// suite.
TEST(ContentAddress, ARelativeAddressNeedsAWebBase) {
    std::string reason;
    EXPECT_FALSE(ContentAddress::Resolve("", "clip.mp4", reason));
    EXPECT_NE(reason.find("relative"), std::string::npos) << reason;
}

} // namespace

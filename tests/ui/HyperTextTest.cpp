/*
 * Checks that mail addresses, tags, telephone numbers and links in a shown text become clickable
 * ranges, and that a tap on them has the right effect. The fixture loads a scene with a single
 * HyperText; its tests set a text, then read back the ranges or tap a point worked out from the
 * character boxes. Link requests land in a vector of the fixture, log lines in a capture. The last
 * two tests need no scene and call the static colour and escaping helpers directly.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "TempDir.h"
#include "platform/base/Errors.h"
#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/os/Links.h"
#include "platform/scene/Scene.h"
#include "platform/ui/ClickableText.h"
#include "ui/HexColorUtils.h"
#include "ui/HyperText.h"

using namespace Tovrel::Senvale::Platform;
using HyperT::HyperText;
using Utils::HexColorUtils;

namespace {

class HyperTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        Screen::Reset();
        Screen::SetResolution(720, 1280);
        Links::Reset();
        Links::Opened().Add([this](const LinkRequest& r) { opened.push_back(r.link); });
        // The tap test expects this model and the PRETTY_NAME value, without its quotes, in the
        // body of the feedback mail.
        std::ofstream(dir / "model") << "Test Phone 3\n";
        std::ofstream(dir / "os") << "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
        DeviceInfo::SetSources(dir / "model", dir / "os");
        Scenes::Register(1, "main", [this] {
            auto* canvas = SceneObject::Create("Canvas");
            canvas->Add<Canvas>();
            auto* rt = canvas->Add<UiRect>();
            rt->anchorLow = {0, 0};
            rt->anchorHigh = {1, 1};
            rt->sizeOffset = {0, 0};
            auto* go = SceneObject::Create("Text", &canvas->Placement());
            auto* trt = go->Add<UiRect>();
            trt->sizeOffset = {600, 400};
            text = go->Add<HyperText>();
            text->fontSize = 28;
        });
        Scenes::Load(1);
        engine.RunFrames(2);
        ASSERT_EQ(text->EntryTable().size(), 4u);
    }
    void TearDown() override {
        Links::Reset();
        DeviceInfo::SetSources("", "");
        Screen::Reset();
    }
    // The words of the ranges registered for the text, in registration order.
    std::vector<std::string> Ranges(const std::string& shown) {
        // No frame runs between setting the text and reading the ranges, so reading them has to be
        // enough to bring them up to date.
        text->text = shown;
        const TextLayout& l = text->CurrentLayout();
        std::vector<std::string> out;
        for (const auto& r : text->Clickables().Ranges())
            out.push_back(ClickableRanges::WordOf(l, r));
        return out;
    }
    // The screen point at the middle of a shown character.
    Vector2 PointOf(size_t charIndex) {
        const TextLayout& l = text->CurrentLayout();
        const Rect r = text->Find<UiRect>()->ScreenRect();
        const CharBox& b = l.boxes[charIndex];
        // Boxes are measured down from the top of the text, the screen up from its bottom, so y is
        // flipped: with r.y = 100, r.height = 400, b.y = 10 and b.height = 20 the point is at 480.
        return {r.x + b.x + b.width / 2, r.y + r.height - (b.y + b.height / 2)};
    }

    TempDir dir;
    LogCapture log;
    Engine engine;
    HyperText* text = nullptr;
    std::vector<std::string> opened;
};

TEST_F(HyperTextTest, PatternsFindWhatTheyShouldAndNothingElse) {
    using V = std::vector<std::string>;
    // A mail address keeps at most three letters of its last part (info gives inf). A number takes
    // exactly twelve digits, so 11 give nothing, 15 lose the last three and 24 make two ranges. A
    // link with a path runs on over spaces; without one it stops at the first.
    struct Case {
        const char* text;
        V ranges;
    } cases[] = {
        {"", {}},
        {"write to ab.c-d@mail.co.uk now", {"ab.c-d@mail.co.uk"}},
        {"x@host.info", {"x@host.inf"}},
        {"call +123456789012", {"123456789012"}},
        {"12345678901", {}},
        {"123456789012345", {"123456789012"}},
        {"123456789012123456789012", {"123456789012", "123456789012"}},
        {"#Tag and ＃ｆｕｌｌ", {"#Tag", "＃ｆｕｌｌ"}},
        {"#тег", {}},
        {"see https://a.com/path more words", {"https://a.com/path more words"}},
        {"see https://a.com next", {"https://a.com"}},
        // Registered independently: the digits are part of the link and a phone number.
        {"http://x.io/123456789012", {"http://x.io/123456789012", "123456789012"}},
        {"<b>bold</b> me@x.org", {"me@x.org"}},
        {"Δοκιμή: δ_1@τεστ.ελ", {"δ_1@τεστ.ελ"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ranges(c.text), c.ranges) << c.text;
}

TEST_F(HyperTextTest, RangesAreColouredAndFollowTheText) {
    text->text = "go https://a.io";
    const TextLayout& l = text->CurrentLayout();
    const Color link = HexColorUtils::HexToColor("4B30D2");
    // The "go " before the link takes characters 0 to 2, so the link colour must start at 3 and
    // not earlier.
    for (const auto& g : l.glyphs)
        EXPECT_EQ(g.color == link, g.charIndex >= 3) << g.charIndex;
    EXPECT_EQ(Ranges("no links here").size(), 0u);
    EXPECT_EQ(Ranges("now #one").size(), 1u);
}

TEST_F(HyperTextTest, TapsOpenTheLinkTheTelephoneLinkOrTheFeedbackMail) {
    text->text = "Web http://x.io/123456789012\nMail me@mail.ru\n#tag";
    // A tap on the digits inside the link opens both.
    ASSERT_NE(UiPointer::Tap(PointOf(20)), nullptr);
    EXPECT_EQ(opened, (std::vector<std::string>{"http://x.io/123456789012", "tel://+123456789012"}));
    opened.clear();
    // The search runs over whole characters, not UTF-8 bytes, so the position found can serve as
    // an index into the boxes.
    const size_t mail = text->CurrentLayout().chars.find(U"me@");
    UiPointer::Tap(PointOf(mail + 2));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(
        opened[0],
        "mailto:me@mail.ru?subject=FEEDBACK%2FSUGGESTION&body="
        "Please%20Enter%20your%20message%20here%0A%0A%0A%0A________%0A%0APlease%20Do%20Not%20Modify%20This"
        "%0A%0AModel%3A%20Test%20Phone%203%0A%0AOS%3A%20Debian%20GNU%2FLinux%2012%20%28bookworm%29%0A%0A_____"
        "___");
    EXPECT_TRUE(log.Contains("me@mail.ru"));
    opened.clear();
    UiPointer::Tap(PointOf(text->CurrentLayout().chars.find(U"#tag") + 1));
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(log.Contains("#tag"));
    // Beside the ranges nothing happens.
    UiPointer::Tap(PointOf(1));
    EXPECT_TRUE(opened.empty());
}

TEST_F(HyperTextTest, SetClickableByRegexReplacesInPlaceAndIgnoresEmptyInput) {
    ASSERT_EQ(text->EntryTable().size(), 4u);
    std::vector<std::string> hits;
    // This pattern is already in the table, so its entry takes the new action and keeps place 1;
    // adding it again would make the count five.
    text->SetClickableByRegex(HyperText::RegexHashtag, {1, 0, 0, 1},
                              [&](const std::string& w) { hits.push_back(w); });
    text->SetClickableByRegex("", [&](const std::string&) {});
    text->SetClickableByRegex("x", nullptr);
    ASSERT_EQ(text->EntryTable().size(), 4u);
    EXPECT_EQ(text->EntryTable()[1].first, HyperText::RegexHashtag);
    text->text = "#hi";
    UiPointer::Tap(PointOf(1));
    EXPECT_EQ(hits, (std::vector<std::string>{"#hi"}));
    text->RemoveClickable();
    EXPECT_TRUE(text->EntryTable().empty());
    EXPECT_TRUE(Ranges("#hi https://a.io").empty());
}

TEST_F(HyperTextTest, AMatchLimitHitIsAWarningAndTheLinksAroundItAreKept) {
    // The nested repeats can split forty a's in an exponential number of ways, and the b behind
    // them makes every one fail, which uses up the match limit.
    text->SetClickableByRegex("(a+)+\\1!", [](const std::string&) {});
    // The "!" makes PCRE2 try: without it, a character the pattern needs is missing and it stops at once.
    EXPECT_EQ(Ranges("me@x.org " + std::string(40, 'a') + "b #Tag! 123456789012"),
              (std::vector<std::string>{"#Tag", "me@x.org", "123456789012"}));
    EXPECT_TRUE(log.ContainsPart("hit the match limit ("));
    EXPECT_TRUE(log.ContainsPart("the links around them are kept"));
}

TEST_F(HyperTextTest, ALongRunOfWordCharactersIsMatchedInLinearTime) {
    // 200,000 characters and the links after them: quadratic matching took minutes here.
    const std::string run(200000, 'a');
    // A pattern that scanned to the end of the run from every start would need about 200,000 x
    // 200,000 / 2 = 20 billion steps.
    EXPECT_EQ(Ranges(run + " x@y.com"), (std::vector<std::string>{"x@y.com"}));
}

TEST_F(HyperTextTest, InvalidUtf8IsShownReplacedAndStillMatched) {
    // The bytes FF, FE and C0 never occur in valid UTF-8. The escape for FE ends before the m only
    // because m is no hex digit.
    EXPECT_EQ(Ranges("\xFF\xFEme@x.org\xC0"), (std::vector<std::string>{"me@x.org"}));
}

TEST(HexColorUtils, HexToColor) {
    // 4B, 30 and D2 are 75, 48 and 210. Six digits leave alpha at 1; a seventh and eighth set it,
    // as 80 gives 128 / 255.
    const Color expected{75 / 255.0f, 48 / 255.0f, 210 / 255.0f, 1};
    EXPECT_EQ(HexColorUtils::HexToColor("4B30D2"), expected);
    EXPECT_EQ(HexColorUtils::HexToColor("#4B30D2"), expected);
    EXPECT_EQ(HexColorUtils::HexToColor("4b30d2"), expected);
    EXPECT_EQ(HexColorUtils::HexToColor("4B30D2"), expected); // after a call with "#"
    EXPECT_EQ(HexColorUtils::HexToColor("4B30D280").a, 128 / 255.0f);
    EXPECT_EQ(HexColorUtils::HexToColor("#4B30D280").a, 128 / 255.0f);
    EXPECT_EQ(HexColorUtils::HexToColor(""), (Color{0, 0, 0, 1}));
    for (const char* bad : {"12", "#4B30", "zz0000", "#4B30D2F"})
        EXPECT_THROW(HexColorUtils::HexToColor(bad), FormatError) << bad;
}

TEST(HyperTextEscape, FormEscapingWithSpacesAsPercentTwenty) {
    // The é is two bytes in UTF-8, C3 and A9, each escaped by itself. A literal + becomes %2B, so
    // it can't be taken for a space.
    EXPECT_EQ(HyperText::MyEscapeURL("a b+c/é\n_-.~"), "a%20b%2Bc%2F%C3%A9%0A_-.~");
    EXPECT_EQ(HyperText::MyEscapeURL("FEEDBACK/SUGGESTION"), "FEEDBACK%2FSUGGESTION");
}

} // namespace

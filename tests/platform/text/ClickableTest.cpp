#include <gtest/gtest.h>

#include "platform/base/Budgets.h"
#include "platform/text/ClickableRanges.h"
#include "platform/text/Regex.h"

using namespace Tovrel::Senvale::Platform;

namespace {

std::vector<std::string> Matches(const char* pattern, const std::string& subject) {
    Regex re(pattern);
    EXPECT_TRUE(re.ok()) << re.error();
    std::vector<std::string> out;
    for (auto m : re.FindAll(subject).matches)
        out.push_back(subject.substr(m.begin, m.end - m.begin));
    return out;
}

TEST(Regex, UnicodeClassesMeanAnyScriptAndMatchesDoNotOverlap) {
    EXPECT_EQ(Matches("\\w+", "héllo Жук ελα_1"), (std::vector<std::string>{"héllo", "Жук", "ελα_1"}));
    EXPECT_EQ(Matches("\\d{3}", "١٢٣4567"), (std::vector<std::string>{"١٢٣", "456"})); // Arabic-Indic digits
    EXPECT_EQ(Matches("aa", "aaaaa"), (std::vector<std::string>{"aa", "aa"}));
    EXPECT_EQ(Matches("x*", "axxb"), (std::vector<std::string>{"xx"})); // empty matches move on
    EXPECT_EQ(Matches("(?i)abc", "ABC"), (std::vector<std::string>{"ABC"}));
    EXPECT_TRUE(Matches("abc", "ABC").empty()); // case-sensitive by default
    // A hyphen after a class escape in brackets is literal, as other dialects read it.
    EXPECT_EQ(Matches("[\\w- ./]+", "go a-b c./d!"), (std::vector<std::string>{"go a-b c./d"}));
    EXPECT_EQ(Matches("[\\w-]+", "a-b"), (std::vector<std::string>{"a-b"}));
}

TEST(Regex, MatchingIsLinearAndOnlyBacktrackingPatternsMeetTheLimit) {
    // What backtracks without end elsewhere is an automaton here: no limit, no match, at once.
    Regex runaway("(a+)+$");
    EXPECT_TRUE(runaway.Linear());
    const auto r = runaway.FindAll(std::string(40, 'a') + "b");
    EXPECT_EQ(r.limitHits, 0u);
    EXPECT_TRUE(r.matches.empty());
    // The clickable text's mail pattern over a long run of word characters with an address after it.
    Regex mail("([\\w\\.\\-]+)@([\\w\\-]+)((\\.(\\w){2,3})+)");
    ASSERT_TRUE(mail.Linear());
    const std::string text = std::string(200000, 'a') + " x@y.com";
    const auto found = mail.FindAll(text);
    ASSERT_EQ(found.matches.size(), 1u);
    EXPECT_EQ(text.substr(found.matches[0].begin), "x@y.com");

    // A back reference needs the backtracking engine: a stretch that meets the limit is given up up to the
    // next blank, and what follows is still found.
    Regex backref("(a+)+\\1!|\\d+");
    EXPECT_FALSE(backref.Linear());
    const std::string mixed = "12 " + std::string(30, 'a') + "b 34";
    const auto m = backref.FindAll(mixed);
    EXPECT_GE(m.limitHits, 1u);
    ASSERT_EQ(m.matches.size(), 2u);
    EXPECT_EQ(mixed.substr(m.matches[1].begin, m.matches[1].end - m.matches[1].begin), "34");

    Regex bad("(unclosed");
    EXPECT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("offset"), std::string::npos);
    EXPECT_FALSE(bad.FindAll("x").error.empty());
}

TEST(Regex, TextBeyondTheBudgetIsShownButNotSearched) {
    Regex digits("\\d+");
    const std::string text = "1 " + std::string(Budgets::kMatchedTextBytes, 'x') + " 2";
    const auto r = digits.FindAll(text);
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.matches.size(), 1u);
}

TEST(ClickableRanges, ColoursItsCharactersAndReportsTapsOnThem) {
    TextSettings s;
    s.fontSize = 30;
    const auto base = LayOutText("go <b>https://a.io</b> now", s);
    ClickableRanges ranges;
    std::vector<std::string> tapped;
    const Color blue{0, 0, 1, 1};
    // "https://a.io" is UTF-16 units 3..15 of the shown text.
    ranges.Add(3, 12, blue, [&](const std::string& w) { tapped.push_back("link:" + w); });
    ranges.Add(11, 1, blue, [&](const std::string& w) { tapped.push_back("overlap:" + w); });
    ranges.Add(0, 0, blue, [&](const std::string&) { tapped.push_back("empty"); });
    EXPECT_EQ(ranges.Ranges().size(), 2u);

    TextLayout coloured = base;
    ranges.Colour(coloured);
    for (const auto& g : coloured.glyphs)
        EXPECT_EQ(g.color == blue, g.charIndex >= 3 && g.charIndex < 15) << g.charIndex;

    auto centre = [&](size_t c) {
        return std::pair(base.boxes[c].x + base.boxes[c].width / 2, base.boxes[c].y + 5);
    };
    auto [x, y] = centre(4);
    EXPECT_EQ(ranges.Tap(base, x, y), 1);
    std::tie(x, y) = centre(11);
    EXPECT_EQ(ranges.Tap(base, x, y), 2); // both ranges, once each
    std::tie(x, y) = centre(0);
    EXPECT_EQ(ranges.Tap(base, x, y), 0);
    EXPECT_EQ(tapped, (std::vector<std::string>{"link:https://a.io", "link:https://a.io", "overlap:a"}));
}

TEST(ClickableRanges, RangesPastTheTextAreClippedAndSurrogatePairsCountTwice) {
    const auto l = LayOutText("a\xF0\x9F\x98\x80z", {});
    ClickableRanges ranges;
    std::string word;
    ranges.Add(1, 3, {1, 0, 0, 1}, [&](const std::string& w) { word = w; });
    ranges.Add(2, 1000, {1, 0, 0, 1}, [](const std::string&) {});
    EXPECT_EQ(ClickableRanges::WordOf(l, ranges.Ranges()[0]), "\xF0\x9F\x98\x80z");
    EXPECT_EQ(ClickableRanges::WordOf(l, ranges.Ranges()[1]), "\xF0\x9F\x98\x80z");
    const auto& b = l.boxes[2];
    ranges.Tap(l, b.x + 1, b.y + 1);
    EXPECT_EQ(word, "\xF0\x9F\x98\x80z");
}

} // namespace

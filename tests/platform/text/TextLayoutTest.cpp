/*
 * Follows a text from raw UTF-8 bytes to a drawn picture. Decoding replaces bad bytes, markup
 * becomes styles, and LayOutText gives characters, boxes, lines and glyphs whose indices refer to
 * the shown text, without the tags that were taken as styles. DrawTextLayout turns such a layout
 * into a four-channel picture. TextDrawing keeps the layout and the picture between frames and
 * counts how often it had to redo each of them. The glyph counter belongs to a font set shared by
 * the whole process, so it is compared with an earlier reading and not with a fixed number.
 */
#include <gtest/gtest.h>

#include <random>

#include "platform/text/TextDrawing.h"
#include "platform/text/TextLayout.h"
#include "platform/text/Utf8.h"

using namespace Tovrel::Senvale::Platform;

namespace {

// Settings not named here keep their defaults. A width of 0 does not squeeze the text into a
// narrow column: the combining mark test lays out with it and expects the next letter to the right
// on the same line.
TextSettings Box(float width, float height = 0, float size = 24) {
    TextSettings s;
    s.width = width;
    s.height = height;
    s.fontSize = size;
    return s;
}

std::string Shown(const TextLayout& l) {
    return l.shownUtf8;
}

// One replacement per bad byte, not per bad sequence: the cut-off pair E2 82 gives two U+FFFD,
// where a decoder that replaces the whole prefix at once would give one. The byte after the damage
// has to survive, as the "!" does after C0 AF.
TEST(Utf8, InvalidBytesBecomeOneReplacementEachAndGoodTextSurvives) {
    // A hex escape swallows each hex digit that follows it, so the literal with the ASCII "a"
    // after \x82 is split in two; written together, \x82a would be a single escape.
    struct Case {
        const char* name;
        std::string bytes;
        std::u32string expected;
    } cases[] = {
        {"plain", "abc", U"abc"},
        {"stray continuation", "a\x80z", U"a\uFFFDz"},
        {"overlong slash", "\xC0\xAF!", U"\uFFFD\uFFFD!"},
        {"surrogate", "\xED\xA0\x80x", U"\uFFFD\uFFFD\uFFFDx"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"cut off at the end", "\xE2\x82", U"\uFFFD\uFFFD"},
        {"cut off by ASCII",
         "\xE2\x82"
         "a",
         U"\uFFFD\uFFFDa"},
        {"Cyrillic, Greek, emoji", "Жω\xF0\x9F\x98\x80", U"Жω\U0001F600"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8::Decode(c.bytes), c.expected) << c.name;
        // Sanitize has to agree with Decode: its bytes are the expected code points encoded again,
        // replacements included.
        EXPECT_EQ(Utf8::Sanitize(c.bytes), Utf8::Encode(c.expected)) << c.name;
    }
}

// A tag disappears from the shown text when it is known and well formed, even if it is never
// closed. Unknown names, bad colour values, lone brackets and a closing tag with nothing open
// remain as ordinary characters.
TEST(RichText, TagsAreStylesNotCharacters) {
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"<color=#ff0000ff>red</color> plain", "red plain"},
        {"<b>bold <i>both</i></b>", "bold both"},
        {"<size=40>big</size>", "big"},
        {"<color=red>named</color>", "named"},
        {"a < b and c > d", "a < b and c > d"},
        {"</b>closing alone", "</b>closing alone"},
        {"<color=#zzzzzz>bad colour", "<color=#zzzzzz>bad colour"},
        {"<unknown>tag", "<unknown>tag"},
        {"<color=#ff0000>never closed", "never closed"},
    };
    for (const auto& c : cases) {
        const auto l = LayOutText(c.text, Box(0));
        EXPECT_EQ(Shown(l), c.shown) << c.text;
    }
    // With markup off the same kind of tag is plain text, so all eight characters are shown.
    const auto plain = LayOutText("<b>x</b>", [] {
        TextSettings s;
        s.markup = false;
        return s;
    }());
    EXPECT_EQ(Shown(plain), "<b>x</b>");
}

// The text is 100 tags of three bytes and an x, 301 bytes in all. Finding "<b>x" shows that the
// innermost tag was left as text, and the shorter result shows that the outer ones were still
// taken as styles.
TEST(RichText, DeepNestingIsBoundedAndStaysText) {
    std::string deep;
    for (int i = 0; i < 100; ++i)
        deep += "<b>";
    deep += "x";
    const auto l = LayOutText(deep, Box(0));
    // The first tags style, the rest beyond the bound are shown.
    EXPECT_NE(Shown(l).find("<b>x"), std::string::npos);
    EXPECT_LT(Shown(l).size(), deep.size());
}

TEST(TextLayout, ScriptsRenderWithRealGlyphs) {
    // Each one must give glyphs other than the missing-glyph box and take room.
    const char* texts[] = {"Latin Ångström", "Кириллица", "Ελληνικά", "Ｆｕｌｌ＃ｗｉｄｔｈ",
                           "e\xCC\x81 a\xCC\x88"};
    for (const char* t : texts) {
        const auto l = LayOutText(t, Box(0));
        // Without this the loop over the glyphs would pass for a text that produced none.
        ASSERT_FALSE(l.glyphs.empty()) << t;
        // Glyph index 0 is the missing-glyph entry of a font by convention, so a nonzero index
        // means that some face really covers the character.
        for (const auto& g : l.glyphs)
            EXPECT_NE(g.glyph, 0u) << t << " char " << g.charIndex;
        EXPECT_GT(l.width, 10) << t;
    }
}

TEST(TextLayout, FullWidthFormsTakeAFullCell) {
    const auto half = LayOutText("AB", Box(0));
    const auto full = LayOutText("ＡＢ", Box(0));
    // A full-width cell is as wide as the font size, 24 here.
    EXPECT_NEAR(full.boxes[0].width, 24, 0.5);
    EXPECT_GT(full.width, half.width * 1.3);
    // Full-width Latin is a word, not a run of ideographs: it moves to the next line whole.
    const auto wrapped = LayOutText("ab ＦｕｌｌＷ", Box(130));
    ASSERT_EQ(wrapped.lines.size(), 2u);
    // Five cells of 24 make 120, which fits in 130 alone but not behind "ab ". Characters 0 to 2
    // are "ab" and the space, so the second line starts at 3; a break inside the wide word would
    // give a higher index.
    EXPECT_EQ(wrapped.lines[1].firstChar, 3u);
}

// The mark remains a character of its own, with its own index, but takes over the box of its base.
// A hit on that shared box has to answer with the base, index 0, and not with the mark at index 1.
TEST(TextLayout, CombiningMarkSharesItsBaseBox) {
    const auto l = LayOutText("e\xCC\x81x", Box(0)); // e + combining acute + x
    ASSERT_EQ(l.chars.size(), 3u);
    EXPECT_EQ(l.boxes[0].x, l.boxes[1].x);
    EXPECT_EQ(l.boxes[0].width, l.boxes[1].width);
    EXPECT_GE(l.boxes[2].x, l.boxes[0].x + l.boxes[0].width - 0.01);
    EXPECT_EQ(l.CharAt(l.boxes[0].x + 1, l.boxes[0].y + 1), 0);
}

// A break goes to a space when there is one, and the space does not open the next line. A word is
// cut between letters when it does not fit on a line of its own.
TEST(TextLayout, WrapsAtSpacesAndBreaksAWordOnlyWhenItAloneIsTooWide) {
    const float width = 150;
    const auto l = LayOutText("The quick brown fox jumps over the lazy dog", Box(width));
    EXPECT_GT(l.lines.size(), 2u);
    for (const auto& line : l.lines) {
        // The small allowance absorbs rounding in the summed advances.
        EXPECT_LE(line.width, width + 0.01);
        // Lines start at a word.
        EXPECT_NE(l.chars[line.firstChar], U' ');
    }
    const auto word = LayOutText("Supercalifragilisticexpialidocious", Box(100));
    EXPECT_GT(word.lines.size(), 2u);
    for (const auto& line : word.lines)
        EXPECT_LE(line.width, 100.01);
    // Without wrapping one line, however long.
    TextSettings nowrap = Box(100);
    nowrap.wrap = false;
    EXPECT_EQ(LayOutText("The quick brown fox jumps", nowrap).lines.size(), 1u);
}

// Two breaks in a row make three lines, the middle one empty but as high as the others.
TEST(TextLayout, LineBreaksAndLineSpacing) {
    TextSettings s = Box(0);
    const auto one = LayOutText("a\n\nb", s);
    ASSERT_EQ(one.lines.size(), 3u);
    // The step is measured between line tops, so it can be compared directly with the doubled
    // spacing below.
    const float step = one.lines[1].top - one.lines[0].top;
    EXPECT_NEAR(step, 24 * 1.164, 1.5); // DejaVu Sans's line height
    s.lineSpacing = 2;
    const auto two = LayOutText("a\n\nb", s);
    EXPECT_NEAR(two.lines[1].top - two.lines[0].top, 2 * step, 0.01);
    EXPECT_EQ(two.boxes[3].line, 2);
}

TEST(TextLayout, Alignment) {
    struct Case {
        TextPlacement anchor;
        float x; // where the line starts, as a share of the free width
        float y; // where the block starts, as a share of the free height
    } cases[] = {
        {TextPlacement::TopLeft, 0, 0},    {TextPlacement::TopMiddle, 0.5, 0},
        {TextPlacement::TopRight, 1, 0},   {TextPlacement::MiddleLeft, 0, 0.5},
        {TextPlacement::Middle, 0.5, 0.5}, {TextPlacement::BottomRight, 1, 1},
    };
    for (const auto& c : cases) {
        TextSettings s = Box(300, 200);
        s.alignment = c.anchor;
        const auto l = LayOutText("Hi", s);
        const auto& line = l.lines[0];
        EXPECT_NEAR(line.x, (300 - line.width) * c.x, 0.01) << int(c.anchor);
        EXPECT_NEAR(line.top, (200 - l.contentHeight) * c.y, 0.01) << int(c.anchor);
        // The boxes are already placed in the aligned box, so no caller has to add the line's
        // offset to them.
        EXPECT_NEAR(l.boxes[0].x, line.x, 0.01);
    }
}

// Tags count in none of the encodings; the offsets refer to what is shown.
TEST(TextLayout, IndicesOfTheShownTextInEveryEncoding) {
    const auto l = LayOutText("<b>a\xF0\x9F\x98\x80"
                              "b</b>Ж",
                              Box(0));
    ASSERT_EQ(l.chars, U"a\U0001F600bЖ");
    // Both tables have one entry more than there are characters, the end of the text. The emoji
    // takes two UTF-16 units, so the offsets go from 1 to 3, and four UTF-8 bytes, so they go from
    // 1 to 5.
    EXPECT_EQ(l.utf16Offsets, (std::vector<uint32_t>{0, 1, 3, 4, 5}));
    EXPECT_EQ(l.utf8Offsets, (std::vector<uint32_t>{0, 1, 5, 6, 8}));
    EXPECT_EQ(l.CharFromUtf16(2), 1u); // the second half of the pair belongs to the emoji
    EXPECT_EQ(l.CharFromUtf16(3), 2u);
    // Byte 7 is the second byte of the last letter, which covers bytes 6 and 7, so an offset
    // inside a character gives that character.
    EXPECT_EQ(l.CharFromUtf8(7), 3u);
}

TEST(TextLayout, EveryCharacterIsFoundAtItsBox) {
    const auto l = LayOutText("Tap here: example.com and more text to wrap", Box(180));
    for (size_t i = 0; i < l.chars.size(); ++i) {
        const auto& b = l.boxes[i];
        // A character without width has no inside that could be hit.
        if (b.width <= 0)
            continue;
        EXPECT_EQ(l.CharAt(b.x + b.width / 2, b.y + b.height / 2), int(i)) << i;
    }
    // Points to the left of the text and below its content belong to no character, which is
    // reported as -1.
    EXPECT_EQ(l.CharAt(-5, 5), -1);
    EXPECT_EQ(l.CharAt(5, l.contentHeight + 5), -1);
}

// A long run of a few words again and again is shaped word by word; one with many distinct words is shaped
// whole. The words of the first are the start of the second: their glyphs must be the same to the bit, with
// kerning pairs, ligatures, marks, other scripts, digits and double spaces among them.
TEST(TextLayout, ARunShapedWordByWordIsTheRunShapedWhole) {
    const char* words[] = {"AV",
                           "To",
                           "Wa",
                           "office",
                           "fi",
                           "ffl",
                           "Yo,",
                           "L'",
                           "e\u0301t\u00e9",
                           "\u0432\u0438\u0434\u0435\u043e",
                           "\u03c0\u03ac\u03bd\u03c9",
                           "123",
                           "T.",
                           "\t",
                           "a\u0308"};
    for (TypeStyle style : {TypeStyle::Normal, TypeStyle::BoldItalic}) {
        SCOPED_TRACE(int(style));
        std::string repeated;
        // 7 and 15 share no factor, so i * 7 runs through all fifteen words before it repeats.
        // Each fifth gap is a double space.
        for (int i = 0; i < 600; ++i)
            repeated += std::string(words[size_t(i * 7) % std::size(words)]) + (i % 5 ? " " : "  ");
        std::string distinct = repeated;
        // The 2000 extra words are all different and come after the shared start, which raises the
        // number of distinct words without touching what is compared.
        for (int i = 0; i < 2000; ++i)
            distinct += "w" + std::to_string(i) + " ";
        TextSettings s = Box(0, 0, 27);
        s.typeStyle = style;
        const TextLayout a = LayOutText(repeated, s), b = LayOutText(distinct, s);
        ASSERT_GT(a.glyphs.size(), 1000u);
        // The last word of the first is shaped against the end of the text; the rest must match.
        const uint32_t compared = uint32_t(a.chars.size()) - 8;
        size_t n = 0;
        for (; n < a.glyphs.size() && a.glyphs[n].charIndex < compared; ++n) {
            const PlacedGlyph &x = a.glyphs[n], &y = b.glyphs[n];
            ASSERT_EQ(x.charIndex, y.charIndex) << n;
            ASSERT_EQ(x.glyph, y.glyph) << n;
            ASSERT_EQ(x.face, y.face) << n;
            // Positions are compared exactly, with no tolerance, because both ways of shaping have
            // to add up the same advances in the same order.
            ASSERT_EQ(x.x, y.x) << n;
            ASSERT_EQ(x.y, y.y) << n;
        }
        // Makes sure the loop went through a large part of the text and did not stop early.
        EXPECT_GT(n, 1000u);
        for (uint32_t i = 0; i < compared; ++i)
            ASSERT_EQ(a.boxes[i].x, b.boxes[i].x) << i;
    }
}

TEST(TextDrawing, ColourTagsAreDrawnInTheirColour) {
    TextSettings s = Box(0, 0, 40);
    s.color = {1, 1, 1, 1};
    const auto l = LayOutText("<color=#ff0000>HH</color>HH", s);
    const cv::Mat pic = DrawTextLayout(l);
    ASSERT_EQ(pic.type(), CV_8UC4);
    // Glyph edges are blended, so the colour is read from the pixel with the highest alpha between
    // the left edge of the first box and the right edge of the last one.
    auto strongest = [&](size_t first, size_t end) {
        cv::Vec4b best(0, 0, 0, 0);
        const int x0 = int(l.boxes[first].x), x1 = int(l.boxes[end - 1].x + l.boxes[end - 1].width);
        for (int y = 0; y < pic.rows; ++y)
            for (int x = x0; x < std::min(x1, pic.cols); ++x)
                if (pic.at<cv::Vec4b>(y, x)[3] > best[3])
                    best = pic.at<cv::Vec4b>(y, x);
        return best;
    };
    // The indices count shown characters: 0 and 1 are the tagged letters, 2 and 3 take the colour
    // of the settings.
    const cv::Vec4b red = strongest(0, 2), white = strongest(2, 4);
    // The channels are in OpenCV's usual order, blue, green, red and alpha, so opaque red is 0, 0,
    // 255, 255.
    EXPECT_EQ(red, cv::Vec4b(0, 0, 255, 255));
    EXPECT_EQ(white, cv::Vec4b(255, 255, 255, 255));
}

TEST(TextDrawing, AStaticTextIsLaidOutAndDrawnOnce) {
    TextDrawing drawing;
    const std::string text = "A static label";
    TextSettings s = Box(200, 40);
    // Read after the first picture, so glyphs rendered by earlier tests and by this label itself
    // are already in the count.
    const long rendered = [&] {
        drawing.Picture(text, s);
        return FontSet::Shared().GlyphsRendered();
    }();
    for (int frame = 0; frame < 100; ++frame)
        drawing.Picture(text, s);
    EXPECT_EQ(drawing.Layouts(), 1);
    EXPECT_EQ(drawing.Draws(), 1);
    EXPECT_EQ(FontSet::Shared().GlyphsRendered(), rendered);
    // A change of text or box lays it out again; the same glyphs come from the cache.
    drawing.Picture(text + "!", s);
    s.width = 220;
    drawing.Picture(text + "!", s);
    // One layout for the label, one for the longer text and one for the new width.
    EXPECT_EQ(drawing.Layouts(), 3);
    // A new colour draws again but keeps the layout.
    s.color = {0, 1, 0, 1};
    const cv::Mat green = drawing.Picture(text + "!", s);
    EXPECT_EQ(drawing.Layouts(), 3);
    // Three draws came with the three layouts; the colour change adds the fourth.
    EXPECT_EQ(drawing.Draws(), 4);
    double most = 0;
    std::vector<cv::Mat> ch;
    cv::split(green, ch);
    cv::minMaxLoc(ch[1], nullptr, &most);
    EXPECT_EQ(most, 255);
    // The exclamation mark is the one glyph the label did not have, so at most one more may be
    // rendered, whatever the box or the colour.
    EXPECT_LE(FontSet::Shared().GlyphsRendered(), rendered + 1);
}

TEST(TextDrawing, HugeAndHostileTextsAreLaidOutOnceWithoutHarm) {
    std::string big;
    while (big.size() < 100000)
        big += "Lorem ipsum dolor sit amet, <color=#00ff00>consectetur</color> адипискинг. ";
    TextDrawing drawing;
    // Even at this size an unchanged text and box have to be answered from the kept layout.
    for (int frame = 0; frame < 10; ++frame)
        drawing.Layout(big, Box(700, 1200, 20));
    EXPECT_EQ(drawing.Layouts(), 1);
    EXPECT_GT(drawing.Layout(big, Box(700, 1200, 20)).lines.size(), 100u);

    // The fixed seed makes a failing round come back on the next run.
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        std::string junk(size_t(rng() % 400), '\0');
        for (auto& c : junk)
            c = char(rng() % 256);
        // Odd rounds put the junk inside a tag that has been opened, so the markup reader meets it
        // too, along with an extreme size value.
        if (round % 2)
            junk = "<color=" + junk + "<b><size=9999>" + junk;
        // The remainders include 0, so a width or a font size of zero can occur as well.
        const auto l = LayOutText(junk, Box(float(rng() % 300), 0, float(rng() % 80)));
        // One box per character has to hold for damaged text too, since callers index both with
        // the same number.
        EXPECT_EQ(l.boxes.size(), l.chars.size());
        DrawTextLayout(l);
    }
}

} // namespace

/*
 * Makes links, hashtags, mail addresses and phone numbers in a shown text clickable. OnStart fills
 * _entryTable with a pattern, colour and callback for each kind; RegisterClickable runs the
 * patterns over the shown layout and turns their matches into clickable ranges.
 * SetClickableByRegex itself changes only the table and then reports the change. The helpers at
 * the end build the mail link that a clicked address opens.
 */
#include "ui/HyperText.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/base/Budgets.h"
#include "platform/base/Log.h"
#include "platform/os/Links.h"
#include "platform/text/Regex.h"
#include "ui/HexColorUtils.h"

namespace HyperT {

using namespace Tovrel::Senvale::Platform;

namespace {

// Patterns are compiled once per run, whichever text uses them.
const Regex& Compiled(const std::string& pattern) {
    static std::map<std::string, std::unique_ptr<Regex>> compiled;
    auto& slot = compiled[pattern];
    // A pattern that fails to compile keeps its slot too, so its error is logged once and callers
    // must test ok(). The returned reference stays valid, as map nodes do not move and none is
    // erased here.
    if (!slot) {
        slot = std::make_unique<Regex>(pattern);
        if (!slot->ok())
            Log::Error("HyperText: the pattern \"" + pattern + "\" does not compile: " + slot->error());
    }
    return *slot;
}

} // namespace

HyperText::HyperText() {
    const Color link = Utils::HexColorUtils::HexToColor(Utils::HexColorUtils::DefaultLinkHex);
    _hyperlinkColor = _emailColor = _tagColor = _phoneColor = link;
}

// A copy's entries would call back into the original; it registers its own when it starts.
HyperText::HyperText(const HyperText& o)
    : ClickableText(o), _hyperlinkColor(o._hyperlinkColor), _emailColor(o._emailColor),
      _tagColor(o._tagColor), _phoneColor(o._phoneColor) {}

void HyperText::VisitFields(FieldVisitor& v) {
    ClickableText::VisitFields(v);
    v.Value("_hyperlinkColor", _hyperlinkColor);
    v.Value("_emailColor", _emailColor);
    v.Value("_tagColor", _tagColor);
    v.Value("_phoneColor", _phoneColor);
}

// The colours are read at this point, so changing one of the fields later needs another
// SetClickableByRegex call for its pattern.
void HyperText::OnStart() {
    SetClickableByRegex(RegexURL, _hyperlinkColor, [](const std::string& url) {
        Links::Open(url);
        Log::Info(url);
    });
    SetClickableByRegex(RegexHashtag, _tagColor, [](const std::string& tag) { Log::Info(tag); });
    SetClickableByRegex(RegexMail, _emailColor, [this](const std::string& mail) {
        SendMail(mail);
        Log::Info(mail);
    });
    SetClickableByRegex(RegexPhone, _phoneColor, [](const std::string& phone) {
        Links::Open("tel://+" + phone);
        Log::Info(phone);
    });
}

void HyperText::SetClickableByRegex(const std::string& regexPattern, Colour color, Callback onClick) {
    if (!onClick || regexPattern.empty())
        return;
    Entry entry{regexPattern, color, std::move(onClick)};
    // The table holds one entry for each pattern. Registering a pattern again replaces its colour
    // and callback but keeps its place, and RegisterClickable adds ranges in table order.
    auto it = std::find_if(_entryTable.begin(), _entryTable.end(),
                           [&](const auto& e) { return e.first == regexPattern; });
    if (it != _entryTable.end())
        it->second = std::move(entry);
    else
        _entryTable.emplace_back(regexPattern, std::move(entry));
    ClickablesChanged();
}

void HyperText::SetClickableByRegex(const std::string& regexPattern, Callback onClick) {
    SetClickableByRegex(regexPattern, color, std::move(onClick));
}

// Forgets the patterns as well, those from OnStart included; without clearing the table, the next
// RegisterClickable would add the same links again.
void HyperText::RemoveClickable() {
    ClickableText::RemoveClickable();
    _entryTable.clear();
}

void HyperText::RegisterClickable() {
    const TextLayout& shown = ShownLayout();
    if (shown.chars.empty())
        return;
    for (const auto& [pattern, entry] : _entryTable) {
        const Regex& re = Compiled(pattern);
        if (!re.ok())
            continue;
        // A search cut short by a limit still returns the matches it found, so the warnings below
        // report the loss and the loop goes on.
        const auto result = re.FindAll(shown.shownUtf8);
        const std::string what = "HyperText: matching \"" + pattern + "\" ";
        if (result.limitHits > 0)
            Log::Warning(
                what + "hit the match limit (" + std::to_string(result.limitHits) +
                " time(s)); the stretches where it did are left out, the links around them are kept");
        if (result.timedOut)
            Log::Warning(what + "took longer than " +
                         std::to_string(int(Budgets::kBacktrackingMatchSeconds * 1000)) +
                         " ms; later matches are left out");
        if (result.truncated)
            Log::Warning(what + "searched only the first " + std::to_string(Budgets::kMatchedTextBytes) +
                         " bytes of a longer text");
        if (result.tooMany)
            Log::Warning(what + "found " + std::to_string(Budgets::kMatchesPerPattern) +
                         " matches; later ones are left out");
        // In "é a.io" the address starts at byte 3, because "é" takes two bytes, but at UTF-16
        // unit 2. Using byte offsets directly would shift ranges to the right after such a
        // character.
        for (const auto& m : result.matches) {
            // Matches are in bytes; ranges count UTF-16 units.
            const uint32_t start = shown.utf16Offsets[shown.CharFromUtf8(m.begin)];
            const uint32_t end = shown.utf16Offsets[shown.CharFromUtf8(m.end)];
            AddClickable(start, end - start, entry.Color, entry.OnClick);
        }
    }
}

std::string HyperText::MyEscapeURL(const std::string& url) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    // Three characters for one byte is the longest case, so the string never has to grow in the
    // loop.
    out.reserve(url.size() * 3);
    // Unsigned, because a negative value is not valid for isalnum and would index outside Hex. The
    // byte C3 splits into 12 and 3 and is written as "%C3".
    for (unsigned char c : url) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else if (c == ' ') {
            out += "%20"; // form escaping writes "+", which then becomes "%20"
        } else {
            out += '%';
            out += Hex[c >> 4];
            out += Hex[c & 15];
        }
    }
    return out;
}

std::string HyperText::FeedbackMailLink(const std::string& mail) {
    const std::string subject = MyEscapeURL("FEEDBACK/SUGGESTION");
    std::string body =
        "Please Enter your message here\n\n\n\n________\n\nPlease Do Not Modify This\n\nModel: " +
        DeviceInfo::Model() + "\n\nOS: " + DeviceInfo::OperatingSystem() + "\n\n________";
    // Escaped before joining, so that an "&" in the device texts cannot end the body field; each
    // line break becomes "%0A".
    body = MyEscapeURL(body);
    return "mailto:" + mail + "?subject=" + subject + "&body=" + body;
}

void HyperText::SendMail(const std::string& mail) {
    Links::Open(FeedbackMailLink(mail));
}

} // namespace HyperT

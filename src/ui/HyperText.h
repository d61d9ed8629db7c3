#pragma once
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/ClickableText.h"

namespace HyperT {

// A UI text whose web links, hashtags, e-mail addresses and phone numbers are coloured and can be tapped.
class HyperText : public Tovrel::Senvale::Platform::ClickableText {
public:
    SENVALE_COMPONENT(HyperText)
    using Colour = Tovrel::Senvale::Platform::Color;
    using Callback = std::function<void(const std::string&)>;

    static constexpr const char* RegexURL = "http(s)?://([\\w-]+\\.)+[\\w-]+(/[\\w- ./?%&=]*)?";
    static constexpr const char* RegexHashtag = "[#＃][Ａ-Ｚａ-ｚA-Za-z]+";
    static constexpr const char* RegexMail = "([\\w\\.\\-]+)@([\\w\\-]+)((\\.(\\w){2,3})+)";
    static constexpr const char* RegexPhone = "(\\d{3})(\\d{3})(\\d{6})";

    struct Entry {
        std::string RegexPattern;
        Colour Color;
        Callback OnClick;
    };

    HyperText();
    HyperText(const HyperText& o);

    Colour _hyperlinkColor;
    Colour _emailColor;
    Colour _tagColor;
    Colour _phoneColor;

    void SetClickableByRegex(const std::string& regexPattern, Colour color, Callback onClick);
    // With the text's own colour.
    void SetClickableByRegex(const std::string& regexPattern, Callback onClick);
    void RemoveClickable() override;
    // Opens a new feedback e-mail to mail whose body carries the device's model and system.
    void SendMail(const std::string& mail);
    static std::string MyEscapeURL(const std::string& url);
    // The "mailto:" link SendMail opens.
    static std::string FeedbackMailLink(const std::string& mail);

    const std::vector<std::pair<std::string, Entry>>& EntryTable() const { return _entryTable; }
    void VisitFields(Tovrel::Senvale::Platform::FieldVisitor& v) override;

protected:
    void OnStart() override;
    void RegisterClickable() override;

private:
    // In the order the patterns were first added; the table is small, so a list keeps that order plainly.
    std::vector<std::pair<std::string, Entry>> _entryTable;
};

} // namespace HyperT

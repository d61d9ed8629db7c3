/*
 * Feeds HTTP request heads to the reader and checks the state it ends in, the status it refuses
 * with, the bytes it takes and the headers it keeps. A table of heads runs through Whole and
 * Trickled under the same small limits, so the verdict must not depend on how the bytes are split.
 * A second test keeps one reader across several requests, where the count returned by Feed marks
 * the start of the next request and Reset comes between them.
 */
#include <gtest/gtest.h>

#include "platform/net/HttpRequestReader.h"

using namespace Tovrel::Senvale::Platform;
using State = HttpRequestReader::State;

namespace {

struct Outcome {
    State state;
    // Stays 0 unless the head was refused; complete and unfinished heads both expect 0.
    int status;
    size_t used;
    size_t headers;
};

Outcome Whole(const std::string& text, HttpHeadLimits limits) {
    HttpRequestReader r(limits);
    size_t used = r.Feed(text.data(), text.size());
    return {r.GetState(), r.RefusalStatus(), used, r.Head().headers.size()};
}

// Byte by byte, as the slowest client sends it.
Outcome Trickled(const std::string& text, HttpHeadLimits limits) {
    HttpRequestReader r(limits);
    size_t used = 0;
    // Ends as soon as the state leaves NeedMore, so used stops just past the deciding byte. The
    // loop relies on Feed taking the byte while it wants more: a return of 0 in that state would
    // spin forever.
    while (used < text.size() && r.GetState() == State::NeedMore)
        used += r.Feed(text.data() + used, 1);
    return {r.GetState(), r.RefusalStatus(), used, r.Head().headers.size()};
}

// With a one-digit index a line is 7 bytes plus the value. Headers(4, 1) makes 32 bytes, so only
// the count matters, while Headers(2, 200) makes 414 bytes in two lines and breaks a limit of 256
// bytes without reaching the count of 4.
std::string Headers(int count, size_t valueBytes) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += "X-" + std::to_string(i) + ": " + std::string(valueBytes, 'v') + "\r\n";
    return out;
}

} // namespace

TEST(HttpRequestReader, HeadsAreReadWithinTheirLimitsWholeOrByteByByte) {
    const HttpHeadLimits small{.maxRequestLine = 64, .maxHeaderCount = 4, .maxHeaderBytes = 256};
    struct Case {
        const char* title;
        // The row with a NUL passes its length, 26, because a string built from the literal alone
        // would end at the NUL and lose the rest of the head.
        std::string text;
        State state;
        int status;
        // Compared for complete heads only, so the refused rows leave it out.
        size_t headers = 0;
    } cases[] = {
        {"simple", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", State::Complete, 0, 1},
        {"bare line feeds", "GET /a HTTP/1.0\nHost: x\n\n", State::Complete, 0, 1},
        {"empty lines before", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", State::Complete, 0, 0},
        {"not yet done", "GET /a HTTP/1.1\r\nHost: x\r\n", State::NeedMore, 0, 1},
        {"request line too long", "GET /" + std::string(80, 'a') + " HTTP/1.1\r\n\r\n", State::Refused, 414},
        {"request line endless", "GET /" + std::string(1000, 'a'), State::Refused, 414},
        {"headers at the count", "GET / HTTP/1.1\r\n" + Headers(4, 1) + "\r\n", State::Complete, 0, 4},
        {"one header too many", "GET / HTTP/1.1\r\n" + Headers(5, 1) + "\r\n", State::Refused, 431},
        {"header bytes too many", "GET / HTTP/1.1\r\n" + Headers(2, 200) + "\r\n", State::Refused, 431},
        {"one endless header", "GET / HTTP/1.1\r\nX: " + std::string(1000, 'v'), State::Refused, 431},
        // Lines that end right at the budget, then more: the budget holds for all of them together.
        {"headers just at the budget, then one more",
         "GET / HTTP/1.1\r\nX: " + std::string(252, 'v') + "\r\nY: 1\r\n\r\n", State::Refused, 431},
        {"two words", "GET /\r\n\r\n", State::Refused, 400},
        {"four words", "GET / x HTTP/1.1\r\n\r\n", State::Refused, 400},
        {"method no token", "G(T / HTTP/1.1\r\n\r\n", State::Refused, 400},
        {"control in target", std::string("GET /a\x01 HTTP/1.1\r\n\r\n"), State::Refused, 400},
        {"other version", "GET / HTTP/2.0\r\n\r\n", State::Refused, 505},
        {"no version", "GET / FTP/1.0\r\n\r\n", State::Refused, 400},
        {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", State::Refused, 400},
        {"header without colon", "GET / HTTP/1.1\r\nA b\r\n\r\n", State::Refused, 400},
        {"space before colon", "GET / HTTP/1.1\r\nA : b\r\n\r\n", State::Refused, 400},
        {"NUL in a value", std::string("GET / HTTP/1.1\r\nA: b\0c\r\n\r\n", 26), State::Refused, 400},
    };
    for (const auto& c : cases) {
        for (auto read : {Whole, Trickled}) {
            Outcome o = read(c.text, small);
            EXPECT_EQ(o.state, c.state) << c.title;
            EXPECT_EQ(o.status, c.status) << c.title;
            if (c.state == State::Complete) {
                EXPECT_EQ(o.headers, c.headers) << c.title;
            }
            EXPECT_LE(o.used, c.text.size()) << c.title;
        }
    }
}

TEST(HttpRequestReader, FieldsKeepAliveAndTheNextPipelinedRequest) {
    const std::string two =
        "GET /a?x=1 HTTP/1.1\r\nhost: h\r\nCONNECTION:  close \r\n\r\nGET /b HTTP/1.1\r\n\r\n";
    HttpRequestReader r;
    // Both requests arrive in one buffer. Feed must stop after the first empty line and leave the
    // second request untaken.
    size_t used = r.Feed(two.data(), two.size());
    ASSERT_EQ(r.GetState(), State::Complete);
    EXPECT_EQ(two.substr(used), "GET /b HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r.Head().method, "GET");
    EXPECT_EQ(r.Head().target, "/a?x=1");
    ASSERT_NE(r.Head().Find("Host"), nullptr);
    // Sent as CONNECTION with blanks on both sides of the value: the lookup ignores case and the
    // value comes back trimmed.
    EXPECT_EQ(*r.Head().Find("Connection"), "close");
    EXPECT_FALSE(r.Head().KeepAlive());
    EXPECT_EQ(r.Head().Find("Range"), nullptr);

    // The same reader then takes the rest of the buffer, from used on.
    r.Reset();
    EXPECT_FALSE(r.Started());
    r.Feed(two.data() + used, two.size() - used);
    ASSERT_EQ(r.GetState(), State::Complete);
    EXPECT_EQ(r.Head().target, "/b");
    EXPECT_TRUE(r.Head().KeepAlive()) << "HTTP/1.1 keeps the connection unless told";

    r.Reset();
    const std::string old = "GET / HTTP/1.0\r\n\r\n";
    r.Feed(old.data(), old.size());
    EXPECT_FALSE(r.Head().KeepAlive()) << "HTTP/1.0 closes unless told";
}

// The request parser byte by byte: every row is read once in one piece and once a byte at a
// time, and both readings must agree, so that no rule depends on how the bytes arrive.

#include "mcp/http_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "mcp/http_server.h"

namespace qm::mcp::http {
namespace {

using namespace std::string_literals;

// Small caps, so that each one can be reached in a line or two.
constexpr ParseLimits parser_limits{
    .max_head_bytes = 128, .max_header_lines = 3, .max_body_bytes = 1024};

// The outcome of one reading in a form that can be compared. Refused and unfinished requests fill
// in the outcome alone and leave the other members at their defaults, so rows such as {"400"} are
// complete expectations.
struct Parsed {
    // "done", "more" (the bytes ended first), or the status the request is refused with.
    std::string outcome;
    bool keep_alive = false;
    std::string body;
    // What follows the request.
    std::string rest;

    // Compares all members, so a row also fails on a wrong keep-alive flag or on bytes that were
    // lost or left over.
    friend bool operator==(const Parsed&, const Parsed&) = default;
};

// GoogleTest finds this by argument lookup and uses it to print both sides of a failed comparison.
void PrintTo(const Parsed& p, std::ostream* os) {
    *os << "{" << p.outcome << (p.keep_alive ? ", keep-alive" : ", close") << ", body \"" << p.body
        << "\", rest \"" << p.rest << "\"}";
}

// Reads one request from `bytes`, handed over `piece` bytes at a time.
Parsed parser_read(std::string_view bytes, size_t piece, Request* head_out = nullptr) {
    // Buffer shared by both parsers. Each takes what it has consumed off the front, so whatever
    // the head parser leaves is where the body begins.
    std::string in;
    size_t at = 0;
    // Appends the next piece and returns false once everything has been handed over, which is what
    // ends the loops below with "more". `piece` has to be at least 1, or `at` would never advance.
    auto more = [&] {
        if (at >= bytes.size()) return false;
        size_t n = std::min(piece, bytes.size() - at);
        in.append(bytes.substr(at, n));
        at += n;
        return true;
    };
    // What follows the request can be in two places: already in the buffer, or not yet handed
    // over. For a request followed by "GET", the reading in one piece finds it in the buffer and
    // the reading by single bytes finds it in `bytes`; joined, both give "GET".
    auto rest = [&] { return in + std::string(bytes.substr(at)); };

    HeadParser head(parser_limits);
    auto h = HeadParser::Outcome::More;
    while (h == HeadParser::Outcome::More && more()) h = head.feed(in);
    if (h == HeadParser::Outcome::Refused) return {std::to_string(head.status())};
    if (h == HeadParser::Outcome::More) return {"more"};
    // Copied before the framing is judged, so the caller gets the head even if the body is then
    // refused.
    if (head_out) *head_out = head.request();
    auto framing = read_framing(head.request(), parser_limits);
    if (!framing) return {std::to_string(framing.error())};
    if (!framing->has_body()) return {"done", framing->keep_alive, "", rest()};

    BodyParser body(*framing, parser_limits);
    std::string data;
    // Fed once before asking for more. In the reading in one piece the whole body is already in
    // the buffer and `more` has nothing left, so a loop that began with `more` would report an
    // unfinished request.
    auto b = body.feed(in, data);
    while (b == BodyParser::Outcome::More && more()) b = body.feed(in, data);
    // The body parser reports a kind of failure and not a status, unlike the head parser, so the
    // mapping to 400 and 413 is made here.
    switch (b) {
        case BodyParser::Outcome::Done:
            return {"done", framing->keep_alive, data, rest()};
        case BodyParser::Outcome::More:
            return {"more"};
        case BodyParser::Outcome::Malformed:
            return {"400"};
        case BodyParser::Outcome::TooLarge:
            return {"413"};
    }
    return {};
}

struct ParserCase {
    const char* name;
    std::string bytes;
    Parsed expected;
};

void parser_check(const ParserCase& c) {
    SCOPED_TRACE(c.name);
    // One more than the length hands everything over in the first piece. The second reading cuts
    // the input at each possible place, including between CR and LF and inside a chunk size.
    EXPECT_EQ(parser_read(c.bytes, c.bytes.size() + 1), c.expected) << "in one piece";
    EXPECT_EQ(parser_read(c.bytes, 1), c.expected) << "a byte at a time";
}

// A request line without the blank line that ends the head: each row adds its own headers and the
// blank line.
const std::string post = "POST /mcp HTTP/1.1\r\n";

TEST(HttpParser, HeadLinesAndTheirCaps) {
    // A head of `size` bytes in all: the request line, one padded header and the blank line.
    auto sized = [](size_t size) {
        // The start takes 19 bytes and the two line ends at the close take 4, so sized(128) pads
        // with 105 characters and lands on max_head_bytes exactly; sized(129) is the first size
        // refused.
        std::string start = "GET / HTTP/1.1\r\nX: ";
        return start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
    };
    // The row with the NUL needs the `s` suffix, since a plain literal would be cut off at that
    // byte. Rows expecting 431 without a complete head show that the cap also applies while a line
    // is still arriving, and to blank lines before the request line; otherwise a sender could make
    // the buffer grow without ever ending a line.
    const ParserCase cases[] = {
        {"a GET", "GET /mcp?x=1 HTTP/1.1\r\nHost: h\r\n\r\n", {"done", true}},
        {"bare line feeds", "GET / HTTP/1.1\nHost: h\n\n", {"done", true}},
        {"blank lines before the request line", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", {"done", true}},
        {"not complete yet", "GET / HTTP/1.1\r\nHost: h\r\n", {"more"}},
        {"two spaces in the request line", "GET  / HTTP/1.1\r\n\r\n", {"400"}},
        {"no version", "GET /\r\n\r\n", {"400"}},
        {"a method that is no token", "G(T / HTTP/1.1\r\n\r\n", {"400"}},
        {"a control byte in the target", "GET /a\x01 HTTP/1.1\r\n\r\n", {"400"}},
        {"a version in lower case", "GET / http/1.1\r\n\r\n", {"400"}},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", {"505"}},
        {"HTTP/1.2", "GET / HTTP/1.2\r\n\r\n", {"505"}},
        {"a NUL in a header", "GET / HTTP/1.1\r\nX: a\0b\r\n\r\n"s, {"400"}},
        {"a bare CR in a value", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", {"400"}},
        {"a folded header", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", {"400"}},
        {"a header without a colon", "GET / HTTP/1.1\r\nX\r\n\r\n", {"400"}},
        {"a blank before the colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", {"400"}},
        {"a head of exactly the cap", sized(128), {"done", true}},
        {"one byte more", sized(129), {"431"}},
        {"a line past the cap before its end",
         "GET / HTTP/1.1\r\nX: " + std::string(120, 'p'),
         {"431"}},
        {"blank lines past the cap", std::string(130, '\n'), {"431"}},
        {"three header lines", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n", {"done", true}},
        {"four", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", {"431"}},
    };
    for (const auto& c : cases) parser_check(c);
}

TEST(HttpParser, AHeadKeepsWhatWasSent) {
    Request req;
    // The blanks and the tab around "v 1" are there to be trimmed, while the one inside it has to
    // stay.
    ASSERT_EQ(parser_read("DELETE /mcp?a=b HTTP/1.0\r\nX-One:  v 1 \t\r\nx-one: 2\r\n\r\n", 1, &req)
                  .outcome,
              "done");
    EXPECT_EQ(req.method, "DELETE");
    EXPECT_EQ(req.target, "/mcp?a=b");
    // The target keeps its query; the path is cut at the question mark.
    EXPECT_EQ(req.path, "/mcp");
    EXPECT_EQ(req.minor_version, 0);
    // Lookup ignores case and gives the first of several values; header_values gives them all in
    // the order sent.
    EXPECT_EQ(req.header("X-ONE"), "v 1");
    EXPECT_EQ(req.header_values("x-one"), (std::vector<std::string>{"v 1", "2"}));
    ASSERT_EQ(req.headers.size(), 2u);
    // The name keeps the spelling it was sent with, although lookup ignores case.
    EXPECT_EQ(req.headers[1].name, "x-one");
}

TEST(HttpParser, FramingOfTheBody) {
    // These rows settle where a body ends, which has to be unambiguous because the bytes after it
    // are read as the next request. A repeated length passes if both agree, 1 and 1, but 1 and 2
    // is refused, as is a length beside a transfer coding. Lengths over the cap are refused from
    // the header alone, with no body byte sent. The flag is true by default for HTTP/1.1 and false
    // for HTTP/1.0 or when `close` is among the connection options, in whatever case.
    const ParserCase cases[] = {
        {"no body", post + "\r\nGET", {"done", true, "", "GET"}},
        {"a length", post + "Content-Length: 3\r\n\r\nabc", {"done", true, "abc", ""}},
        {"the next request stays",
         post + "Content-Length: 3\r\n\r\nabcGET /",
         {"done", true, "abc", "GET /"}},
        {"a body not complete yet", post + "Content-Length: 3\r\n\r\nab", {"more"}},
        {"a length of 0", post + "Content-Length: 0\r\n\r\n", {"done", true}},
        {"a length of exactly the cap",
         post + "Content-Length: 1024\r\n\r\n" + std::string(1024, 'b'),
         {"done", true, std::string(1024, 'b'), ""}},
        {"one more than the cap, before any byte of it",
         post + "Content-Length: 1025\r\n\r\n",
         {"413"}},
        {"a length past 64 bits",
         post + "Content-Length: 99999999999999999999999\r\n\r\n",
         {"413"}},
        {"two equal lengths",
         post + "Content-Length: 1\r\nContent-Length: 1\r\n\r\nx",
         {"done", true, "x", ""}},
        {"two different lengths",
         post + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nxy",
         {"400"}},
        {"a signed length", post + "Content-Length: +1\r\n\r\nx", {"400"}},
        {"a list of lengths", post + "Content-Length: 1, 1\r\n\r\nx", {"400"}},
        {"an empty length", post + "Content-Length:\r\n\r\n", {"400"}},
        {"both framings",
         post + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
         {"400"}},
        {"another coding", post + "Transfer-Encoding: gzip\r\n\r\n", {"400"}},
        {"chunked after another coding",
         post + "Transfer-Encoding: gzip, chunked\r\n\r\n",
         {"400"}},
        {"chunked with a parameter", post + "Transfer-Encoding: chunked;q=1\r\n\r\n", {"400"}},
        {"chunked twice",
         post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         {"400"}},
        {"chunked in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", {"400"}},
        {"chunked in capitals",
         post + "Transfer-Encoding: CHUNKED\r\n\r\n0\r\n\r\n",
         {"done", true}},
        {"HTTP/1.0 closes", "POST / HTTP/1.0\r\n\r\n", {"done", false}},
        {"close among other options",
         post + "Connection: keep-alive, Close\r\n\r\n",
         {"done", false}},
    };
    for (const auto& c : cases) parser_check(c);
}

TEST(HttpParser, ChunkedBodies) {
    const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
    // 512 bytes is 200 in hexadecimal, as chunk sizes are written. Two halves make 1024, exactly
    // max_body_bytes; a second chunk of 201, or 513 bytes, would make 1025.
    const std::string half(512, 'x');
    // A broken chunk structure gives 400, too much of it 413. The cap counts the sum of the chunks
    // and is checked as soon as a size is known. Extensions and trailer fields are accepted but do
    // not show up in the body, and trailers have a limit of their own: four lines are refused, two
    // are not.
    const ParserCase cases[] = {
        {"chunks", chunked + "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", {"done", true, "abcde", ""}},
        {"the next request stays", chunked + "1\r\na\r\n0\r\n\r\nGET", {"done", true, "a", "GET"}},
        {"hexadecimal sizes in capitals",
         chunked + "A\r\n0123456789\r\n0\r\n\r\n",
         {"done", true, "0123456789", ""}},
        {"extensions",
         chunked + "3;name=value\r\nabc\r\n0;last\r\n\r\n",
         {"done", true, "abc", ""}},
        {"bare line feeds", chunked + "3\nabc\n0\n\n", {"done", true, "abc", ""}},
        {"trailer fields",
         chunked + "1\r\na\r\n0\r\nX-T: 1\r\nX-U: 2\r\n\r\n",
         {"done", true, "a", ""}},
        {"no last chunk yet", chunked + "1\r\na\r\n", {"more"}},
        {"a size that is no number", chunked + "zz\r\nab\r\n0\r\n\r\n", {"400"}},
        {"a size followed by other text", chunked + "3x\r\nabc\r\n0\r\n\r\n", {"400"}},
        {"data longer than its size", chunked + "2\r\nabc\r\n0\r\n\r\n", {"400"}},
        {"a size line past its cap", chunked + "1;" + std::string(1100, 'e') + "\r\n", {"400"}},
        {"four trailer lines", chunked + "0\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", {"400"}},
        {"data of exactly the cap",
         chunked + "200\r\n" + half + "\r\n200\r\n" + half + "\r\n0\r\n\r\n",
         {"done", true, half + half, ""}},
        // Nothing follows the size that passes the cap: the refusal does not wait for its data.
        {"a chunk that would pass the cap", chunked + "200\r\n" + half + "\r\n201\r\n", {"413"}},
        {"a size past 64 bits", chunked + "10000000000000000\r\n", {"413"}},
        // 100 bytes of data in 3,200 bytes of framing: far more than the cap allows for.
        {"framing far past the data",
         chunked +
             [] {
                 std::string out;
                 // Each round is 32 bytes for a single byte of data: 27 for the size and its
                 // extension, 2 for the line end, 1 of data and 2 more for the line end after it.
                 // The data stays far below the cap and each line is short, so the total of the
                 // framing is the one thing left to refuse.
                 for (int i = 0; i < 100; ++i) out += "1;" + std::string(25, 'e') + "\r\na\r\n";
                 return out;
             }(),
         {"413"}},
    };
    for (const auto& c : cases) parser_check(c);
}

TEST(HttpDate, TheFixedFormInUtc) {
    using namespace std::chrono;
    struct Case {
        sys_seconds when;
        const char* text;
    };
    const Case cases[] = {
        {sys_days(1970y / January / 1), "Thu, 01 Jan 1970 00:00:00 GMT"},
        {sys_days(1994y / November / 6) + 8h + 49min + 37s, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {sys_days(2024y / February / 29) + 23h + 59min + 59s, "Thu, 29 Feb 2024 23:59:59 GMT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(http_date(c.when), c.text);
    }
}

}  // namespace
}  // namespace qm::mcp::http

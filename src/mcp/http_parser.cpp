/*
 * Turns received bytes into a Request in three steps: HeadParser collects the request line and
 * headers, read_framing decides from them how the body ends, and BodyParser takes the body off by
 * that decision. Both parsers erase what they consume from the caller's buffer and keep their
 * progress in members, so a request may arrive in pieces of any size and the bytes of a following
 * one stay in the buffer. A parser object serves a single request; the next one needs fresh
 * objects.
 */
#include "mcp/http_parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace qm::mcp::http {
namespace {

// A chunk-size line: the size in hexadecimal and any extensions.
constexpr size_t max_chunk_line = 1024;

// Explicit ranges keep the answer independent of the locale; NUL and bytes from 128 up match
// nothing here.
bool is_token_char(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
    // std::all_of is true for an empty range, so emptiness has to be tested apart.
    return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char);
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The request line "METHOD target HTTP/1.x": 0 when it is one, else the status to refuse.
int parse_request_line(std::string_view line, Request& req) {
    // Exactly two spaces are accepted: "GET /a HTTP/1.1" gives first = 3 and second = 6, while
    // "GET /a b HTTP/1.1" has a third space and is refused.
    size_t first = line.find(' ');
    size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
        return 400;
    }
    std::string_view method = line.substr(0, first);
    std::string_view target = line.substr(first + 1, second - first - 1);
    std::string_view version = line.substr(second + 1);
    if (!is_token(method) || target.empty()) return 400;
    for (char c : target) {
        // Where char is signed, bytes from 128 up are negative and would count as control
        // characters without the cast; with it they pass.
        if (static_cast<unsigned char>(c) <= 32 || c == 127) return 400;
    }
    if (version == "HTTP/1.1") {
        req.minor_version = 1;
    } else if (version == "HTTP/1.0") {
        req.minor_version = 0;
    } else {
        // "HTTP/2.0" gets 505, a word such as "FTP/1.0" gets 400.
        return version.starts_with("HTTP/") ? 505 : 400;
    }
    req.method = std::string(method);
    req.target = std::string(target);
    // Without a '?' find() returns npos and substr() takes the whole target; "/a?b=1" gives "/a".
    req.path = std::string(target.substr(0, target.find('?')));
    return 0;
}

// The line must not be empty, because front() is undefined then; HeadParser::feed takes an empty
// line as the end of the head before it calls this.
int parse_header_line(std::string_view line, Request& req) {
    // A continuation line (obsolete folding) would let two parsers see different headers.
    if (line.front() == ' ' || line.front() == '\t') return 400;
    size_t colon = line.find(':');
    // The name must be a token right up to the colon, so "Host : x" is refused for its blank.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return 400;
    std::string_view value = trim_blanks(line.substr(colon + 1));
    // The caller has removed one CR at the line's end and trim_blanks leaves CRs alone, so one
    // found here is a stray that another reader might take for a line end.
    if (value.find('\r') != std::string_view::npos) return 400;
    req.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    return 0;
}

}  // namespace

bool equal_ci(std::string_view a, std::string_view b) {
    // Comparing sizes first keeps std::equal, which is given no end for b, from reading past it.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::optional<std::string_view> Request::header(std::string_view name) const {
    for (const Header& h : headers) {
        // The view points into the stored header and is valid only while `headers` stays
        // unchanged.
        if (equal_ci(h.name, name)) return std::string_view(h.value);
    }
    return std::nullopt;
}

std::vector<std::string> Request::header_values(std::string_view name) const {
    std::vector<std::string> values;
    for (const Header& h : headers) {
        if (equal_ci(h.name, name)) values.push_back(h.value);
    }
    return values;
}

// The status doubles as the refused mark: once it is nonzero, feed() returns Refused without
// touching its input.
HeadParser::Outcome HeadParser::refuse(int status) {
    status_ = status;
    return Outcome::Refused;
}

HeadParser::Outcome HeadParser::feed(std::string& in) {
    if (status_ != 0) return Outcome::Refused;
    // Lines are views into `in`, so nothing is erased until the loop is over; the parse functions
    // copy what they keep.
    size_t at = 0;
    Outcome outcome = Outcome::More;
    while (outcome == Outcome::More) {
        size_t nl = in.find('\n', at);
        if (nl == std::string::npos) break;
        std::string_view line(in.data() + at, nl - at);
        bytes_ += nl - at + 1;
        at = nl + 1;
        if (bytes_ > limits_.max_head_bytes) {
            outcome = refuse(431);
            break;
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find('\0') != std::string_view::npos) {
            outcome = refuse(400);
        } else if (!have_request_line_) {
            // Blank lines before a request line are allowed (and bounded by the head cap).
            if (line.empty()) continue;
            if (int status = parse_request_line(line, request_)) outcome = refuse(status);
            have_request_line_ = true;
        } else if (line.empty()) {
            outcome = Outcome::Done;
        } else if (++lines_ > limits_.max_header_lines) {
            // With a limit of 100, the 101st header line is refused before it is parsed.
            outcome = refuse(431);
        } else if (int status = parse_header_line(line, request_)) {
            outcome = refuse(status);
        }
    }
    in.erase(0, at);
    // A line that is not complete yet counts as well: no more than the cap is ever held.
    if (outcome == Outcome::More && bytes_ + in.size() > limits_.max_head_bytes) {
        outcome = refuse(431);
    }
    return outcome;
}

std::expected<Framing, int> read_framing(const Request& req, const ParseLimits& limits) {
    Framing framing;
    // HTTP/1.1 connections persist unless "close" is given; "keep-alive" is not looked for, so an
    // HTTP/1.0 connection ends after its answer.
    framing.keep_alive = req.minor_version == 1;
    for (const std::string& value : req.header_values("Connection")) {
        std::string_view rest = value;
        while (!rest.empty()) {
            size_t comma = rest.find(',');
            // Each list element is tested by itself: "x, Close" yields "x" and then "Close", which
            // matches once trimmed.
            if (equal_ci(trim_blanks(rest.substr(0, comma)), "close")) framing.keep_alive = false;
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    auto encodings = req.header_values("Transfer-Encoding");
    auto lengths = req.header_values("Content-Length");
    if (!encodings.empty()) {
        // Both framings at once is the classic way to make two servers read different bodies;
        // a coding this server cannot take off leaves it no way to find the body's end.
        if (!lengths.empty() || req.minor_version == 0 || encodings.size() != 1 ||
            !equal_ci(encodings[0], "chunked")) {
            return std::unexpected(400);
        }
        framing.chunked = true;
        return framing;
    }
    // Repeated lengths pass only when their text is identical: "5" twice is accepted, "5" with
    // "05" is not.
    for (const std::string& value : lengths) {
        if (value.empty() || value != lengths.front() ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::unexpected(400);
        }
    }
    if (!lengths.empty()) {
        const std::string& length = lengths.front();
        auto [end, ec] =
            std::from_chars(length.data(), length.data() + length.size(), framing.content_length);
        // A length past 64 bits is past the cap as well.
        if (ec == std::errc::result_out_of_range) {
            // from_chars leaves its output untouched when out of range; without this the length
            // would stay 0 and the body would pass for absent.
            framing.content_length = std::numeric_limits<uint64_t>::max();
        }
        if (framing.content_length > limits.max_body_bytes) return std::unexpected(413);
    }
    return framing;
}

BodyParser::Outcome BodyParser::feed(std::string& in, std::string& body) {
    if (!framing_.chunked) {
        // body.size() is the progress counter, so `body` must start empty and be the same string
        // on each call. With a length of 10, 6 bytes held and 7 waiting, 4 are taken and 3 stay
        // for the next request.
        size_t n = std::min<uint64_t>(in.size(), framing_.content_length - body.size());
        body.append(in, 0, n);
        in.erase(0, n);
        return body.size() == framing_.content_length ? Outcome::Done : Outcome::More;
    }
    size_t at = 0;
    Outcome outcome = feed_chunked(in, at, body);
    in.erase(0, at);
    raw_ += at;
    // Chunks of one byte with long extensions would carry far more framing than data.
    if (outcome == Outcome::More && raw_ > 2 * limits_.max_body_bytes + limits_.max_head_bytes) {
        // Only an unfinished body is given up here; with the default limits that happens past 2 *
        // 65536 + 65536 = 196608 raw bytes.
        return Outcome::TooLarge;
    }
    return outcome;
}

// A partial line stays in line_ across calls, so callers must clear line_ before they start
// another line. On overflow neither line_ nor `at` changes.
bool BodyParser::take_line(std::string_view in, size_t& at, size_t cap, bool& overflow) {
    size_t nl = in.find('\n', at);
    size_t end = nl == std::string_view::npos ? in.size() : nl;
    if (line_.size() + (end - at) > cap) {
        overflow = true;
        return false;
    }
    line_.append(in.substr(at, end - at));
    at = nl == std::string_view::npos ? in.size() : nl + 1;
    if (nl == std::string_view::npos) return false;
    // The CR is looked for in line_, not in the new bytes, since it may have come with an earlier
    // call.
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    return true;
}

BodyParser::Outcome BodyParser::feed_chunked(std::string_view in, size_t& at, std::string& body) {
    while (at < in.size()) {
        bool overflow = false;
        switch (state_) {
            case State::Size: {
                if (!take_line(in, at, max_chunk_line, overflow)) {
                    return overflow ? Outcome::Malformed : Outcome::More;
                }
                std::string_view line = line_;
                size_t digits = 0;
                while (digits < line.size() &&
                       std::isxdigit(static_cast<unsigned char>(line[digits]))) {
                    ++digits;
                }
                if (digits == 0) return Outcome::Malformed;
                std::string_view rest = trim_blanks(line.substr(digits));
                // This also refuses "0x10": the digits stop after "0" and the rest begins with
                // 'x'.
                if (!rest.empty() && rest.front() != ';') return Outcome::Malformed;
                uint64_t size = 0;
                auto [end, ec] = std::from_chars(line.data(), line.data() + digits, size, 16);
                if (ec == std::errc::result_out_of_range) return Outcome::TooLarge;
                // `line` and `rest` view this buffer, so it is cleared only after their last use.
                line_.clear();
                if (size == 0) {
                    state_ = State::Trailer;
                } else if (size > limits_.max_body_bytes - body.size()) {
                    // The room left is compared, not a sum that could overflow; admitted chunks
                    // keep body.size() within the cap. With 65000 of 65536 bytes held, a chunk of
                    // 537 is refused.
                    return Outcome::TooLarge;
                } else {
                    remaining_ = size;
                    state_ = State::Data;
                }
                break;
            }
            case State::Data: {
                size_t n = std::min<uint64_t>(remaining_, in.size() - at);
                body.append(in.substr(at, n));
                at += n;
                remaining_ -= n;
                if (remaining_ == 0) state_ = State::DataEnd;
                break;
            }
            case State::DataEnd:
                // A cap of 1 leaves room for just the CR before the line feed; two other bytes
                // overflow, and a single one is caught by the check below.
                if (!take_line(in, at, 1, overflow)) {
                    return overflow ? Outcome::Malformed : Outcome::More;
                }
                if (!line_.empty()) return Outcome::Malformed;
                state_ = State::Size;
                break;
            case State::Trailer:
                if (!take_line(in, at, limits_.max_head_bytes, overflow)) {
                    return overflow ? Outcome::Malformed : Outcome::More;
                }
                if (line_.empty()) return Outcome::Done;
                // Trailer fields carry nothing this server uses; they are only bounded.
                trailer_bytes_ += line_.size();
                line_.clear();
                if (++trailer_lines_ > limits_.max_header_lines ||
                    trailer_bytes_ > limits_.max_head_bytes) {
                    return Outcome::Malformed;
                }
                break;
        }
    }
    return Outcome::More;
}

}  // namespace qm::mcp::http

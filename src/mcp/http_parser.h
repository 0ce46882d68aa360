#pragma once

// The bytes of an HTTP/1.1 request, read as they arrive: the head line by line under its size and
// line caps, then the body under its cap, however it is framed. Reading stops after the head, so
// that the server can check a head before it takes any byte of its body, and a body is given up
// the moment it passes the cap. Nothing here touches a socket.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::mcp::http {

// The largest body a request may carry, after any chunked framing is taken off.
inline constexpr size_t max_body_bytes = 65536;

struct ParseLimits {
    // The request line, the header lines and the blank line after them.
    size_t max_head_bytes = 64 * 1024;
    size_t max_header_lines = 100;
    size_t max_body_bytes = http::max_body_bytes;
};

struct Header {
    std::string name;
    std::string value;
};
using Headers = std::vector<Header>;

struct Request {
    std::string method;
    // As sent, and its part before any '?'.
    std::string target;
    std::string path;
    // 0 for HTTP/1.0, 1 for HTTP/1.1.
    int minor_version = 1;
    // In the order received, names as sent, values without surrounding blanks.
    Headers headers;
    std::string body;

    // The first value of the header `name` (compared without regard to case).
    std::optional<std::string_view> header(std::string_view name) const;
    std::vector<std::string> header_values(std::string_view name) const;
    bool has_header(std::string_view name) const { return header(name).has_value(); }
};

// ASCII letters compared without regard to case.
bool equal_ci(std::string_view a, std::string_view b);

// Reads one request head. Blank lines before the request line are skipped (and count towards the
// cap); a line may end in CRLF or a bare LF.
class HeadParser {
  public:
    enum class Outcome { More, Done, Refused };

    explicit HeadParser(const ParseLimits& limits) : limits_(limits) {}

    // Takes the complete lines at the front of `in`, erasing them. Done: the head is in
    // request(), and `in` holds what came after it. Refused: status() is 400 for a malformed line
    // (NUL bytes, folded headers, a request line not "METHOD target HTTP/1.x"), 431 when the head
    // passes its byte or line cap (also by a line not yet complete), 505 for a version other than
    // HTTP/1.0 and HTTP/1.1.
    Outcome feed(std::string& in);

    int status() const { return status_; }
    // Bytes of complete lines taken so far.
    size_t bytes_taken() const { return bytes_; }
    Request& request() { return request_; }

  private:
    Outcome refuse(int status);

    ParseLimits limits_;
    Request request_;
    bool have_request_line_ = false;
    size_t bytes_ = 0;
    size_t lines_ = 0;
    int status_ = 0;
};

struct Framing {
    // Whether the connection may carry another request after this one.
    bool keep_alive = true;
    bool chunked = false;
    uint64_t content_length = 0;

    bool has_body() const { return chunked || content_length > 0; }
};

// The framing of a complete head's body, or the status to refuse it with: 400 for both framings
// at once, a Transfer-Encoding other than one "chunked" (or any on HTTP/1.0), or Content-Length
// values that are not one decimal number; 413 for a Content-Length over the body cap.
[[nodiscard]] std::expected<Framing, int> read_framing(const Request& request,
                                                       const ParseLimits& limits);

// Reads one body by its framing. A chunked body keeps no more than the data under the cap and
// one framing line, and is refused as soon as a chunk's size would pass the cap, before that
// chunk's data arrives.
class BodyParser {
  public:
    enum class Outcome { More, Done, Malformed, TooLarge };

    BodyParser(Framing framing, const ParseLimits& limits) : framing_(framing), limits_(limits) {}

    // Takes body bytes from the front of `in` (erasing them) and appends the data to `body`.
    // Done leaves what follows the body (a next request) in `in`. Malformed: chunk framing that
    // is not "size[;extensions] CRLF data CRLF" ending in a zero-size chunk and trailer lines.
    // TooLarge: the data passes the cap, or the framing alone grows far past it.
    Outcome feed(std::string& in, std::string& body);

  private:
    enum class State { Size, Data, DataEnd, Trailer };

    Outcome feed_chunked(std::string_view in, size_t& at, std::string& body);
    // Moves bytes up to the next line feed into line_; true when the line is complete, with its
    // line end taken off. `overflow` when the line grows past `cap`.
    bool take_line(std::string_view in, size_t& at, size_t cap, bool& overflow);

    Framing framing_;
    ParseLimits limits_;
    State state_ = State::Size;
    std::string line_;
    uint64_t remaining_ = 0;
    size_t trailer_bytes_ = 0;
    size_t trailer_lines_ = 0;
    size_t raw_ = 0;
};

}  // namespace qm::mcp::http

#include "mcp/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "errors.h"

namespace qm::mcp::http {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t read_chunk = 16 * 1024;
// A chunk-size line: the size in hexadecimal and any extensions.
constexpr size_t max_chunk_line = 1024;
// A refused client may still be sending. Reading (and dropping) a little of it after the answer
// lets the answer reach the client instead of a reset; more than this is not waited for.
constexpr size_t linger_bytes = 256 * 1024;
constexpr auto linger_time = 1s;
// How often a write that waits for the client looks at the stop flag.
constexpr auto stop_check = 100ms;
// Accepting in small batches lets the heads of connections already accepted be read between
// them, so that a flood of new connections cannot push out one whose head has arrived.
constexpr int max_accepts_per_wake = 8;

bool equal_ci(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool is_token_char(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char);
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 202:
            return "Accepted";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Unknown";
    }
}

// The head of a response: Content-Length for a whole body, Transfer-Encoding for a chunked one,
// neither for a stream that ends with the connection.
std::string response_head(const Response& res, bool chunked, bool close) {
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", res.status, reason(res.status));
    for (const Header& h : res.headers) {
        out.append(h.name).append(": ").append(h.value).append("\r\n");
    }
    if (chunked) {
        out += "Transfer-Encoding: chunked\r\n";
    } else if (!res.stream) {
        out += fmt::format("Content-Length: {}\r\n", res.body.size());
    }
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
    return out;
}

Response plain(int status, std::string text) {
    Response res;
    res.status = status;
    res.set_content(std::move(text), "text/plain");
    return res;
}

}  // namespace

// The reading thread's records; named, since Server::Impl holds them.
namespace internal {

// Takes the chunked framing off a body as it arrives. It keeps no more than the data under the
// cap and one framing line, and refuses the body as soon as a chunk's size would pass the cap,
// before that chunk's data is read.
class Dechunker {
  public:
    enum class Outcome { More, Done, Malformed, TooLarge };

    // Consumes bytes of `in` from `at` on (leaving `at` past them), appending data to `body`.
    Outcome feed(std::string_view in, size_t& at, std::string& body, const Limits& limits) {
        size_t start = at;
        Outcome outcome = step(in, at, body, limits);
        raw_ += at - start;
        // Chunks of one byte with long extensions would carry far more framing than data.
        if (outcome == Outcome::More && raw_ > 2 * limits.max_body_bytes + limits.max_head_bytes) {
            return Outcome::TooLarge;
        }
        return outcome;
    }

  private:
    enum class State { Size, Data, DataEnd, Trailer };

    // Moves bytes up to the next line feed into line_; true when the line is complete, with its
    // line end taken off. `overflow` when the line grows past `cap`.
    bool take_line(std::string_view in, size_t& at, size_t cap, bool& overflow) {
        size_t nl = in.find('\n', at);
        size_t end = nl == std::string_view::npos ? in.size() : nl;
        if (line_.size() + (end - at) > cap) {
            overflow = true;
            return false;
        }
        line_.append(in.substr(at, end - at));
        at = nl == std::string_view::npos ? in.size() : nl + 1;
        if (nl == std::string_view::npos) return false;
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        return true;
    }

    Outcome step(std::string_view in, size_t& at, std::string& body, const Limits& limits) {
        while (at < in.size()) {
            bool overflow = false;
            switch (state_) {
                case State::Size: {
                    if (!take_line(in, at, max_chunk_line, overflow)) {
                        return overflow ? Outcome::Malformed : Outcome::More;
                    }
                    uint64_t size = 0;
                    std::string_view line = line_;
                    size_t digits = 0;
                    while (digits < line.size() &&
                           std::isxdigit(static_cast<unsigned char>(line[digits]))) {
                        ++digits;
                    }
                    if (digits == 0) return Outcome::Malformed;
                    std::string_view rest = trim_blanks(line.substr(digits));
                    if (!rest.empty() && rest.front() != ';') return Outcome::Malformed;
                    auto [end, ec] = std::from_chars(line.data(), line.data() + digits, size, 16);
                    if (ec == std::errc::result_out_of_range) return Outcome::TooLarge;
                    line_.clear();
                    if (size == 0) {
                        state_ = State::Trailer;
                    } else if (size > limits.max_body_bytes - body.size()) {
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
                    if (!take_line(in, at, 1, overflow)) {
                        return overflow ? Outcome::Malformed : Outcome::More;
                    }
                    if (!line_.empty()) return Outcome::Malformed;
                    state_ = State::Size;
                    break;
                case State::Trailer:
                    if (!take_line(in, at, limits.max_head_bytes, overflow)) {
                        return overflow ? Outcome::Malformed : Outcome::More;
                    }
                    if (line_.empty()) return Outcome::Done;
                    // Trailer fields carry nothing this server uses; they are only bounded.
                    trailer_bytes_ += line_.size();
                    line_.clear();
                    if (++trailer_lines_ > limits.max_header_lines ||
                        trailer_bytes_ > limits.max_head_bytes) {
                        return Outcome::Malformed;
                    }
                    break;
            }
        }
        return Outcome::More;
    }

    State state_ = State::Size;
    std::string line_;
    uint64_t remaining_ = 0;
    size_t trailer_bytes_ = 0;
    size_t trailer_lines_ = 0;
    size_t raw_ = 0;
};

// Waiting: no byte of the next request yet. Head, Body: reading a request. Working: on a
// worker. Flushing: an answer from the reading thread is being written. Lingering: answered,
// output shut, dropping what the client still sends until the close. Closed: to be removed.
enum class Phase { Waiting, Head, Body, Working, Flushing, Lingering, Closed };

bool holds_no_request(Phase phase) {
    return phase == Phase::Waiting || phase == Phase::Head || phase == Phase::Flushing ||
           phase == Phase::Lingering;
}

struct Conn {
    uint64_t id = 0;
    int fd = -1;
    uint32_t address = 0;
    Phase phase = Phase::Waiting;
    // Since when the connection has waited for a request to serve: eviction takes the oldest.
    Clock::time_point since;
    Clock::time_point deadline;
    // Received bytes not yet taken by the head or body reader.
    std::string in;

    size_t head_bytes = 0;
    size_t header_lines = 0;
    bool have_request_line = false;
    Request request;
    bool keep_alive = true;
    bool chunked = false;
    uint64_t content_length = 0;
    Dechunker dechunker;

    std::string out;
    size_t out_at = 0;
    bool close_after = false;
    size_t discarded = 0;

    void next_request(Clock::time_point now, const Limits& limits) {
        phase = Phase::Waiting;
        since = now;
        deadline = now + limits.idle_timeout;
        head_bytes = 0;
        header_lines = 0;
        have_request_line = false;
        request = Request();
        chunked = false;
        content_length = 0;
        dechunker = Dechunker();
        if (in.capacity() > read_chunk && in.size() < read_chunk) in.shrink_to_fit();
    }
};

struct Job {
    uint64_t id = 0;
    int fd = -1;
    Request request;
    bool keep_alive = true;
};

}  // namespace internal

using namespace internal;

std::optional<std::string_view> Request::header(std::string_view name) const {
    for (const Header& h : headers) {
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

void Response::set_header(std::string name, std::string value) {
    for (Header& h : headers) {
        if (equal_ci(h.name, name)) {
            h.value = std::move(value);
            return;
        }
    }
    headers.push_back({std::move(name), std::move(value)});
}

void Response::set_content(std::string content, std::string_view content_type) {
    body = std::move(content);
    set_header("Content-Type", std::string(content_type));
}

struct Server::Impl {
    Handlers handlers;
    Limits limits;
    int listen_fd = -1;
    int wake_fd = -1;
    std::atomic<bool> stopping{false};
    Clock::time_point accept_paused_until;

    // Reading thread only.
    std::unordered_map<uint64_t, Conn> conns;
    uint64_t next_id = 1;

    // Between the reading thread and the workers.
    std::mutex mutex;
    std::condition_variable work_ready;
    std::deque<Job> jobs;
    // Connections back from a worker: id, and whether it may carry another request.
    std::vector<std::pair<uint64_t, bool>> returned;
    bool workers_stop = false;
    std::vector<std::thread> workers;

    Impl(Handlers h, Limits l) : handlers(std::move(h)), limits(l) {
        wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }

    ~Impl() {
        if (listen_fd >= 0) ::close(listen_fd);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void wake() {
        uint64_t one = 1;
        if (wake_fd >= 0) (void)!::write(wake_fd, &one, sizeof one);
    }

    // ---- Reading thread

    void close_conn(Conn& conn) {
        if (conn.fd >= 0) ::close(conn.fd);
        conn.fd = -1;
        conn.phase = Phase::Closed;
    }

    void reap() {
        std::erase_if(conns, [](const auto& entry) { return entry.second.phase == Phase::Closed; });
    }

    // Closes the connection holding no request that has waited longest, of `address` when
    // given. False when there is none.
    bool evict_oldest(std::optional<uint32_t> address) {
        Conn* oldest = nullptr;
        for (auto& [id, conn] : conns) {
            if (!holds_no_request(conn.phase) || (address && conn.address != *address)) continue;
            if (!oldest || std::tie(conn.since, conn.id) < std::tie(oldest->since, oldest->id)) {
                oldest = &conn;
            }
        }
        if (!oldest) return false;
        close_conn(*oldest);
        reap();
        return true;
    }

    size_t waiting_of(uint32_t address) const {
        return static_cast<size_t>(std::count_if(conns.begin(), conns.end(), [&](const auto& e) {
            return e.second.address == address && holds_no_request(e.second.phase);
        }));
    }

    // Takes a new connection in, making room by the bounds, and reads what it has sent already.
    void admit(int fd, uint32_t address, Clock::time_point now) {
        if (conns.size() >= limits.max_connections && !evict_oldest(std::nullopt)) {
            // Every connection is serving a request: this one is turned away at once.
            static constexpr std::string_view busy =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: "
                "close\r\n\r\n";
            (void)::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            return;
        }
        if (waiting_of(address) >= std::max<size_t>(limits.max_waiting_per_address, 1)) {
            evict_oldest(address);
        }
        Conn conn;
        conn.id = next_id++;
        conn.fd = fd;
        conn.address = address;
        conn.next_request(now, limits);
        auto [it, inserted] = conns.emplace(conn.id, std::move(conn));
        // A client usually sends its head with the connection: a head read now is out of reach
        // of the next evictions.
        on_readable(it->second, now);
    }

    void accept_all(Clock::time_point now) {
        for (int i = 0; i < max_accepts_per_wake; ++i) {
            sockaddr_in address{};
            socklen_t length = sizeof address;
            int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&address), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // Out of descriptors or memory: the listener is left alone for a moment rather
                // than polled in a busy loop.
                if (errno != EAGAIN && errno != EWOULDBLOCK) accept_paused_until = now + 100ms;
                return;
            }
            // Streamed answers are written in small pieces; with Nagle's algorithm against the
            // client's delayed acknowledgement each would wait some 40 ms.
            int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            admit(fd, ntohl(address.sin_addr.s_addr), now);
        }
    }

    void flush(Conn& conn, Clock::time_point now) {
        while (conn.out_at < conn.out.size()) {
            ssize_t sent = ::send(conn.fd, conn.out.data() + conn.out_at,
                                  conn.out.size() - conn.out_at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                conn.out_at += static_cast<size_t>(sent);
            } else if (sent < 0 && errno == EINTR) {
                continue;
            } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            } else {
                close_conn(conn);
                return;
            }
        }
        conn.out.clear();
        conn.out.shrink_to_fit();
        conn.out_at = 0;
        if (conn.close_after) {
            ::shutdown(conn.fd, SHUT_WR);
            conn.phase = Phase::Lingering;
            conn.deadline = now + linger_time;
            conn.discarded = 0;
            conn.in.clear();
            conn.in.shrink_to_fit();
            conn.request = Request();
        } else {
            conn.next_request(now, limits);
        }
    }

    // Sends an answer from the reading thread; the connection is closed after it when `close`.
    void answer(Conn& conn, const Response& res, bool close, Clock::time_point now) {
        close = close || !conn.keep_alive;
        conn.out = response_head(res, false, close) + res.body;
        conn.out_at = 0;
        conn.close_after = close;
        conn.phase = Phase::Flushing;
        conn.deadline = now + limits.write_timeout;
        flush(conn, now);
    }

    void refuse(Conn& conn, int status, Clock::time_point now) {
        std::string text = status == 413
                               ? fmt::format("Payload Too Large: request body exceeds {} bytes",
                                             limits.max_body_bytes)
                               : std::string(reason(status));
        answer(conn, plain(status, std::move(text)), true, now);
    }

    void dispatch(Conn& conn) {
        conn.phase = Phase::Working;
        Job job{conn.id, conn.fd, std::move(conn.request), conn.keep_alive};
        conn.request = Request();
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        work_ready.notify_one();
    }

    // The request line "METHOD target HTTP/1.x": 0 when it is one, else the status to refuse.
    static int parse_request_line(std::string_view line, Request& req) {
        size_t first = line.find(' ');
        size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second == std::string_view::npos ||
            line.find(' ', second + 1) != std::string_view::npos) {
            return 400;
        }
        std::string_view method = line.substr(0, first);
        std::string_view target = line.substr(first + 1, second - first - 1);
        std::string_view version = line.substr(second + 1);
        if (!is_token(method) || target.empty()) return 400;
        for (char c : target) {
            if (static_cast<unsigned char>(c) <= 32 || c == 127) return 400;
        }
        if (version == "HTTP/1.1") {
            req.minor_version = 1;
        } else if (version == "HTTP/1.0") {
            req.minor_version = 0;
        } else {
            return version.starts_with("HTTP/") ? 505 : 400;
        }
        req.method = std::string(method);
        req.target = std::string(target);
        req.path = std::string(target.substr(0, target.find('?')));
        return 0;
    }

    static int parse_header_line(std::string_view line, Request& req) {
        // A continuation line (obsolete folding) would let two parsers see different headers.
        if (line.front() == ' ' || line.front() == '\t') return 400;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return 400;
        std::string_view value = trim_blanks(line.substr(colon + 1));
        if (value.find('\r') != std::string_view::npos ||
            value.find('\0') != std::string_view::npos) {
            return 400;
        }
        req.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
        return 0;
    }

    // The framing of the body; 0 or the status to refuse.
    static int read_framing(Conn& conn) {
        const Request& req = conn.request;
        conn.keep_alive = req.minor_version == 1;
        for (const std::string& value : req.header_values("Connection")) {
            std::string_view rest = value;
            while (!rest.empty()) {
                size_t comma = rest.find(',');
                if (equal_ci(trim_blanks(rest.substr(0, comma)), "close")) conn.keep_alive = false;
                rest =
                    comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
        }
        auto encodings = req.header_values("Transfer-Encoding");
        auto lengths = req.header_values("Content-Length");
        if (!encodings.empty()) {
            // Both framings at once is the classic way to make two servers read different
            // bodies.
            if (!lengths.empty() || req.minor_version == 0) return 400;
            if (encodings.size() != 1 || !equal_ci(encodings[0], "chunked")) return 501;
            conn.chunked = true;
            return 0;
        }
        for (const std::string& value : lengths) {
            if (value.empty() || value != lengths.front() ||
                !std::all_of(value.begin(), value.end(),
                             [](char c) { return c >= '0' && c <= '9'; })) {
                return 400;
            }
        }
        if (!lengths.empty()) {
            auto [end, ec] = std::from_chars(
                lengths[0].data(), lengths[0].data() + lengths[0].size(), conn.content_length);
            // A length past 64 bits is past the cap as well.
            if (ec == std::errc::result_out_of_range) {
                conn.content_length = std::numeric_limits<uint64_t>::max();
            }
        }
        return 0;
    }

    void head_complete(Conn& conn, Clock::time_point now) {
        // The head check sees every request that parses, also one whose framing is refused.
        int framing = read_framing(conn);
        bool body_pending = framing != 0 || conn.chunked || conn.content_length > 0;
        std::optional<Response> early;
        try {
            if (handlers.head) early = handlers.head(conn.request);
        } catch (const std::exception&) {
            early = plain(500, reason(500));
        }
        if (early) {
            // An unread body would be taken for the next request: the connection ends instead.
            answer(conn, *early, body_pending, now);
            return;
        }
        if (framing != 0) {
            refuse(conn, framing, now);
            return;
        }
        if (!conn.chunked && conn.content_length > limits.max_body_bytes) {
            refuse(conn, 413, now);
            return;
        }
        if (!body_pending) {
            dispatch(conn);
            return;
        }
        if (auto expect = conn.request.header("Expect");
            expect && equal_ci(*expect, "100-continue")) {
            static constexpr std::string_view proceed = "HTTP/1.1 100 Continue\r\n\r\n";
            if (::send(conn.fd, proceed.data(), proceed.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
                static_cast<ssize_t>(proceed.size())) {
                close_conn(conn);
                return;
            }
        }
        if (!conn.chunked) conn.request.body.reserve(conn.content_length);
        conn.phase = Phase::Body;
    }

    // Takes head lines from conn.in; stops when the head is complete or more bytes are needed.
    void read_head(Conn& conn, Clock::time_point now) {
        size_t at = 0;
        while (conn.phase == Phase::Head) {
            size_t nl = conn.in.find('\n', at);
            if (nl == std::string::npos) break;
            std::string_view line(conn.in.data() + at, nl - at);
            conn.head_bytes += nl - at + 1;
            at = nl + 1;
            if (conn.head_bytes > limits.max_head_bytes) {
                refuse(conn, 431, now);
                return;
            }
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.find('\0') != std::string_view::npos) {
                refuse(conn, 400, now);
                return;
            }
            if (!conn.have_request_line) {
                // Blank lines before a request line are allowed (and bounded by the head cap).
                if (line.empty()) continue;
                if (int status = parse_request_line(line, conn.request)) {
                    refuse(conn, status, now);
                    return;
                }
                conn.have_request_line = true;
                continue;
            }
            if (line.empty()) {
                conn.in.erase(0, at);
                head_complete(conn, now);
                return;
            }
            if (++conn.header_lines > limits.max_header_lines) {
                refuse(conn, 431, now);
                return;
            }
            if (int status = parse_header_line(line, conn.request)) {
                refuse(conn, status, now);
                return;
            }
        }
        conn.in.erase(0, at);
        if (conn.head_bytes + conn.in.size() > limits.max_head_bytes) refuse(conn, 431, now);
    }

    void read_body(Conn& conn, Clock::time_point now) {
        std::string& body = conn.request.body;
        if (!conn.chunked) {
            size_t n = std::min<uint64_t>(conn.in.size(), conn.content_length - body.size());
            body.append(conn.in, 0, n);
            conn.in.erase(0, n);
            if (body.size() == conn.content_length) dispatch(conn);
            return;
        }
        size_t at = 0;
        auto outcome = conn.dechunker.feed(conn.in, at, body, limits);
        conn.in.erase(0, at);
        switch (outcome) {
            case Dechunker::Outcome::More:
                break;
            case Dechunker::Outcome::Done:
                dispatch(conn);
                break;
            case Dechunker::Outcome::Malformed:
                refuse(conn, 400, now);
                break;
            case Dechunker::Outcome::TooLarge:
                refuse(conn, 413, now);
                break;
        }
    }

    // Runs the readers over what has arrived, as far as it goes.
    void process(Conn& conn, Clock::time_point now) {
        for (;;) {
            Phase before = conn.phase;
            size_t pending = conn.in.size();
            if (conn.phase == Phase::Waiting) {
                if (conn.in.empty()) return;
                conn.phase = Phase::Head;
                conn.deadline = now + limits.request_timeout;
            } else if (conn.phase == Phase::Head) {
                read_head(conn, now);
            } else if (conn.phase == Phase::Body) {
                read_body(conn, now);
            } else {
                return;
            }
            if (conn.phase == before && conn.in.size() == pending) return;
        }
    }

    void on_readable(Conn& conn, Clock::time_point now) {
        char buffer[read_chunk];
        if (conn.phase == Phase::Lingering) {
            for (;;) {
                ssize_t got = ::recv(conn.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
                conn.discarded += got > 0 ? static_cast<size_t>(got) : 0;
                if (got <= 0 || conn.discarded > linger_bytes) close_conn(conn);
                if (got <= 0 || conn.phase == Phase::Closed) return;
            }
        }
        size_t want = sizeof buffer;
        if (conn.phase == Phase::Waiting || conn.phase == Phase::Head) {
            // Never more than one byte past the head cap is kept: enough to know it is passed.
            size_t used = conn.head_bytes + conn.in.size();
            want =
                std::min(want, used < limits.max_head_bytes ? limits.max_head_bytes + 1 - used : 1);
        }
        ssize_t got;
        do {
            got = ::recv(conn.fd, buffer, want, MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (got <= 0) {
            close_conn(conn);
            return;
        }
        conn.in.append(buffer, static_cast<size_t>(got));
        process(conn, now);
    }

    void expire(Clock::time_point now) {
        for (auto& [id, conn] : conns) {
            if (conn.phase == Phase::Working || conn.phase == Phase::Closed ||
                now < conn.deadline) {
                continue;
            }
            if (conn.phase == Phase::Head || conn.phase == Phase::Body) {
                refuse(conn, 408, now);
            } else {
                close_conn(conn);
            }
        }
    }

    void take_returned(Clock::time_point now) {
        std::vector<std::pair<uint64_t, bool>> back;
        {
            std::lock_guard lock(mutex);
            back.swap(returned);
        }
        for (auto [id, reusable] : back) {
            auto it = conns.find(id);
            if (it == conns.end()) continue;
            Conn& conn = it->second;
            if (!reusable || stopping.load()) {
                close_conn(conn);
                continue;
            }
            conn.next_request(now, limits);
            // A client may have sent its next request already.
            process(conn, now);
        }
    }

    int poll_timeout(Clock::time_point now) const {
        auto wait = std::chrono::milliseconds(1000);
        for (const auto& [id, conn] : conns) {
            if (conn.phase == Phase::Working) continue;
            auto left = std::chrono::ceil<std::chrono::milliseconds>(conn.deadline - now);
            wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
        }
        if (accept_paused_until > now) {
            wait = std::min(
                wait, std::chrono::ceil<std::chrono::milliseconds>(accept_paused_until - now));
        }
        return static_cast<int>(wait.count());
    }

    bool loop() {
        std::vector<pollfd> fds;
        std::vector<uint64_t> ids;
        while (!stopping.load()) {
            auto now = Clock::now();
            take_returned(now);
            expire(now);
            reap();

            fds.clear();
            ids.clear();
            fds.push_back({wake_fd, POLLIN, 0});
            bool listening = accept_paused_until <= now;
            if (listening) fds.push_back({listen_fd, POLLIN, 0});
            size_t first_conn = fds.size();
            for (const auto& [id, conn] : conns) {
                if (conn.phase == Phase::Working) continue;
                fds.push_back(
                    {conn.fd, short(conn.phase == Phase::Flushing ? POLLOUT : POLLIN), 0});
                ids.push_back(id);
            }
            int ready = ::poll(fds.data(), fds.size(), poll_timeout(now));
            if (ready < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            now = Clock::now();
            if (fds[0].revents != 0) {
                uint64_t count = 0;
                (void)!::read(wake_fd, &count, sizeof count);
            }
            // Connections first: an eviction by a new connection must not leave a stale entry.
            for (size_t i = first_conn; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                auto it = conns.find(ids[i - first_conn]);
                if (it == conns.end()) continue;
                Conn& conn = it->second;
                if (conn.phase == Phase::Flushing) {
                    flush(conn, now);
                    if (conn.phase == Phase::Waiting) process(conn, now);
                } else if (conn.phase != Phase::Closed && conn.phase != Phase::Working) {
                    on_readable(conn, now);
                }
            }
            reap();
            if (listening && (fds[1].revents & POLLIN)) accept_all(now);
        }
        return true;
    }

    // ---- Workers

    // Writes all of `data`, waiting for the client at most write_timeout at a time.
    bool send_all(int fd, std::string_view data) {
        auto deadline = Clock::now() + limits.write_timeout;
        while (!data.empty()) {
            if (stopping.load()) return false;
            ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                data.remove_prefix(static_cast<size_t>(sent));
                deadline = Clock::now() + limits.write_timeout;
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                auto now = Clock::now();
                if (now >= deadline) return false;
                auto slice = std::min<Clock::duration>(deadline - now, stop_check);
                pollfd p{fd, POLLOUT, 0};
                ::poll(
                    &p, 1,
                    static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
                continue;
            }
            return false;
        }
        return true;
    }

    class ChunkWriter final : public StreamWriter {
      public:
        ChunkWriter(Impl& impl, int fd, bool chunked) : impl_(impl), fd_(fd), chunked_(chunked) {}
        bool write(std::string_view data) override {
            if (failed_) return false;
            if (data.empty()) return true;
            std::string piece =
                chunked_ ? fmt::format("{:x}\r\n{}\r\n", data.size(), data) : std::string(data);
            failed_ = !impl_.send_all(fd_, piece);
            return !failed_;
        }
        bool failed() const { return failed_; }

      private:
        Impl& impl_;
        int fd_;
        bool chunked_;
        bool failed_ = false;
    };

    // Serves one request; true when the connection may carry another.
    bool serve_job(Job& job) {
        Response res;
        try {
            res = handlers.request(job.request);
        } catch (const std::exception&) {
            res = plain(500, reason(500));
        }
        bool close = !job.keep_alive;
        if (!res.stream)
            return send_all(job.fd, response_head(res, false, close) + res.body) && !close;
        // An HTTP/1.0 client cannot read chunks: the end of its stream is the close.
        bool chunked = job.request.minor_version == 1;
        close = close || !chunked;
        if (!send_all(job.fd, response_head(res, chunked, close))) return false;
        ChunkWriter writer(*this, job.fd, chunked);
        if (!res.stream(writer) || writer.failed()) return false;
        if (chunked && !send_all(job.fd, "0\r\n\r\n")) return false;
        return !close;
    }

    void work() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                work_ready.wait(lock, [&] { return workers_stop || !jobs.empty(); });
                if (workers_stop) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            bool reusable = serve_job(job);
            {
                std::lock_guard lock(mutex);
                returned.emplace_back(job.id, reusable);
            }
            wake();
        }
    }
};

Server::Server(Handlers handlers, Limits limits)
    : impl_(std::make_unique<Impl>(std::move(handlers), limits)) {}

Server::~Server() {
    stop();
}

std::optional<std::string> Server::bind(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno_text(errno);
    // Address reuse only: with SO_REUSEPORT another program could bind the same port and take
    // the assistant's connections.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        int error = errno;
        ::close(fd);
        return errno_text(error);
    }
    if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
    impl_->listen_fd = fd;
    return std::nullopt;
}

bool Server::serve() {
    Impl& impl = *impl_;
    if (impl.stopping.load()) return true;
    if (impl.listen_fd < 0 || impl.wake_fd < 0) return false;
    for (size_t i = 0; i < std::max<size_t>(impl.limits.workers, 1); ++i) {
        impl.workers.emplace_back([&impl] { impl.work(); });
    }
    bool served = impl.loop();
    impl.stopping.store(true);
    ::close(impl.listen_fd);
    impl.listen_fd = -1;
    {
        std::lock_guard lock(impl.mutex);
        impl.workers_stop = true;
    }
    impl.work_ready.notify_all();
    // Workers end their current request (a stream sees its next write fail) and leave the rest.
    for (std::thread& worker : impl.workers) worker.join();
    impl.workers.clear();
    for (auto& [id, conn] : impl.conns) impl.close_conn(conn);
    impl.conns.clear();
    impl.jobs.clear();
    impl.returned.clear();
    return served;
}

void Server::stop() {
    impl_->stopping.store(true);
    impl_->wake();
}

}  // namespace qm::mcp::http

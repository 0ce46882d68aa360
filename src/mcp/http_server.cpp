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
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "errors.h"

namespace qm::mcp::http {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t read_chunk = 16 * 1024;
// A refused client may still be sending. Reading (and dropping) a little of it after the answer
// lets the answer reach the client instead of a reset; more than this is not waited for.
constexpr size_t linger_bytes = 256 * 1024;
constexpr auto linger_time = 1s;
// How often a write that waits for the client looks at the stop flag.
constexpr auto stop_check = 100ms;
// Accepting in small batches lets the heads of connections already accepted be read between
// them, so that a flood of new connections cannot push out one whose head has arrived.
constexpr int max_accepts_per_wake = 8;
// What a client told that the trusted pool is full waits before it tries again: connections of
// other clients end by their idle time or their client.
constexpr int retry_after_seconds = 1;
// The trusted pool counts as nearly full from three quarters of its size: replies then announce
// the short idle time.
size_t nearly_full(size_t max_trusted) {
    return max_trusted - max_trusted / 4;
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
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Unknown";
    }
}

// The head of a response: Content-Length for a whole body, Transfer-Encoding for a chunked one,
// neither for a stream that ends with the connection. A connection kept open announces how long
// it will wait for the next request, so that a client stops reusing it before the server closes
// it.
std::string response_head(const Response& res, bool chunked, bool close,
                          std::chrono::milliseconds idle) {
    std::string out = fmt::format("HTTP/1.1 {} {}\r\nDate: {}\r\n", res.status, reason(res.status),
                                  http_date(std::chrono::system_clock::now()));
    for (const Header& h : res.headers) {
        out.append(h.name).append(": ").append(h.value).append("\r\n");
    }
    if (chunked) {
        out += "Transfer-Encoding: chunked\r\n";
    } else if (!res.stream) {
        out += fmt::format("Content-Length: {}\r\n", res.body.size());
    }
    if (close) {
        out += "Connection: close\r\n";
    } else {
        out += fmt::format("Keep-Alive: timeout={}\r\n",
                           std::chrono::duration_cast<std::chrono::seconds>(idle).count());
    }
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

std::string http_date(std::chrono::system_clock::time_point when) {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", days[utc.tm_wday], utc.tm_mday,
                       months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// The reading thread's records; named, since Server::Impl holds them.
namespace internal {

// Waiting: no byte of the next request yet. Head, Body: reading a request. AwaitingSlot: a head
// let through, waiting for room in the trusted pool; nothing more is read meanwhile. Working: on
// a worker. Flushing: an answer from the reading thread is being written. Lingering: answered,
// output shut, dropping what the client still sends until the close. Closed: to be removed.
enum class Phase { Waiting, Head, Body, AwaitingSlot, Working, Flushing, Lingering, Closed };

struct Conn {
    uint64_t id = 0;
    int fd = -1;
    uint32_t address = 0;
    Phase phase = Phase::Waiting;
    // Its last request was let through by the head check (see the header).
    bool trusted = false;
    // A request on it was refused: of strangers, these make room first.
    bool refused = false;
    // Of strangers, the one accepted first makes room first; an answer never makes one younger.
    Clock::time_point accepted;
    Clock::time_point deadline;
    // In AwaitingSlot: what the head check decided, carried out once the trusted pool has room.
    std::optional<HeadVerdict> awaiting;
    // Received bytes not yet taken by the head or body parser.
    std::string in;

    HeadParser head;
    bool keep_alive = true;
    std::optional<BodyParser> body;

    std::string out;
    size_t out_at = 0;
    bool close_after = false;
    size_t discarded = 0;

    explicit Conn(const Limits& limits) : head(limits) {}

    void next_request(Clock::time_point now, const Limits& limits) {
        phase = Phase::Waiting;
        deadline = now + (trusted ? limits.trusted_idle_timeout : limits.idle_timeout);
        head = HeadParser(limits);
        keep_alive = true;
        body.reset();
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
    // Trusted connections: written by the reading thread, read by workers for the idle time they
    // announce.
    std::atomic<size_t> trusted_count{0};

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
        set_trusted(conn, false);
    }

    void set_trusted(Conn& conn, bool trusted) {
        if (conn.trusted == trusted) return;
        if (trusted) {
            ++trusted_count;
        } else {
            --trusted_count;
        }
        conn.trusted = trusted;
    }

    void reap() {
        std::erase_if(conns, [](const auto& entry) { return entry.second.phase == Phase::Closed; });
    }

    static bool is_stranger(const Conn& conn) {
        return !conn.trusted && conn.phase != Phase::Closed;
    }

    // A stranger that may be closed to make room: one that has had a request refused, or one
    // that has had its grace to send a first request and is still reading it. A request let
    // through and waiting for a trusted slot, or on a worker, is never cut off.
    bool evictable(const Conn& conn, Clock::time_point now) const {
        if (!is_stranger(conn) || conn.phase == Phase::Working ||
            conn.phase == Phase::AwaitingSlot) {
            return false;
        }
        if (conn.refused) return true;
        return (conn.phase == Phase::Waiting || conn.phase == Phase::Head) &&
               now >= conn.accepted + limits.stranger_grace;
    }

    size_t strangers(std::optional<uint32_t> address) const {
        return static_cast<size_t>(std::count_if(conns.begin(), conns.end(), [&](const auto& e) {
            return is_stranger(e.second) && (!address || e.second.address == *address);
        }));
    }

    size_t trusted() const { return trusted_count.load(); }

    // Closes strangers (of `address` when given) until no more than `bound` are left, as far as
    // there are strangers that may be closed. Those that have had a request refused go first,
    // then those from an address that holds no trusted connection, so that a program that opens
    // connections from addresses of its own cannot push out the new connections of a client that
    // has the token; within that order the one accepted first. Each is read once more before it
    // is closed: a head that has arrived since the last poll is taken, and a connection that this
    // makes trusted leaves the strangers instead. Trusted connections are never touched.
    void make_room(std::optional<uint32_t> address, size_t bound, Clock::time_point now) {
        std::unordered_set<uint64_t> read_again;
        while (strangers(address) > bound) {
            std::unordered_set<uint32_t> known;
            for (const auto& [id, conn] : conns) {
                if (conn.trusted && conn.phase != Phase::Closed) known.insert(conn.address);
            }
            Conn* victim = nullptr;
            auto order = [&](const Conn& c) {
                return std::tuple(!c.refused, known.contains(c.address), c.accepted, c.id);
            };
            for (auto& [id, conn] : conns) {
                if (!evictable(conn, now) || (address && conn.address != *address)) continue;
                if (!victim || order(conn) < order(*victim)) victim = &conn;
            }
            if (!victim) break;
            bool reading = victim->phase == Phase::Waiting || victim->phase == Phase::Head;
            if (reading && read_again.insert(victim->id).second) {
                on_readable(*victim, now);
            } else {
                close_conn(*victim);
            }
        }
    }

    // Whether a new connection can be taken in now: there is room among the strangers, or one
    // that may be closed for it. Otherwise it waits in the listen queue, where its request
    // arrives before it is accepted.
    bool can_admit(Clock::time_point now) const {
        if (strangers(std::nullopt) < std::max<size_t>(limits.max_strangers, 1)) return true;
        return std::any_of(conns.begin(), conns.end(),
                           [&](const auto& e) { return evictable(e.second, now); });
    }

    // Takes a new connection in as a stranger, reads what it has sent already and makes room
    // among the strangers by their bounds. A stranger within its grace is never closed for them:
    // new connections wait in the listen queue instead (can_admit), and an address may pass its
    // own bound with connections in grace.
    void admit(int fd, uint32_t address, Clock::time_point now) {
        Conn conn(limits);
        conn.id = next_id++;
        conn.fd = fd;
        conn.address = address;
        conn.accepted = now;
        conn.next_request(now, limits);
        auto [it, inserted] = conns.emplace(conn.id, std::move(conn));
        // A client usually sends its head with the connection, often before it is accepted.
        on_readable(it->second, now);
        make_room(address, std::max<size_t>(limits.max_strangers_per_address, 1), now);
        make_room(std::nullopt, std::max<size_t>(limits.max_strangers, 1), now);
    }

    void accept_all(Clock::time_point now) {
        for (int i = 0; i < max_accepts_per_wake && can_admit(now); ++i) {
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
            conn.head = HeadParser(limits);
        } else {
            conn.next_request(now, limits);
        }
    }

    // Sends an answer from the reading thread; the connection is closed after it when `close`.
    void answer(Conn& conn, const Response& res, bool close, Clock::time_point now) {
        close = close || !conn.keep_alive;
        conn.out = response_head(res, false, close, idle_time(conn)) + res.body;
        conn.out_at = 0;
        conn.close_after = close;
        conn.phase = Phase::Flushing;
        conn.deadline = now + limits.write_timeout;
        flush(conn, now);
    }

    std::chrono::milliseconds idle_time(const Conn& conn) const {
        return conn.trusted ? trusted_idle_time() : limits.idle_timeout;
    }

    // The idle time announced on a trusted connection. While the pool is nearly full it is the
    // short one, so that clients retire the connections they do not use and make room for
    // others; the server itself still keeps them for trusted_idle_timeout.
    std::chrono::milliseconds trusted_idle_time() const {
        return trusted() >= nearly_full(limits.max_trusted) ? limits.trusted_busy_idle
                                                            : limits.trusted_idle_timeout;
    }

    void refuse(Conn& conn, int status, Clock::time_point now) {
        if (!conn.trusted) conn.refused = true;
        std::string text = status == 413
                               ? fmt::format("Payload Too Large: request body exceeds {} bytes",
                                             limits.max_body_bytes)
                               : std::string(reason(status));
        answer(conn, plain(status, std::move(text)), true, now);
    }

    void dispatch(Conn& conn) {
        conn.phase = Phase::Working;
        Job job{conn.id, conn.fd, std::move(conn.head.request()), conn.keep_alive};
        conn.head = HeadParser(limits);
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        work_ready.notify_one();
    }

    void head_complete(Conn& conn, Clock::time_point now) {
        HeadVerdict verdict{.trusted = !handlers.head};
        try {
            if (handlers.head) verdict = handlers.head(conn.head.request());
        } catch (const std::exception&) {
            verdict = {.trusted = false, .answer = plain(500, reason(500))};
        }
        if (verdict.trusted && !conn.trusted && trusted() >= limits.max_trusted) {
            // Making room here would close a connection its client may be sending on: the
            // request waits for one to end (grant_slots), or is answered 503 by its deadline.
            conn.phase = Phase::AwaitingSlot;
            conn.awaiting = std::move(verdict);
            conn.deadline = now + limits.trusted_slot_wait;
            return;
        }
        carry_out(conn, std::move(verdict), now);
    }

    // Acts on the head check's verdict: an answer, or the body read and the request handed on.
    void carry_out(Conn& conn, HeadVerdict verdict, Clock::time_point now) {
        const Request& req = conn.head.request();
        // The head check sees every request that parses, also one whose framing is refused.
        auto framing = read_framing(req, limits);
        conn.keep_alive = framing && framing->keep_alive;
        bool body_pending = !framing || framing->has_body();
        set_trusted(conn, verdict.trusted);
        if (!verdict.trusted && verdict.answer) conn.refused = true;
        if (verdict.answer) {
            // An unread body would be taken for the next request: the connection ends instead.
            answer(conn, *verdict.answer, body_pending, now);
            return;
        }
        if (!framing) {
            refuse(conn, framing.error(), now);
            return;
        }
        if (!body_pending) {
            dispatch(conn);
            return;
        }
        // An HTTP/1.0 client knows no interim answers; it sends its body without waiting.
        if (auto expect = req.header("Expect");
            expect && equal_ci(*expect, "100-continue") && req.minor_version == 1) {
            static constexpr std::string_view proceed = "HTTP/1.1 100 Continue\r\n\r\n";
            if (::send(conn.fd, proceed.data(), proceed.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
                static_cast<ssize_t>(proceed.size())) {
                close_conn(conn);
                return;
            }
        }
        if (!framing->chunked) conn.head.request().body.reserve(framing->content_length);
        conn.body.emplace(*framing, limits);
        conn.phase = Phase::Body;
    }

    // Gives the trusted slots that have come free to the requests waiting for one, the longest
    // waiting first.
    void grant_slots(Clock::time_point now) {
        while (trusted() < limits.max_trusted) {
            Conn* next = nullptr;
            for (auto& [id, conn] : conns) {
                if (conn.phase == Phase::AwaitingSlot && (!next || conn.deadline < next->deadline))
                    next = &conn;
            }
            if (!next) return;
            HeadVerdict verdict = std::move(*next->awaiting);
            next->awaiting.reset();
            next->phase = Phase::Head;
            next->deadline = now + limits.request_timeout;
            carry_out(*next, std::move(verdict), now);
            // The body, or a next request, may have come with the head.
            process(*next, now);
        }
    }

    void busy(Conn& conn, Clock::time_point now) {
        conn.awaiting.reset();
        conn.refused = true;
        Response res = plain(503, reason(503));
        res.set_header("Retry-After", std::to_string(retry_after_seconds));
        answer(conn, res, true, now);
    }

    void read_head(Conn& conn, Clock::time_point now) {
        switch (conn.head.feed(conn.in)) {
            case HeadParser::Outcome::More:
                break;
            case HeadParser::Outcome::Done:
                head_complete(conn, now);
                break;
            case HeadParser::Outcome::Refused:
                refuse(conn, conn.head.status(), now);
                break;
        }
    }

    void read_body(Conn& conn, Clock::time_point now) {
        switch (conn.body->feed(conn.in, conn.head.request().body)) {
            case BodyParser::Outcome::More:
                break;
            case BodyParser::Outcome::Done:
                dispatch(conn);
                break;
            case BodyParser::Outcome::Malformed:
                refuse(conn, 400, now);
                break;
            case BodyParser::Outcome::TooLarge:
                refuse(conn, 413, now);
                break;
        }
    }

    // Runs the parsers over what has arrived, as far as it goes.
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
            size_t used = conn.head.bytes_taken() + conn.in.size();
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
            } else if (conn.phase == Phase::AwaitingSlot) {
                busy(conn, now);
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
        auto until = [&](Clock::time_point when) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now);
            wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
        };
        for (const auto& [id, conn] : conns) {
            if (conn.phase == Phase::Working) continue;
            until(conn.deadline);
            // The end of a stranger's grace may let a new connection in.
            if (is_stranger(conn) && !conn.refused && now < conn.accepted + limits.stranger_grace)
                until(conn.accepted + limits.stranger_grace);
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
            grant_slots(now);
            reap();

            fds.clear();
            ids.clear();
            fds.push_back({wake_fd, POLLIN, 0});
            // A new connection that cannot be taken in waits in the listen queue.
            bool listening = accept_paused_until <= now && can_admit(now);
            if (listening) fds.push_back({listen_fd, POLLIN, 0});
            size_t first_conn = fds.size();
            for (const auto& [id, conn] : conns) {
                if (conn.phase == Phase::Working) continue;
                // A request waiting for a slot is not read further; only its client's leaving is
                // watched for.
                short events = conn.phase == Phase::Flushing       ? POLLOUT
                               : conn.phase == Phase::AwaitingSlot ? POLLRDHUP
                                                                   : POLLIN;
                fds.push_back({conn.fd, events, 0});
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
                } else if (conn.phase == Phase::AwaitingSlot) {
                    close_conn(conn);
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
        // Only a request let through reaches a worker: its connection is trusted.
        auto idle = trusted_idle_time();
        if (!res.stream)
            return send_all(job.fd, response_head(res, false, close, idle) + res.body) && !close;
        // An HTTP/1.0 client cannot read chunks: the end of its stream is the close.
        bool chunked = job.request.minor_version == 1;
        close = close || !chunked;
        if (!send_all(job.fd, response_head(res, chunked, close, idle))) return false;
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

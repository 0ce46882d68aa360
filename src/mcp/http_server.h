#pragma once

// A small HTTP/1.1 server for the assistant endpoint, built so that a local program without the
// token can take neither its memory nor its threads, nor the connections of a client that has
// the token. One thread reads every request head with poll, under a cap on the head's size and
// line count and a deadline for the whole request (http_parser.h reads the bytes); the head check
// runs there, before any byte of the body is read. Only a request it lets through has its body
// read and is handed to a worker.
//
// Connections are kept in two pools. A connection that has carried a request the head check let
// through is trusted: it is never closed to make room, only when its client closes it, when it
// stays idle past trusted_idle_timeout or when a later request on it is refused. Every other
// connection, a new one among them, is a stranger: strangers compete only among themselves for
// their bounds, per client address and in all. A new connection is never closed to make room
// before it has had stranger_grace to send its first request; when a bound is reached, the
// strangers that had a request refused go first, then those from an address that holds no
// trusted connection, in the order they were accepted. When every stranger is within its grace,
// new connections wait in the listen queue, so that a client's request has arrived by the time
// its connection is accepted. A request that would make one trusted connection more than the
// pool holds waits up to trusted_slot_wait for one to end, then is answered 503 with
// Retry-After; no trusted connection is ever closed for it. While the pool is three quarters
// full, replies announce trusted_busy_idle as the idle time, so that clients retire the
// connections they no longer use.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/http_parser.h"

namespace qm::mcp::http {

struct Limits : ParseLimits {
    // From a request's first byte until its head and body have arrived.
    std::chrono::milliseconds request_timeout = std::chrono::seconds(10);
    // How long a stranger may wait for the first byte of a request.
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(5);
    // How long a trusted connection may wait for the first byte of its next request. Longer than
    // the idle time that common HTTP clients keep a connection for (4 to 90 s), so that a client
    // is not caught sending a request on a connection the server is closing.
    std::chrono::milliseconds trusted_idle_timeout = std::chrono::seconds(120);
    // Strangers in all, and from one client address. An address passes its own bound only with
    // connections still within their grace.
    size_t max_strangers = 64;
    size_t max_strangers_per_address = 32;
    // From its accept, how long a new connection has to send its first request before it may be
    // closed to make room. Common clients write it a few milliseconds after connecting, but a
    // client's event loop on a busy machine may take several hundred to get to it.
    std::chrono::milliseconds stranger_grace = std::chrono::seconds(1);
    // Trusted connections in all: every client with the token shares them.
    size_t max_trusted = 128;
    // How long a request let through waits for room in a full trusted pool.
    std::chrono::milliseconds trusted_slot_wait = std::chrono::seconds(5);
    // The idle time announced while the trusted pool is three quarters full. Clients close an
    // idle connection somewhat before the time announced (Node's fetch 2 s before): 3 s makes
    // them keep one for about a second.
    std::chrono::milliseconds trusted_busy_idle = std::chrono::seconds(3);
    // Threads that serve requests whose heads were let through.
    size_t workers = 16;
    // For each write of a response: a client that reads nothing for this long is dropped.
    std::chrono::milliseconds write_timeout = std::chrono::seconds(5);
};

// The body of a streamed response, written piece by piece.
class StreamWriter {
  public:
    virtual ~StreamWriter() = default;
    // False when the client is gone, reads nothing within the write bound, or the server stops.
    virtual bool write(std::string_view data) = 0;
};

struct Response {
    int status = 200;
    // Content-Length, Transfer-Encoding and Connection are the server's own.
    Headers headers;
    std::string body;
    // When set, the body is what this function writes after the head has gone out (chunked on
    // HTTP/1.1). It returns false when the stream ended early; the connection is closed then.
    std::function<bool(StreamWriter&)> stream;

    void set_header(std::string name, std::string value);
    void set_content(std::string content, std::string_view content_type);
};

// What the head check decided about a request.
struct HeadVerdict {
    // The request passed the guard: its connection is trusted from now on, until a request on it
    // is refused.
    bool trusted = false;
    // Sent at once; the body is never read.
    std::optional<Response> answer;
};

struct Handlers {
    // On the reading thread, once a head has arrived and before its body is read; must not
    // block. Without it every request is let through.
    std::function<HeadVerdict(const Request&)> head;
    // On a worker, once the body has been read.
    std::function<Response(Request&)> request;
};

// The form of the Date header: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::chrono::system_clock::time_point when);

// Every response carries Date. The server's own answers: 400 for a malformed head, framing or
// chunked body (a Transfer-Encoding other than chunked among them), 408 when a request is not
// complete by its deadline, 413 "Payload Too Large: request body exceeds {} bytes" as soon as a
// body passes the cap (a Content-Length over it is refused before any body byte is read), 431
// for a head over its size or line cap, 505 for a version other than HTTP/1.x, and 503 with
// Retry-After when a request was let through but the trusted pool stayed full for
// trusted_slot_wait. Each of them closes
// the connection. "100 Continue" goes only to an HTTP/1.1 client that asks for it, once its head
// has been let through.
//
// Thread safety: bind and serve are called from one thread, serve once; stop from any thread,
// also before serve (serve then returns at once).
class Server {
  public:
    Server(Handlers handlers, Limits limits);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on 127.0.0.1:port; the system's error text when it cannot.
    [[nodiscard]] std::optional<std::string> bind(uint16_t port);
    // Serves until stop: true then, false when it could not serve (not bound, poll failed).
    // Returns after every worker has ended and every connection is closed.
    bool serve();
    // Makes serve return within a fraction of a second: the listener and every connection
    // close, and streams see their writes fail.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm::mcp::http

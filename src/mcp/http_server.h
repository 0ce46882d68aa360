#pragma once

// A small HTTP/1.1 server for the assistant endpoint, built so that a local program without the
// token can take neither its memory nor its threads. One thread reads every request head with
// poll, under a cap on the head's size and line count and a deadline for the whole head; the
// head check runs there, before any byte of the body is read. Only a request it lets through
// has its body read (under a cap that holds for chunked bodies too) and is handed to a worker.
// A connection waiting for its head never holds a worker, and when the connection bounds are
// reached the connection that has waited longest without sending a whole request makes room.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::mcp::http {

struct Limits {
    // The request line, the header lines and the blank line after them.
    size_t max_head_bytes = 64 * 1024;
    size_t max_header_lines = 100;
    // From a request's first byte until its head and body have arrived.
    std::chrono::milliseconds request_timeout = std::chrono::seconds(10);
    // How long a connection may wait for the first byte of a request (its first or a later one).
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(5);
    // The body as the handler gets it, after any chunked framing is taken off.
    size_t max_body_bytes = 65536;
    // Open connections in all, whatever they are doing.
    size_t max_connections = 64;
    // Connections of one client address that hold no request being served (waiting for or
    // sending a head, or being answered and closed from the reading thread).
    size_t max_waiting_per_address = 8;
    // Threads that serve requests whose heads were let through.
    size_t workers = 16;
    // For each write of a response: a client that reads nothing for this long is dropped.
    std::chrono::milliseconds write_timeout = std::chrono::seconds(5);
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

struct Handlers {
    // On the reading thread, once a head has arrived and before its body is read; must not
    // block. A response returned is sent at once and the body is never read.
    std::function<std::optional<Response>(const Request&)> head;
    // On a worker, once the body has been read.
    std::function<Response(Request&)> request;
};

// The server's own answers: 400 for a malformed head or chunked body, 408 when a request is
// not complete by its deadline, 413 "Payload Too Large: request body exceeds {} bytes" as soon
// as a body passes the cap (a Content-Length over it is refused before any body byte is read),
// 431 for a head over its size or line cap, 501 for a transfer coding other than chunked, 505
// for a version other than HTTP/1.x, 503 when every connection is busy serving a request.
// Each of them closes the connection.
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

/*
 * Runs the update check end to end against real loopback servers, and tests on their own the
 * endpoint, version and link rules behind it. Each server listens on a port the kernel picks, and
 * its one background thread takes connections in turn and looks up the reply by request path in a
 * map guarded by a mutex. The fixture points the endpoint variable at the plain server, so a test
 * stores a reply, runs the check and inspects the returned status. Replies must be stored before
 * the check that fetches them, and a request count of zero proves that the check stayed off the
 * network.
 */
#include "domain/app/updates.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "app_env.h"
#include "json/record.h"
#include "services/native_services.h"
#include "support/test_db.h"

namespace qm::domain::app::updates {
namespace {

using qm::testing::ScopedEnv;
using ::testing::StartsWith;
using types::dto::AppUpdateStatusDto;

// Answers every request on 127.0.0.1 with the reply set for its path (404 for others) and
// counts the requests.
class LocalHttpServer {
  public:
    struct Response {
        int status = 200;
        std::string body;
        // Copied as is between the fixed headers and the blank line, so each header here needs its
        // own "\r\n", as in "Location: /old\r\n". Left empty, the blank line still ends the header
        // block.
        std::string extra_headers;
    };

    LocalHttpServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // sin_port stays zero, which asks the kernel for a free port. Tests running in parallel
        // therefore don't collide, but the number is known only after getsockname() fills the
        // address in.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The order matters: the short circuit stops at the first call that fails. ADD_FAILURE is
        // used because the ASSERT_ macros return from the function, which a constructor doesn't
        // allow; the test is marked failed but carries on.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
        }
        port_ = ntohs(address.sin_port);
        // Started last, once the listener is ready. A client that connects before the thread first
        // polls waits in the listen backlog.
        thread_ = std::thread([this] { serve(); });
    }
    // Joins before closing, so that serve() never polls a closed descriptor. An idle thread sees
    // the flag within one poll timeout, about 20 ms; one in the middle of a request finishes that
    // first.
    ~LocalHttpServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    std::string url(std::string_view path) const {
        return fmt::format("http://127.0.0.1:{}{}", port_, path);
    }
    uint16_t port() const { return port_; }
    // Replaces any earlier reply for the path, and may be called while the server runs, as the
    // tests that loop over cases do.
    void set(const std::string& path, Response response) {
        std::lock_guard lock(mutex_);
        responses_[path] = std::move(response);
    }
    int requests() const { return requests_; }

  private:
    void serve() {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            // The short timeout is what lets the loop look at stop_ again when no client comes.
            // Timeouts (0) and errors (-1) both just go round once more.
            if (::poll(&waiting, 1, 20) <= 0) continue;
            int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) continue;
            std::string request;
            char buffer[1024];
            // Reads up to the blank line that ends the headers. The marker may arrive split over
            // two reads, so the search covers all the text gathered so far and not just the last
            // chunk.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t got = ::read(connection, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, static_cast<size_t>(got));
            }
            // Counted before the reply is written, so a client that has its answer is already
            // included when the test reads requests().
            ++requests_;
            // Cuts the path out of the request line: "GET /old.json HTTP/1.1" becomes "/old.json
            // HTTP/1.1" and then "/old.json". With no space in the line, find() gives npos, npos +
            // 1 wraps to 0, and the whole text is kept without an exception.
            std::string path = request.substr(0, request.find("\r\n"));
            path = path.substr(path.find(' ') + 1);
            path = path.substr(0, path.find(' '));
            Response response{404, "not here", ""};
            {
                // The reply is copied out under the lock, so the slower socket write below doesn't
                // hold up set().
                std::lock_guard lock(mutex_);
                if (auto it = responses_.find(path); it != responses_.end()) response = it->second;
            }
            std::string reply = fmt::format(
                "HTTP/1.1 {} Status\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n{}",
                response.status, response.body.size(), response.extra_headers, response.body);
            std::string_view rest = reply;
            // One write may take only part of a large reply, such as the body of just over 1 MiB
            // in the size test, so the loop goes on from where the last write ended.
            while (!rest.empty()) {
                ssize_t sent = ::write(connection, rest.data(), rest.size());
                if (sent <= 0) break;
                rest.remove_prefix(static_cast<size_t>(sent));
            }
            ::close(connection);
        }
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    // Guards responses_ only. The flag and the counter are atomics because they also cross threads
    // but are read without the lock.
    std::mutex mutex_;
    std::map<std::string, Response> responses_;
    std::thread thread_;
};

// An https server on 127.0.0.1 with a certificate made for the test: answers each path with
// the reply set for it (404 for others). `ca_file()` is the certificate to trust.
class LocalHttpsServer {
  public:
    // Makes a key and a self-signed certificate, saves the certificate for clients to trust, loads
    // both into the TLS context and only then starts listening, since the serving thread uses the
    // context from its first connection.
    LocalHttpsServer() {
        key_ = EVP_EC_gen("P-256");
        cert_ = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
        // Valid from one minute ago to one hour ahead, so a small difference in clock readings
        // can't make the certificate look not yet valid.
        X509_gmtime_adj(X509_getm_notBefore(cert_), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
        X509_set_pubkey(cert_, key_);
        // This pointer belongs to the certificate: entries added through it change the subject in
        // place, and it must not be freed here. Using the same name as issuer makes the
        // certificate self-issued.
        X509_NAME* name = X509_get_subject_name(cert_);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert_, name);
        X509V3_CTX v3{};
        X509V3_set_ctx(&v3, cert_, cert_, nullptr, nullptr, 0);
        // Clients connect to a numeric address, which is matched against an IP entry in the
        // alternative names, not a DNS one. CA:TRUE lets the certificate serve as its own trust
        // anchor.
        for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                  std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            // X509_add_ext stores a copy, so the extension is still ours to free. Position -1
            // appends it.
            X509_add_ext(cert_, extension, -1);
            X509_EXTENSION_free(extension);
        }
        // Signing comes after every field and extension is in place, because the signature covers
        // them all and a later change would invalidate it.
        X509_sign(cert_, key_, EVP_sha256());
        FILE* out = std::fopen(ca_file_.c_str(), "w");
        PEM_write_X509(out, cert_);
        std::fclose(out);

        ssl_ = SSL_CTX_new(TLS_server_method());
        // The context takes its own references to the certificate and key, which is why the
        // destructor frees cert_ and key_ as well as ssl_.
        SSL_CTX_use_certificate(ssl_, cert_);
        SSL_CTX_use_PrivateKey(ssl_, key_);

        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread is joined first because serve() creates its sessions from ssl_. The certificate
    // file goes too, so a check that trusts it must run while this object lives.
    ~LocalHttpsServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(ssl_);
        X509_free(cert_);
        EVP_PKEY_free(key_);
        std::filesystem::remove(ca_file_);
    }

    std::string url(std::string_view path) const {
        return fmt::format("https://127.0.0.1:{}{}", port_, path);
    }
    std::string ca_file() const { return ca_file_.string(); }
    void set(const std::string& path, LocalHttpServer::Response response) {
        std::lock_guard lock(mutex_);
        responses_[path] = std::move(response);
    }

  private:
    void serve() {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) continue;
            int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) continue;
            SSL* tls = SSL_new(ssl_);
            SSL_set_fd(tls, connection);
            // A client that breaks off the handshake, for instance because it doesn't trust the
            // certificate, is dropped without a reply.
            if (SSL_accept(tls) == 1) answer(tls);
            SSL_shutdown(tls);
            // SSL_set_fd leaves ownership of the socket with the caller, so freeing the session
            // doesn't close it and the descriptor is closed separately.
            SSL_free(tls);
            ::close(connection);
        }
    }

    void answer(SSL* tls) {
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            int got = SSL_read(tls, buffer, sizeof buffer);
            // Unlike the plain server, this one sends nothing when the request ends before its
            // blank line.
            if (got <= 0) return;
            request.append(buffer, static_cast<size_t>(got));
        }
        std::string path = request.substr(0, request.find("\r\n"));
        path = path.substr(path.find(' ') + 1);
        path = path.substr(0, path.find(' '));
        LocalHttpServer::Response response{404, "not here", ""};
        {
            std::lock_guard lock(mutex_);
            if (auto it = responses_.find(path); it != responses_.end()) response = it->second;
        }
        std::string reply = fmt::format(
            "HTTP/1.1 {} Status\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n{}",
            response.status, response.body.size(), response.extra_headers, response.body);
        // No loop is needed: on a blocking socket and in its default mode, SSL_write reports
        // success only once the whole buffer is written.
        SSL_write(tls, reply.data(), static_cast<int>(reply.size()));
    }

    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    SSL_CTX* ssl_ = nullptr;
    // The process id and the object's address keep the names of concurrent test processes and of
    // several live servers apart. As a member initialiser it is set before the constructor body
    // writes the file.
    std::filesystem::path ca_file_ =
        std::filesystem::temp_directory_path() /
        fmt::format("qm-update-ca-{}-{}.pem", ::getpid(), reinterpret_cast<uintptr_t>(this));
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<std::string, LocalHttpServer::Response> responses_;
    std::thread thread_;
};

// Builds a document that passes every rule unless an argument breaks one, with both links on the
// trusted host. Arguments go in without JSON escaping, so a quote or backslash in them would
// change the structure. Doubled braces are fmt's way of writing a literal one.
std::string document(std::string_view latest, std::string_view title = "Quillmarsh 1",
                     std::string_view severity = "recommended") {
    return fmt::format(
        R"({{"latest_version":"{}","released_at":"2025-01-02","severity":"{}","title":"{}",)"
        R"("summary":"Faster budgets","changelog_url":"https://{}/notes",)"
        R"("download_url":"https://{}/get"}})",
        latest, severity, title, app_env::update_host, app_env::update_host);
}

// The server is declared before the endpoint because members are initialised in order and the
// endpoint's value needs the server's port. Clearing the service mode keeps a value inherited from
// the shell from replacing the real check.
class UpdateCheckTest : public ::testing::Test {
  protected:
    AppUpdateStatusDto check(LocalHttpServer::Response response) {
        server.set("/updates/stable.json", std::move(response));
        return check_for_updates();
    }

    LocalHttpServer server;
    ScopedEnv mode{"QUILLMARSH_SERVICE_MODE", std::nullopt};
    ScopedEnv endpoint{"QUILLMARSH_UPDATES_ENDPOINT", server.url("/updates/stable.json")};
};

TEST(UpdateEndpoint, TrimsAndStripsTrailingSlashesOrFallsBack) {
    const std::string built_in =
        fmt::format("https://{}/updates/stable.json", app_env::update_host);
    struct Case {
        std::optional<std::string> value;
        std::string expected;
    };
    // Whitespace is trimmed once, then trailing slashes are stripped, and the fallback is decided
    // before the stripping. So "///" gives an empty endpoint and not the built-in one, and " / / "
    // is trimmed to "/ /", loses its last slash and keeps the inner space as "/ ". The lone byte
    // 0xff isn't valid UTF-8 and counts as unset.
    const Case cases[] = {
        {std::nullopt, built_in},
        {"   ", built_in},
        {"\xff", built_in},
        {" \thttp://127.0.0.1:9/meta.json// \n", "http://127.0.0.1:9/meta.json"},
        {"///", ""},
        {" / / ", "/ "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        ScopedEnv env("QUILLMARSH_UPDATES_ENDPOINT", c.value);
        EXPECT_EQ(app_env::update_metadata_endpoint(), c.expected);
    }
}

TEST(ParseStrictSemver, ReadsThreeDecimalFields) {
    struct Case {
        const char* text;
        Version expected;
    };
    // Leading zeros are accepted, though the SemVer standard forbids them. The long number is 2^64
    // - 1, the largest value a field can hold.
    const Case cases[] = {
        {"0.3.3", {0, 3, 3}},
        {"00.3.04", {0, 3, 4}},
        {"18446744073709551615.0.1", {UINT64_MAX, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_strict_semver(c.text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(ParseStrictSemver, RefusesEverythingElseNamingTheWholeText) {
    // Signs, spaces and hexadecimal are refused, though C number parsers such as strtoull would
    // let some of them through. The last number is 2^64, one past the largest field, and must fail
    // instead of wrapping to 0.
    const char* cases[] = {
        "",
        "1.2",
        "1.2.3.4",
        "1..3",
        "1.2.",
        ".1.2",
        "1.2.3-beta.1",
        "1.2.3+5",
        "v1.2.3",
        " 1.0.0",
        "1.0.0 ",
        "+1.2.3",
        "1.-2.3",
        "1.2.0x3",
        "\xef\xbc\x91.2.3",  // a full-width digit one
        "18446744073709551616.0.0",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto parsed = parse_strict_semver(text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), fmt::format("Invalid SemVer version: {}", text));
    }
}

TEST(TrustedLink, KeepsOnlyHttpsLinksOnTheUpdateHostInNormalisedForm) {
    const std::string host = app_env::update_host;
    std::string upper_host;
    // The cast matters because toupper is undefined for negative values, which a plain char may
    // hold.
    for (char c : host)
        upper_host += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::optional<std::string> link;
        std::optional<std::string> expected;
    };
    // The host must match exactly, so neither a subdomain nor a longer name that starts with it
    // passes. Case is folded in scheme and host but kept in the path. Port 443 or an empty port is
    // dropped, and any other port or user information refuses the link. In "/a b/../c/./d" the
    // ".." cancels "a b" and the "." vanishes, leaving "/c/d"; "%2e%2E" also counts as "..", and
    // at the root it has nothing to remove. Spaces and non-ASCII bytes come out percent-encoded.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"  \t", std::nullopt},
        {"https://" + host + "/get", "https://" + host + "/get"},
        {"  https://" + host + "/get \n", "https://" + host + "/get"},
        {"HTTPS://" + upper_host + "/Get", "https://" + host + "/Get"},
        {"https://" + host + ":443/get", "https://" + host + "/get"},
        {"https://" + host, "https://" + host + "/"},
        {"https://" + host + ":/x", "https://" + host + "/x"},
        {"https://" + host + "/a b/../c/./d?q r#f g", "https://" + host + "/c/d?q%20r#f%20g"},
        {"https://" + host + "/%2e%2E/x/\xc3\xbc", "https://" + host + "/x/%C3%BC"},
        {"https:\\\\" + host + "\\x", "https://" + host + "/x"},
        // The authority ends at a backslash, so the host is the part before it.
        {"https://" + host + "\\@evil.example/", "https://" + host + "/@evil.example/"},
        {"https://evil.example\\@" + host + "/", std::nullopt},
        {"https://evil.example/get", std::nullopt},
        {"https://downloads." + host + "/get", std::nullopt},
        {"https://" + host + ".evil.example/get", std::nullopt},
        {"http://" + host + "/get", std::nullopt},
        {"ftp://" + host + "/get", std::nullopt},
        {"https://" + host + ":8443/get", std::nullopt},
        {"https://" + host + ":99999/get", std::nullopt},
        {"https://user@" + host + "/get", std::nullopt},
        {"https://:secret@" + host + "/get", std::nullopt},
        {"https://[::1]/get", std::nullopt},
        {host + "/get", std::nullopt},
        {"/get", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link.value_or("<none>"));
        EXPECT_EQ(trusted_link(c.link), c.expected);
    }
}

TEST_F(UpdateCheckTest, ComparesVersionsAsNumbers) {
    struct Case {
        const char* latest;
        const char* status;
    };
    // The running version is 0.3.3. Compared as text, "0.3.10" would sort below it, but as a
    // number 10 beats 3. For 0.2.99 the minor field decides before the patch is looked at.
    // "00.3.4" is reported back as written, not as 0.3.4.
    const Case cases[] = {
        {"0.3.3", "up_to_date"},        {"0.3.2", "up_to_date"},
        {"0.2.99", "up_to_date"},       {"0.3.10", "update_available"},
        {"0.4.0", "update_available"},  {"1.0.0", "update_available"},
        {"00.3.4", "update_available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.latest);
        AppUpdateStatusDto status = check({200, document(c.latest)});
        EXPECT_EQ(status.status, c.status);
        EXPECT_EQ(status.current_version, "0.3.3");
        EXPECT_EQ(status.latest_version, c.latest);
        EXPECT_EQ(status.message, std::nullopt);
    }
}

TEST_F(UpdateCheckTest, UpdateAvailableCarriesTheDocumentAsReceivedWithTrustedLinks) {
    // The padded texts must come back unchanged, since trimming serves only to detect blanks. The
    // unknown key "extra" is ignored, and the link loses its padding and its default port.
    std::string body =
        fmt::format(R"({{"latest_version":"1.0.0","released_at":" 2025 ","severity":"optional",)"
                    R"("title":"  Big  ","summary":"s","extra":[1,2],)"
                    R"("changelog_url":null,"download_url":"  https://{}:443/get "}})",
                    app_env::update_host);
    AppUpdateStatusDto status = check({200, body});
    AppUpdateStatusDto expected{
        .status = "update_available",
        .current_version = "0.3.3",
        .latest_version = "1.0.0",
        .released_at = " 2025 ",
        .severity = "optional",
        .title = "  Big  ",
        .summary = "s",
        .changelog_url = std::nullopt,
        .download_url = fmt::format("https://{}/get", app_env::update_host),
        .message = std::nullopt,
    };
    EXPECT_EQ(status, expected);

    // A link that isn't trusted is dropped without failing the check, and an absent changelog_url
    // reads the same as null. The line break inside the raw string is plain JSON whitespace.
    AppUpdateStatusDto untrusted = check({200, R"({"latest_version":"1.0.0","released_at":"r",
        "severity":"optional","title":"t","summary":"s","download_url":"http://elsewhere/x"})"});
    EXPECT_EQ(untrusted.download_url, std::nullopt);
    EXPECT_EQ(untrusted.changelog_url, std::nullopt);
}

TEST_F(UpdateCheckTest, UpToDateCarriesOnlyTheVersions) {
    // The document has a title, a summary and links, yet none may reach the result. Comparing the
    // JSON text also fixes the key order and shows that empty fields are written as null, not left
    // out.
    AppUpdateStatusDto status = check({200, document("0.3.3")});
    EXPECT_EQ(json::to_json_text(status),
              R"({"status":"up_to_date","current_version":"0.3.3","latest_version":"0.3.3",)"
              R"("released_at":null,"severity":null,"title":null,"summary":null,)"
              R"("changelog_url":null,"download_url":null,"message":null})");
}

TEST_F(UpdateCheckTest, RefusesDocumentsWithTheMessageOfTheFirstFailedRule) {
    struct Case {
        const char* name;
        std::string body;
        std::string message;
    };
    const Case cases[] = {
        {"blank title", document("1.0.0", "   "), "Update metadata is missing title"},
        {"blank version and title", document("", " "), "Update metadata is missing latest_version"},
        {"blank summary",
         R"({"latest_version":"1.0.0","released_at":"r","severity":"optional","title":"t",)"
         R"("summary":"\u3000"})",
         "Update metadata is missing summary"},
        {"capitalised severity", document("1.0.0", "t", "Recommended"),
         "Update metadata has invalid severity"},
        {"padded severity", document("1.0.0", "t", " optional"),
         "Update metadata has invalid severity"},
        {"padded version", document(" 1.0.0"), "Invalid SemVer version:  1.0.0"},
        {"pre-release", document("1.2.3-beta.1"), "Invalid SemVer version: 1.2.3-beta.1"},
        {"missing title",
         R"({"latest_version":"1.0.0","released_at":"r","severity":"optional","summary":"s"})",
         "Invalid update metadata: missing field `title`"},
        {"repeated key",
         R"({"latest_version":"1.0.0","latest_version":"2.0.0","released_at":"r",)"
         R"("severity":"optional","title":"t","summary":"s"})",
         "Invalid update metadata: duplicate field `latest_version`"},
        {"number",
         R"({"latest_version":1,"released_at":"r","severity":"optional","title":"t",)"
         R"("summary":"s"})",
         "Invalid update metadata: invalid type: integer `1`, expected a string"},
        {"null required",
         R"({"latest_version":"1.0.0","released_at":null,"severity":"optional",)"
         R"("title":"t","summary":"s"})",
         "Invalid update metadata: invalid type: null, expected a string"},
        {"array", R"(["1.0.0","r","optional","t","s",null,null])",
         "Invalid update metadata: invalid type: sequence, expected struct AppUpdateMetadataDto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppUpdateStatusDto status = check({200, c.body});
        // Compares the whole status, so a field of the refused document that slipped into the
        // error would fail here.
        EXPECT_EQ(status, error_status("0.3.3", c.message));
    }
}

TEST_F(UpdateCheckTest, TransportAndStatusFailuresBecomeErrorStatuses) {
    EXPECT_THAT(check({200, "<html>hello</html>"}).message,
                ::testing::Optional(StartsWith("Invalid update metadata: ")));
    EXPECT_THAT(check({200, document("1.0.0") + " trailing"}).message,
                ::testing::Optional(StartsWith("Invalid update metadata: ")));
    // The body is a valid document, so this error shows that the HTTP status is judged before the
    // content.
    EXPECT_EQ(check({404, document("1.0.0")}),
              error_status("0.3.3",
                           "Update metadata returned an error: HTTP status client "
                           "error (404)"));
    EXPECT_EQ(check({503, ""}).message,
              "Update metadata returned an error: HTTP status server error (503)");
    // One byte over the limit of 1024 * 1024 = 1048576. Spaces alone would fail as JSON too, so
    // the message proves that the size is checked first.
    EXPECT_EQ(check({200, std::string(1024 * 1024 + 1, ' ')}).message,
              "Invalid update metadata: the body is larger than 1048576 bytes");

    // The Location is relative and resolves against the same server. Its path already holds a 404
    // or other reply from the checks above, so the document is set again next.
    server.set("/old.json", {301, "", "Location: /updates/stable.json\r\n"});
    server.set("/updates/stable.json", {200, document("1.0.0")});
    ScopedEnv redirected("QUILLMARSH_UPDATES_ENDPOINT", server.url("/old.json"));
    EXPECT_EQ(check_for_updates().status, "update_available");
}

TEST_F(UpdateCheckTest, AnHttpsEndpointFollowsRedirectsToHttpsOnly) {
    LocalHttpsServer secure;
    // No system store knows this certificate, so the check is told to trust the server's own file.
    const CheckOptions trust{.ca_file = secure.ca_file()};
    secure.set("/updates/stable.json", {200, document("1.0.0")});
    secure.set("/moved.json", {302, "", "Location: /updates/stable.json\r\n"});
    secure.set("/downgrade.json",
               {302, "", fmt::format("Location: {}\r\n", server.url("/updates/stable.json"))});
    // The plain server would answer with a valid document, so a downgrade that was followed would
    // show up as "update_available" and as a counted request.
    server.set("/updates/stable.json", {200, document("1.0.0")});

    ScopedEnv direct("QUILLMARSH_UPDATES_ENDPOINT", secure.url("/moved.json"));
    EXPECT_EQ(check_for_updates(trust).status, "update_available");

    // Stacked on the previous override; the two are destroyed in reverse order, so the variable
    // steps back through its earlier values.
    ScopedEnv downgraded("QUILLMARSH_UPDATES_ENDPOINT", secure.url("/downgrade.json"));
    AppUpdateStatusDto refused = check_for_updates(trust);
    EXPECT_EQ(refused.status, "error");
    EXPECT_THAT(refused.message, ::testing::Optional(StartsWith("Failed to check for updates: ")));
    EXPECT_EQ(server.requests(), 0) << "the unencrypted hop was never taken";
}

TEST_F(UpdateCheckTest, UnusableEndpointsFailBeforeAnyRequest) {
    server.set("/updates/stable.json", {200, document("1.0.0")});
    // "///" is stripped to an empty endpoint, and the other two name the live server without an
    // http or https scheme. The count after the loop covers all three cases at once.
    const std::string cases[] = {
        "///",
        // libcurl would guess http:// for this one and reach the server.
        fmt::format("127.0.0.1:{}/updates/stable.json", server.port()),
        fmt::format("ftp://127.0.0.1:{}/updates/stable.json", server.port()),
    };
    for (const auto& endpoint_text : cases) {
        SCOPED_TRACE(endpoint_text);
        ScopedEnv env("QUILLMARSH_UPDATES_ENDPOINT", endpoint_text);
        AppUpdateStatusDto status = check_for_updates();
        EXPECT_EQ(status.status, "error");
        EXPECT_THAT(status.message,
                    ::testing::Optional(StartsWith("Failed to check for updates: ")));
    }
    EXPECT_EQ(server.requests(), 0);

    // A port nobody listens on: the server's own, once it is gone.
    std::string closed;
    {
        // The inner scope closes this listener before the check runs. Its port differs from the
        // fixture server's, which is still listening.
        LocalHttpServer gone;
        closed = gone.url("/updates/stable.json");
    }
    ScopedEnv env("QUILLMARSH_UPDATES_ENDPOINT", closed);
    EXPECT_THAT(check_for_updates().message,
                ::testing::Optional(StartsWith("Failed to check for updates: ")));
}

TEST_F(UpdateCheckTest, TestServiceModeAnswersUpToDateWithoutARequest) {
    // 9.0.0 would count as an update if the document were fetched, so "up_to_date" can only come
    // from the test mode.
    server.set("/updates/stable.json", {200, document("9.0.0")});
    ScopedEnv test_mode("QUILLMARSH_SERVICE_MODE", "codex-test");
    AppUpdateStatusDto status = services::native_services::update_service()->check_for_updates();
    AppUpdateStatusDto expected{
        .status = "up_to_date", .current_version = "0.3.3", .latest_version = "0.3.3"};
    EXPECT_EQ(status, expected);
    EXPECT_EQ(server.requests(), 0);

    // The trailing space keeps the value from matching, so the mode is compared exactly and the
    // real check runs. It also shows that the mode is read again after the variable changes,
    // within one process.
    ScopedEnv normal_mode("QUILLMARSH_SERVICE_MODE", "codex-test ");
    EXPECT_EQ(services::native_services::update_service()->check_for_updates().status,
              "update_available");
    // Exactly one request: the second check's, with none left over from the first.
    EXPECT_EQ(server.requests(), 1);
}

}  // namespace
}  // namespace qm::domain::app::updates

#pragma once

// An exception must never leave a function that a C library calls (GTK, WebKit, GIO, libcurl,
// SQLite): unwinding through C frames is undefined and ends, at best, in std::terminate. Every
// such callback runs its body through `callback_barrier`, which catches everything, writes one
// line to stderr and hands the library the callback's safe failure.

#include <cstdio>
#include <exception>
#include <string_view>
#include <type_traits>

namespace qm {

// Writes "[callback] {where} failed: {what}" to stderr.
inline void report_callback_failure(std::string_view where, std::string_view what) noexcept {
    std::fprintf(stderr, "[callback] %.*s failed: %.*s\n", static_cast<int>(where.size()),
                 where.data(), static_cast<int>(what.size()), what.data());
}

// The value of `body()`, or `failure` when it throws.
template <class R, class Body>
R callback_barrier(std::string_view where, R failure, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& error) {
        report_callback_failure(where, error.what());
    } catch (...) {
        report_callback_failure(where, "unknown exception");
    }
    return failure;
}

// For callbacks that return nothing.
template <class Body>
void callback_barrier(std::string_view where, Body&& body) noexcept {
    static_assert(std::is_void_v<std::invoke_result_t<Body&>>);
    try {
        body();
    } catch (const std::exception& error) {
        report_callback_failure(where, error.what());
    } catch (...) {
        report_callback_failure(where, "unknown exception");
    }
}

// For callbacks whose failure is an action (refuse a request, finish it with an error): runs
// `on_failure` when `body` throws and answers with its value. `on_failure` must not throw.
template <class Body, class OnFailure>
std::invoke_result_t<Body&> callback_barrier_with(std::string_view where, Body&& body,
                                                  OnFailure&& on_failure) noexcept {
    try {
        return body();
    } catch (const std::exception& error) {
        report_callback_failure(where, error.what());
    } catch (...) {
        report_callback_failure(where, "unknown exception");
    }
    return on_failure();
}

}  // namespace qm

// Watches pixels of the X screen, for the end-to-end kit's freeze checks: what reached the screen
// and when, read from the X server itself rather than from the page, which goes on drawing frames
// that never reach the screen while the window's main thread is busy.
//
//   qm_frame_probe [--pause-us N] X Y [W H]
//       Reads the W x H pixels (1 x 1 unless given) at root coordinates X, Y over and over and
//       prints "MICROSECONDS RRGGBB..." each time any of them changed, the first read included:
//       the CLOCK_MONOTONIC time of the read since the first one, then one colour per pixel, row
//       by row. Each line is flushed at once. Ends at the end of standard input, at SIGTERM or at
//       SIGINT, with status 0. N microseconds pass between reads (0, the default: as fast as the
//       X server answers).
//   qm_frame_probe --find RRGGBB
//       Prints "X Y W H", the bounding box of the screen's pixels of that colour, and exits 1
//       when there are none.
//
// Any other use, a display that cannot be opened or a region outside the screen exits 2 with a
// message on standard error.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

volatile sig_atomic_t stop_requested = 0;

void on_stop_signal(int) {
    stop_requested = 1;
}

constexpr const char* usage =
    "usage: qm_frame_probe [--pause-us N] X Y [W H]\n"
    "       qm_frame_probe --find RRGGBB\n";

int fail(const std::string& message) {
    std::fprintf(stderr, "qm_frame_probe: %s\n", message.c_str());
    return 2;
}

template <typename T>
std::optional<T> parse_number(std::string_view text, int base = 10) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// One colour channel of a TrueColor visual: where its bits lie in a pixel value.
struct Channel {
    unsigned long mask = 0;
    int shift = 0;
    unsigned long top = 0;  // the channel's largest value

    explicit Channel(unsigned long m) : mask(m) {
        while (m != 0 && (m & 1) == 0) {
            m >>= 1;
            ++shift;
        }
        top = m;
    }

    unsigned value_of(unsigned long pixel) const {
        if (top == 0) return 0;
        return static_cast<unsigned>((((pixel & mask) >> shift) * 255 + top / 2) / top);
    }
};

struct Rgb {
    Channel red, green, blue;

    std::uint32_t of(unsigned long pixel) const {
        return red.value_of(pixel) << 16 | green.value_of(pixel) << 8 | blue.value_of(pixel);
    }
};

// X errors (a region outside the screen, mostly) end the probe with the server's own words
// rather than Xlib's default handler's exit status 1, which means "not found" here.
int on_x_error(Display* display, XErrorEvent* event) {
    char text[256];
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::fprintf(stderr, "qm_frame_probe: X error: %s\n", text);
    std::exit(2);
}

std::int64_t monotonic_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Waits `pause_us` or until standard input has something to say; false once it has ended.
bool input_still_open(int pause_us) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    timespec pause{pause_us / 1000000, static_cast<long>(pause_us % 1000000) * 1000};
    if (ppoll(&input, 1, &pause, nullptr) <= 0) return true;  // timed out, or a signal
    if ((input.revents & POLLNVAL) != 0) return false;
    char discard[256];
    return read(STDIN_FILENO, discard, sizeof discard) != 0;
}

int watch(Display* display, const Rgb& rgb, int x, int y, unsigned w, unsigned h, int pause_us) {
    Window root = DefaultRootWindow(display);
    std::string last;
    std::string seen;
    std::int64_t start = -1;
    char line[32];
    while (stop_requested == 0) {
        XImage* image = XGetImage(display, root, x, y, w, h, AllPlanes, ZPixmap);
        std::int64_t now = monotonic_us();
        if (image == nullptr) return fail("the screen could not be read");
        seen.clear();
        for (unsigned row = 0; row < h; ++row) {
            for (unsigned column = 0; column < w; ++column) {
                unsigned long pixel =
                    XGetPixel(image, static_cast<int>(column), static_cast<int>(row));
                std::snprintf(line, sizeof line, " %06x", rgb.of(pixel));
                seen += line;
            }
        }
        XDestroyImage(image);
        if (start < 0) start = now;
        if (seen != last) {
            std::printf("%lld%s\n", static_cast<long long>(now - start), seen.c_str());
            std::fflush(stdout);
            last.swap(seen);
        }
        if (!input_still_open(pause_us)) break;
    }
    return 0;
}

int find(Display* display, const Rgb& rgb, std::uint32_t colour) {
    Window root = DefaultRootWindow(display);
    Screen* screen = DefaultScreenOfDisplay(display);
    auto width = static_cast<unsigned>(WidthOfScreen(screen));
    auto height = static_cast<unsigned>(HeightOfScreen(screen));
    XImage* image = XGetImage(display, root, 0, 0, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) return fail("the screen could not be read");
    int left = -1, top = -1, right = -1, bottom = -1;
    for (int row = 0; row < static_cast<int>(height); ++row) {
        for (int column = 0; column < static_cast<int>(width); ++column) {
            if (rgb.of(XGetPixel(image, column, row)) != colour) continue;
            if (left < 0 || column < left) left = column;
            if (column > right) right = column;
            if (top < 0) top = row;
            bottom = row;
        }
    }
    XDestroyImage(image);
    if (left < 0) return 1;
    std::printf("%d %d %d %d\n", left, top, right - left + 1, bottom - top + 1);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::optional<std::uint32_t> find_colour;
    int pause_us = 0;
    if (args.size() == 2 && args[0] == "--find") {
        find_colour = parse_number<std::uint32_t>(args[1], 16);
        if (!find_colour || args[1].size() != 6) return fail("the colour is not RRGGBB");
        args.clear();
    } else if (args.size() >= 2 && args[0] == "--pause-us") {
        auto pause = parse_number<int>(args[1]);
        if (!pause || *pause < 0) return fail("the pause is not a number of microseconds");
        pause_us = *pause;
        args.erase(args.begin(), args.begin() + 2);
    }
    std::vector<int> region;
    for (std::string_view arg : args) {
        auto number = parse_number<int>(arg);
        if (!number) return fail("not a number: " + std::string(arg));
        region.push_back(*number);
    }
    if (!find_colour && region.size() != 2 && region.size() != 4) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (region.size() == 2) region.insert(region.end(), {1, 1});

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return fail("cannot open the display");
    XSetErrorHandler(on_x_error);
    Visual* visual = DefaultVisual(display, DefaultScreen(display));
    if (visual->c_class != TrueColor && visual->c_class != DirectColor) {
        XCloseDisplay(display);
        return fail("the screen is not a true-colour screen");
    }
    Rgb rgb{Channel(visual->red_mask), Channel(visual->green_mask), Channel(visual->blue_mask)};

    int status = 0;
    if (find_colour) {
        status = find(display, rgb, *find_colour);
    } else {
        int width = DisplayWidth(display, DefaultScreen(display));
        int height = DisplayHeight(display, DefaultScreen(display));
        if (region[0] < 0 || region[1] < 0 || region[2] < 1 || region[3] < 1 ||
            region[0] + region[2] > width || region[1] + region[3] > height) {
            XCloseDisplay(display);
            return fail("the region is not inside the " + std::to_string(width) + " x " +
                        std::to_string(height) + " screen");
        }
        struct sigaction stop {};
        stop.sa_handler = on_stop_signal;
        sigaction(SIGTERM, &stop, nullptr);
        sigaction(SIGINT, &stop, nullptr);
        status = watch(display, rgb, region[0], region[1], static_cast<unsigned>(region[2]),
                       static_cast<unsigned>(region[3]), pause_us);
    }
    XCloseDisplay(display);
    return status;
}

// bench-first-window: starts a program and measures, from the exec, when its first
// top-level window is mapped and when that window first shows content, on the X display
// of $DISPLAY (Xvfb in bench/client/startup.sh; no window manager, so top-level windows
// are the root's children). Then ends the program (its whole process group).
//
//   bench-first-window [--timeout MS] -- PROGRAM [ARGS...]
//
// Prints "mapped_ms=… content_ms=…". "Content" is the first image of the window with at
// least kContentColours distinct pixel values: a blank or single-coloured window has one
// or two, any text brings the grey levels of its anti-aliasing. The window is read every
// kPollMs milliseconds after it is mapped (the core protocol tells of mapping, not of
// drawing), so content times are late by up to that much plus one read.
#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

namespace {

constexpr int kContentColours = 16;
constexpr int kPollMs = 2;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Distinct pixel values of the window, counted up to `enough`; -1 when it cannot be read.
int distinctColours(xcb_connection_t* c, xcb_window_t w, int enough) {
    const xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    if (!g)
        return -1;
    const uint16_t width = g->width;
    const uint16_t height = g->height;
    std::free(const_cast<xcb_get_geometry_reply_t*>(g));
    xcb_get_image_reply_t* img = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, width, height, ~0u), nullptr);
    if (!img)
        return -1;
    const int bytes = xcb_get_image_data_length(img);
    const uint8_t* data = xcb_get_image_data(img);
    std::unordered_set<uint32_t> seen;
    for (int i = 0; i + 3 < bytes && int(seen.size()) < enough; i += 4) {
        uint32_t v;
        std::memcpy(&v, data + i, 4);
        seen.insert(v & 0xFFFFFFu);
    }
    std::free(img);
    return int(seen.size());
}

} // namespace

int main(int argc, char** argv) {
    int timeoutMs = 20000;
    int first = 1;
    for (; first < argc; ++first) {
        if (std::strcmp(argv[first], "--timeout") == 0 && first + 1 < argc)
            timeoutMs = std::atoi(argv[++first]);
        else if (std::strcmp(argv[first], "--") == 0) {
            ++first;
            break;
        } else
            break;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: bench-first-window [--timeout MS] -- PROGRAM [ARGS...]\n");
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "bench-first-window: no X display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    const Clock::time_point t0 = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        execvp(argv[first], argv + first);
        std::perror("exec");
        _exit(127);
    }
    setpgid(child, child);

    double mapped = -1;
    double content = -1;
    xcb_window_t window = 0;
    const int fd = xcb_get_file_descriptor(c);
    while (msSince(t0) < timeoutMs && content < 0) {
        if (window == 0) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 50);
        }
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7F) == XCB_MAP_NOTIFY && window == 0) {
                const auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
                if (!m->override_redirect) {
                    mapped = msSince(t0);
                    window = m->window;
                }
            }
            std::free(e);
        }
        if (window != 0) {
            if (distinctColours(c, window, kContentColours) >= kContentColours)
                content = msSince(t0);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "bench-first-window: the program ended before showing content\n");
            break;
        }
    }
    kill(-child, SIGTERM);
    for (int i = 0; i < 100 && waitpid(child, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(-child, SIGKILL);
    waitpid(child, nullptr, 0);
    xcb_disconnect(c);
    std::printf("mapped_ms=%.1f content_ms=%.1f\n", mapped, content);
    return mapped >= 0 && content >= 0 ? 0 : 1;
}

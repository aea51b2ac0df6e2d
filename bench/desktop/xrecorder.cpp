// Records, from outside the console, what an X server sees of it: every top-level window as it is
// created and mapped, every area drawn into one (the Damage extension), and every key and button
// press and release (XInput 2.2 raw events, which arrive during grabs too, from any client such
// as xdotool). With a command after "--" it also starts that program and notes when. One line
// per event on stdout, CLOCK_MONOTONIC nanoseconds:
//
//   start <ns> <pid>                      the program after "--" was started
//   map <ns> <window> <title>             a top-level window was mapped
//   damage <ns> <window> <x> <y> <w> <h>  an area of a top-level window was drawn
//   key <ns> press|release <keycode>      a key went down or up
//   button <ns> press|release <button>    a pointer button went down or up
//
// "ready" is printed once the recorder listens. It runs until it is ended by a signal or the X
// server goes away.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

long long nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::string title(xcb_connection_t* c, xcb_window_t window, xcb_atom_t netWmName, xcb_atom_t utf8) {
    for (const auto& [property, type] :
         {std::pair{netWmName, utf8},
          std::pair{xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_STRING)}}) {
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 256),
                                   nullptr),
            &std::free);
        if (!reply) continue;
        const int length = xcb_get_property_value_length(reply.get());
        if (length > 0)
            return {static_cast<const char*>(xcb_get_property_value(reply.get())),
                    static_cast<std::size_t>(length)};
    }
    return {};
}

bool listenToRawInput(xcb_connection_t* c, xcb_window_t root) {
    Reply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr),
        &std::free);
    if (!version) return false;
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
               XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
               XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
    xcb_input_xi_select_events(c, root, 1, &mask.head);
    return true;
}

void watchDamage(xcb_connection_t* c, xcb_window_t window) {
    xcb_damage_create(c, xcb_generate_id(c), window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
}

void rawInput(const xcb_ge_generic_event_t* event, uint8_t xinputOpcode) {
    if (event->extension != xinputOpcode) return;
    const auto* raw = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event);
    const long long ns = nowNs();
    switch (event->event_type) {
        case XCB_INPUT_RAW_KEY_PRESS:
            std::printf("key %lld press %u\n", ns, raw->detail);
            break;
        case XCB_INPUT_RAW_KEY_RELEASE:
            std::printf("key %lld release %u\n", ns, raw->detail);
            break;
        case XCB_INPUT_RAW_BUTTON_PRESS:
            std::printf("button %lld press %u\n", ns, raw->detail);
            break;
        case XCB_INPUT_RAW_BUTTON_RELEASE:
            std::printf("button %lld release %u\n", ns, raw->detail);
            break;
        default:
            break;
    }
}

pid_t startProgram(char** argv) {
    pid_t pid = 0;
    const long long ns = nowNs();
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "xrecorder: cannot start %s\n", argv[0]);
        std::exit(2);
    }
    std::printf("start %lld %d\n", ns, static_cast<int>(pid));
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGCHLD, SIG_IGN);  // the started program is not waited for
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "xrecorder: cannot open the display\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
    const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(c, &xcb_input_id);
    if (!damage || !damage->present || !xinput || !xinput->present) {
        std::fprintf(stderr, "xrecorder: the X server lacks Damage or XInput2\n");
        return 2;
    }
    Reply<xcb_damage_query_version_reply_t>(
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr), &std::free);
    const uint32_t rootEvents = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &rootEvents);
    if (!listenToRawInput(c, root)) {
        std::fprintf(stderr, "xrecorder: XInput 2 is not available\n");
        return 2;
    }
    const xcb_atom_t netWmName = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    xcb_flush(c);
    std::printf("ready\n");

    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0 && i + 1 < argc) {
            startProgram(argv + i + 1);
            break;
        }
    }

    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            // Watched from creation on, so the first drawing after the map is never missed.
            watchDamage(c, reinterpret_cast<xcb_create_notify_event_t*>(event)->window);
            xcb_flush(c);
        } else if (type == XCB_MAP_NOTIFY) {
            const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
            const long long ns = nowNs();
            std::printf("map %lld %u %s\n", ns, map->window,
                        title(c, map->window, netWmName, utf8).c_str());
        } else if (type == damage->first_event + XCB_DAMAGE_NOTIFY) {
            const auto* notify = reinterpret_cast<xcb_damage_notify_event_t*>(event);
            std::printf("damage %lld %u %d %d %u %u\n", nowNs(), notify->drawable, notify->area.x,
                        notify->area.y, notify->area.width, notify->area.height);
        } else if (type == XCB_GE_GENERIC) {
            rawInput(reinterpret_cast<xcb_ge_generic_event_t*>(event), xinput->major_opcode);
        }
        std::free(event);
    }
    return 0;
}

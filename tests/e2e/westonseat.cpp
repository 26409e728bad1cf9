// A seat for Weston's headless backend, which makes none: a keyboard and a pointer that the
// end-to-end tests drive through a named pipe. Without a seat no window gets the keyboard focus,
// and there is no clipboard at all, since a client reaches the clipboard through a seat.
//
// Weston loads it with --modules=PATH and opens the pipe named by SKERROW_WESTON_INPUT, if set.
// Each line written to the pipe is one command:
//
//   key CODE     presses and releases the key of that Linux input code (KEY_ENTER is 28)
//   click X Y    moves the pointer to X, Y of the compositor's space and clicks the left button
//
// The input goes where a user's would: keys to the window that the shell has given the focus,
// clicks to whatever lies under the pointer.

#include <libweston/libweston.h>
#include <libweston/version.h>

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <unistd.h>
#include <wayland-server-core.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <utility>

// libweston exports the calls by which a backend makes its seats and feeds them input, but its
// installed headers do not declare them. These are their declarations in Weston 10, whose ABI
// the library's name pins; Weston 14 changed notify_motion_absolute.
#if WESTON_VERSION_MAJOR != 10
#error "The declarations below are those of libweston 10"
#endif
extern "C" {
void weston_seat_init(weston_seat *seat, weston_compositor *compositor, const char *name);
void weston_seat_release(weston_seat *seat);
int weston_seat_init_pointer(weston_seat *seat);
int weston_seat_init_keyboard(weston_seat *seat, xkb_keymap *keymap);
void notify_key(weston_seat *seat, const timespec *time, uint32_t key, wl_keyboard_key_state state,
    weston_key_state_update update);
void notify_motion_absolute(weston_seat *seat, const timespec *time, double x, double y);
void notify_button(
    weston_seat *seat, const timespec *time, int32_t button, wl_pointer_button_state state);
void notify_pointer_frame(weston_seat *seat);
}

namespace {

// Owns a descriptor, and closes it when it goes.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    ~Descriptor()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        std::swap(m_descriptor, other.m_descriptor);
        return *this;
    }

    int get() const { return m_descriptor; }

private:
    int m_descriptor = -1;
};

class TestSeat
{
public:
    // Makes the seat, and reads commands from the pipe at inputPath unless it is null. False,
    // with the reason in Weston's log, when the pipe cannot be read.
    static bool create(weston_compositor *compositor, const char *inputPath)
    {
        auto *seat = new TestSeat(compositor);
        if (weston_seat_init_pointer(&seat->m_seat) < 0
            || weston_seat_init_keyboard(&seat->m_seat, nullptr) < 0) {
            weston_log("skerrow test seat: no keyboard or pointer\n");
            return false;
        }
        if (inputPath && !seat->listen(compositor, inputPath))
            return false;
        return true;
    }

private:
    explicit TestSeat(weston_compositor *compositor)
    {
        weston_seat_init(&m_seat, compositor, "default");
        weston_compositor_add_destroy_listener_once(
            compositor, &m_compositorDestroyed, [](wl_listener *listener, void *) {
                TestSeat *seat = wl_container_of(listener, seat, m_compositorDestroyed);
                delete seat;
            });
    }

    ~TestSeat()
    {
        if (m_input)
            wl_event_source_remove(m_input);
        weston_seat_release(&m_seat);
    }

    bool listen(weston_compositor *compositor, const char *inputPath)
    {
        // Opened for writing as well, so that the pipe never reads as ended when a test's
        // writer closes it: the next command may come from another writer.
        m_pipe = Descriptor(::open(inputPath, O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (m_pipe.get() < 0) {
            weston_log("skerrow test seat: cannot open %s: %s\n", inputPath, std::strerror(errno));
            return false;
        }
        // The event loop watches a copy of the descriptor, but hands the callback this one,
        // which must stay open as long as the source.
        m_input = wl_event_loop_add_fd(wl_display_get_event_loop(compositor->wl_display),
            m_pipe.get(), WL_EVENT_READABLE, readCommands, this);
        return m_input != nullptr;
    }

    static int readCommands(int descriptor, uint32_t, void *data)
    {
        auto *seat = static_cast<TestSeat *>(data);
        char buffer[512];
        ssize_t count;
        while ((count = ::read(descriptor, buffer, sizeof buffer)) > 0)
            seat->m_pending.append(buffer, size_t(count));
        // A line is carried out once it is whole: a writer's line may come in two reads.
        std::string::size_type end;
        while ((end = seat->m_pending.find('\n')) != std::string::npos) {
            seat->run(seat->m_pending.substr(0, end));
            seat->m_pending.erase(0, end + 1);
        }
        return 0;
    }

    void run(const std::string &line)
    {
        std::istringstream words(line);
        std::string command;
        words >> command;
        timespec now;
        weston_compositor_get_time(&now);
        if (uint32_t key; command == "key" && words >> key) {
            notify_key(&m_seat, &now, key, WL_KEYBOARD_KEY_STATE_PRESSED, STATE_UPDATE_AUTOMATIC);
            notify_key(&m_seat, &now, key, WL_KEYBOARD_KEY_STATE_RELEASED, STATE_UPDATE_AUTOMATIC);
        } else if (double x, y; command == "click" && words >> x >> y) {
            notify_motion_absolute(&m_seat, &now, x, y);
            notify_pointer_frame(&m_seat);
            notify_button(&m_seat, &now, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
            notify_pointer_frame(&m_seat);
            notify_button(&m_seat, &now, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
            notify_pointer_frame(&m_seat);
        } else {
            weston_log("skerrow test seat: unknown command \"%s\"\n", line.c_str());
        }
    }

    weston_seat m_seat {};
    wl_listener m_compositorDestroyed {};
    Descriptor m_pipe;
    wl_event_source *m_input = nullptr;
    std::string m_pending;
};

} // namespace

extern "C" WL_EXPORT int wet_module_init(weston_compositor *compositor, int *, char *[])
{
    return TestSeat::create(compositor, std::getenv("SKERROW_WESTON_INPUT")) ? 0 : -1;
}

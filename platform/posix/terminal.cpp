#include "terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "write_all.h"

namespace {

constexpr unsigned char default_erase_char = 127;

struct terminal_session {
    bool tried = false;
    int fd = -1;
    termios saved_mode = {};
    termios raw_mode = {};
    int failure_errno = 0;
    bool hung_up = false;
};

// The one session of the process; the signal handlers reach it here.
terminal_session session;

void restore_mode()
{
    tcsetattr(session.fd, TCSANOW, &session.saved_mode);
}

void apply_raw_mode()
{
    tcsetattr(session.fd, TCSANOW, &session.raw_mode);
}

// No line editing, echo, signal keys, extended input processing, flow control
// or CR/NL translation; each read returns as soon as one byte is there.
termios raw_mode_of(termios mode)
{
    const tcflag_t local_off = ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN;
    const tcflag_t input_off = IXON | IXOFF | ICRNL | INLCR | IGNCR;
    mode.c_lflag &= ~local_off;
    mode.c_iflag &= ~input_off;
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return mode;
}

extern "C" void restore_at_exit()
{
    restore_mode();
}

// The handler was reset on entry, so the signal raised again ends the
// process as it would have without us, after the mode is back.
extern "C" void on_ending_signal(int signal_number)
{
    restore_mode();
    raise(signal_number);
}

// Stopped from outside: give the terminal back while stopped, take it again
// when continued.
extern "C" void on_stop_signal(int)
{
    int saved_errno = errno;
    restore_mode();
    raise(SIGSTOP);
    apply_raw_mode();
    errno = saved_errno;
}

extern "C" void on_continue_signal(int)
{
    int saved_errno = errno;
    apply_raw_mode();
    errno = saved_errno;
}

void handle_signal(int signal_number, void (*handler)(int), int flags)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART | flags;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

// Signals that end the process by default; the mode comes back first.
constexpr int ending_signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE};

// A signal ignored from the start (nohup, say) stays ignored.
bool ignored(int signal_number)
{
    struct sigaction action = {};
    sigaction(signal_number, nullptr, &action);
    return action.sa_handler == SIG_IGN;
}

void install_restorers()
{
    atexit(restore_at_exit);
    for (int signal_number : ending_signals)
        if (!ignored(signal_number))
            handle_signal(signal_number, on_ending_signal, static_cast<int>(SA_RESETHAND));
    handle_signal(SIGTSTP, on_stop_signal, 0);
    handle_signal(SIGCONT, on_continue_signal, 0);
}

bool fail(int error_number)
{
    session.failure_errno = error_number;
    return false;
}

bool open_session()
{
    session.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (session.fd < 0)
        return fail(errno);
    if (tcgetattr(session.fd, &session.saved_mode) != 0) {
        int error_number = errno;
        close(session.fd);
        session.fd = -1;
        return fail(error_number);
    }
    session.raw_mode = raw_mode_of(session.saved_mode);
    install_restorers();
    apply_raw_mode();
    return true;
}

long milliseconds_now()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// Whether a byte (or a hang-up) is there within timeout_ms; a signal that
// interrupts the wait only shortens it.
bool wait_readable(int timeout_ms)
{
    long deadline = milliseconds_now() + timeout_ms;
    pollfd terminal = {session.fd, POLLIN, 0};
    for (;;) {
        long left = deadline - milliseconds_now();
        int ready = poll(&terminal, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return ready != 0;
    }
}

}  // namespace

bool terminal_open()
{
    if (!session.tried) {
        session.tried = true;
        open_session();
    }
    return session.fd >= 0;
}

int terminal_read(unsigned char* buffer, int size, int timeout_ms)
{
    if (timeout_ms >= 0 && !wait_readable(timeout_ms))
        return 0;
    for (;;) {
        ssize_t count = read(session.fd, buffer, static_cast<size_t>(size));
        if (count > 0)
            return static_cast<int>(count);
        if (count == 0) {
            session.hung_up = true;
            return -1;
        }
        if (errno != EINTR && errno != EAGAIN) {
            session.failure_errno = errno;
            return -1;
        }
    }
}

bool terminal_write(const char* text, size_t size)
{
    return terminal_open() && write_all(session.fd, text, size);
}

unsigned char terminal_erase_char()
{
    cc_t erase = session.saved_mode.c_cc[VERASE];
    return erase == _POSIX_VDISABLE ? default_erase_char : static_cast<unsigned char>(erase);
}

const char* terminal_failure_reason()
{
    if (session.hung_up)
        return "the terminal hung up";
    return strerror(session.failure_errno);
}

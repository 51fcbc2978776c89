#include "terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "ending_signals.h"
#include "held_output.h"
#include "wait_ready.h"
#include "write_all.h"

namespace {

constexpr unsigned char default_erase_char = 127;

struct terminal_session {
    bool tried = false;
    int fd = -1;
    int way_out_fd = -1;  // the terminal again, never blocking: for the requests and the way out
    sigset_t ignored_at_start = {};  // these stay ignored
    termios saved_mode = {};  // the terminal's mode when we last took it
    bool mode_taken = false;  // the terminal is in our mode now
    bool ending = false;      // the mode went back for good: nothing takes it again
    void (*before_giving_back_for_good)() = nullptr;
    bool key_protocol = false;         // we use the terminal's keyboard protocol
    bool key_protocol_pushed = false;  // its flags are pushed now
    int failure_errno = 0;
    bool hung_up = false;
};

// The one session of the process; the signal handlers reach it here.
terminal_session session;

// A full raw input mode: no line editing, echo, signal keys or extended
// processing, and no change to any input byte (no CR/NL translation, flow
// control, stripping, parity marks or break as a signal), 8-bit characters.
// Each read returns as soon as one byte is there. Output processing stays as
// the user has it.
termios raw_mode_of(termios mode)
{
    const tcflag_t local_off = ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN;
    tcflag_t input_off = IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK | BRKINT;
#ifdef IUCLC
    input_off |= IUCLC;
#endif
    mode.c_lflag &= ~local_off;
    mode.c_iflag &= ~input_off;
    mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    mode.c_cflag |= CS8;
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return mode;
}

// The keyboard protocol's requests: push flag 1 ("disambiguate escape
// codes") on the terminal's stack, and pop it again (the protocol end to
// end is told in key_reader.h).
constexpr char push_key_protocol[] = "\x1b[>1u";
constexpr char pop_key_protocol[] = "\x1b[<u";

// SIGTTOU blocked: a process in a background group is then not stopped for
// setting the mode or writing a request, as it would be otherwise.
struct ttou_blocked {
    sigset_t previous;
    ttou_blocked()
    {
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &ttou, &previous);
    }
    ~ttou_blocked() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
};

void set_mode(const termios& mode)
{
    ttou_blocked blocked;
    tcsetattr(session.fd, TCSANOW, &mode);
}

// A request to a terminal that does not read (a frozen window) is given up
// after this long, so that no way out can hang in it.
constexpr long request_write_ms = 500;

void send_request(const char* request, size_t size)
{
    ttou_blocked blocked;
    write_all_within(session.way_out_fd, request, size, request_write_ms);
}

void push_protocol()
{
    if (session.key_protocol && !session.key_protocol_pushed) {
        send_request(push_key_protocol, sizeof push_key_protocol - 1);
        session.key_protocol_pushed = true;
    }
}

void pop_protocol()
{
    if (session.key_protocol_pushed) {
        send_request(pop_key_protocol, sizeof pop_key_protocol - 1);
        session.key_protocol_pushed = false;
    }
}

bool in_foreground()
{
    return tcgetpgrp(session.fd) == getpgrp();
}

void give_mode_back();
void give_mode_back_for_good();

void handle_signal(int signal_number, void (*handler)(int), int flags)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    // No handler is entered while another runs: each one finishes what it
    // does with the terminal first.
    sigfillset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

// Ending signals reset their handler on entry. No handler restarts the call
// it interrupts: a write of held lines must return at once, and every other
// call made while a handler may run goes on after EINTR by itself.
constexpr int ending_signal_flags = static_cast<int>(SA_RESETHAND);
constexpr int stop_signal_flags = 0;

// The handler was reset on entry, so the signal raised again ends the
// process as it would have without us (with a core dump where it dumps
// one), once the lines held are out and the mode is back. Inside a write of
// held lines it comes again as soon as the write returns (at once, since
// the write is interrupted), so that no line is cut short; the stop
// handler does the same.
// The handlers have C linkage, as sigaction expects, and internal linkage
// as static functions: an unnamed namespace gives a C function none.
extern "C" {
static void on_ending_signal(int signal_number)
{
    int saved_errno = errno;
    if (output_write_in_progress()) {
        handle_signal(signal_number, on_ending_signal, ending_signal_flags);
        raise_after_output_write(signal_number);
    } else {
        give_mode_back_for_good();
        raise(signal_number);
    }
    errno = saved_errno;
}

static void on_stop_signal(int);
}

bool ignored_at_start(int signal_number)
{
    return sigismember(&session.ignored_at_start, signal_number) == 1;
}

// While the terminal is in our mode, every signal that would end the process
// gives the mode back first. At other times (stopped, or in the background)
// there is nothing to give back, and their default actions apply, as for a
// program without handlers.
void handle_while_mode_taken(int signal_number)
{
    if (!ignored_at_start(signal_number))
        handle_signal(signal_number, on_ending_signal, ending_signal_flags);
}

void leave_to_default(int signal_number)
{
    if (!ignored_at_start(signal_number))
        handle_signal(signal_number, SIG_DFL, ending_signal_flags);
}

void handle_ending_signals(bool while_mode_taken)
{
    for_each_ending_signal(while_mode_taken ? handle_while_mode_taken : leave_to_default);
}

// Takes the terminal when we are in its foreground group, keeping the mode it
// has now (the user may have changed it while we were stopped) for the
// restore. In the background the terminal stays the shell's; the first read
// stops us until we are brought to the foreground and take it then.
void take_mode()
{
    if (session.mode_taken || session.ending || !in_foreground())
        return;
    if (tcgetattr(session.fd, &session.saved_mode) != 0)
        return;
    session.mode_taken = true;
    read_output_mode();
    handle_ending_signals(true);
    set_mode(raw_mode_of(session.saved_mode));
    push_protocol();
}

// The lines held go out first, then the keyboard protocol's flags are
// popped with the mode: the next program in the terminal gets it as it was.
void give_mode_back()
{
    if (!session.mode_taken)
        return;
    flush_output_in_handler();
    pop_protocol();
    set_mode(session.saved_mode);
    session.mode_taken = false;
    handle_ending_signals(false);
}

// The stop and continue handlers wait while the program takes the terminal
// or gives it back outside a handler.
struct job_control_blocked {
    sigset_t previous;
    job_control_blocked()
    {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGTSTP);
        sigaddset(&signals, SIGCONT);
        sigprocmask(SIG_BLOCK, &signals, &previous);
    }
    ~job_control_blocked() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
};

// On the way out: once the mode is back, no continue takes it again.
void give_mode_back_for_good()
{
    if (!session.ending && session.mode_taken && session.before_giving_back_for_good != nullptr)
        session.before_giving_back_for_good();
    session.ending = true;
    give_mode_back();
}

// When the output did not move and count lines were lost, the process
// ends with the status of a failure, as when the keyboard cannot be read.
constexpr int output_lost_status = -1;

extern "C" {
static void give_mode_back_at_exit()
{
    bool output_whole = finish_output();
    job_control_blocked blocked;
    give_mode_back_for_good();
    if (!output_whole)
        _exit(output_lost_status);
}
}

void set_blocked(int signal_number, bool blocked)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, signal_number);
    sigprocmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &signals, nullptr);
}

// Stopped from outside: give the terminal back, stop as SIGTSTP does by
// default (so the kernel's rules apply: the stop of an orphaned process
// group is discarded), and take the terminal again when continued.
// The stop is made pending before the mode goes back, while SIGTSTP is still
// blocked in this handler: a SIGCONT sent as soon as the mode is back then
// discards it, instead of coming too early for a stop that follows.
extern "C" {
static void on_stop_signal(int)
{
    int saved_errno = errno;
    if (output_write_in_progress()) {
        raise_after_output_write(SIGTSTP);
        errno = saved_errno;
        return;
    }
    handle_signal(SIGTSTP, SIG_DFL, stop_signal_flags);
    raise(SIGTSTP);
    give_mode_back();
    set_blocked(SIGTSTP, false);
    set_blocked(SIGTSTP, true);
    handle_signal(SIGTSTP, on_stop_signal, stop_signal_flags);
    take_mode();
    errno = saved_errno;
}

static void on_continue_signal(int)
{
    int saved_errno = errno;
    take_mode();
    errno = saved_errno;
}
}

// A signal ignored from the start (nohup, say) stays ignored.
void note_if_ignored(int signal_number)
{
    struct sigaction action = {};
    if (sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
        sigaddset(&session.ignored_at_start, signal_number);
}

void note_ignored_signals()
{
    sigemptyset(&session.ignored_at_start);
    for_each_ending_signal(note_if_ignored);
    note_if_ignored(SIGTSTP);
}

void install_restorers()
{
    note_ignored_signals();
    atexit(give_mode_back_at_exit);
    if (!ignored_at_start(SIGTSTP))
        handle_signal(SIGTSTP, on_stop_signal, stop_signal_flags);
    handle_signal(SIGCONT, on_continue_signal, stop_signal_flags);
}

bool fail(int error_number)
{
    session.failure_errno = error_number;
    return false;
}

// The terminal opened anew, on a descriptor above standard input, output
// and error: with one of them closed, open() would take its number, and the
// program's output would reach the terminal.
int open_terminal(const char* path, int flags)
{
    int fd = open(path, flags | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    int above = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int error_number = errno;
    close(fd);
    errno = error_number;
    return above;
}

// Where standard output is this terminal too (it belongs to our session),
// the lines held go out on a way out through that descriptor: setting
// O_NONBLOCK on standard output itself would change it for the shell too.
bool output_is_this_terminal()
{
    pid_t terminal_session = tcgetsid(STDOUT_FILENO);
    return terminal_session != -1 && terminal_session == getsid(0);
}

bool open_session()
{
    session.fd = open_terminal("/dev/tty", O_RDWR);
    if (session.fd < 0)
        return fail(errno);
    if (tcgetattr(session.fd, &session.saved_mode) != 0) {
        int error_number = errno;
        close(session.fd);
        session.fd = -1;
        return fail(error_number);
    }
    session.way_out_fd = open_terminal("/dev/tty", O_WRONLY | O_NONBLOCK);
    if (session.way_out_fd < 0)
        session.way_out_fd = session.fd;
    else if (output_is_this_terminal())
        write_way_out_through(session.way_out_fd);
    install_restorers();
    job_control_blocked blocked;
    take_mode();
    return true;
}

// Whether a byte (or a hang-up) is there within timeout_ms; a signal that
// interrupts the wait only shortens it.
bool wait_readable(int timeout_ms)
{
    return wait_ready_until(session.fd, -1, milliseconds_now() + timeout_ms) != 0;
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

namespace {

// poll() for the hang-up alone: where it cannot serve a terminal (macOS),
// the hang-up shows as an end of file instead.
bool hung_up_now()
{
    pollfd terminal = {session.fd, POLLIN, 0};
    return poll(&terminal, 1, 0) > 0 && (terminal.revents & POLLHUP);
}

// The kernel sends SIGHUP on a hang-up, but a read may see the hang-up
// first. Unless SIGHUP is ignored, the program ends through it either way.
int fail_on_hang_up()
{
    session.hung_up = true;
    if (!ignored_at_start(SIGHUP)) {
        flush_output();
        job_control_blocked blocked;
        give_mode_back_for_good();
        handle_signal(SIGHUP, SIG_DFL, ending_signal_flags);
        raise(SIGHUP);
    }
    return -1;
}

}  // namespace

int terminal_read(unsigned char* buffer, int size, int timeout_ms)
{
    if (timeout_ms >= 0 && !wait_readable(timeout_ms))
        return 0;
    for (;;) {
        ssize_t count = read(session.fd, buffer, static_cast<size_t>(size));
        if (count > 0)
            return static_cast<int>(count);
        // A terminal that has gone: EOF, EIO with the hang-up seen, or
        // ENXIO, which some systems give for a pty whose other side closed.
        if (count == 0 || (errno == EIO && hung_up_now()) || errno == ENXIO)
            return fail_on_hang_up();
        if (errno != EINTR && errno != EAGAIN) {
            session.failure_errno = errno;
            return -1;
        }
    }
}

int terminal_read_on_way_out(unsigned char* buffer, int size, int timeout_ms)
{
    if (!wait_readable(timeout_ms))
        return 0;
    ssize_t count = read(session.fd, buffer, static_cast<size_t>(size));
    return count > 0 ? static_cast<int>(count) : -1;
}

int terminal_wait_with_output(int output_fd, bool keyboard, int timeout_ms)
{
    long deadline = timeout_ms < 0 ? -1 : milliseconds_now() + timeout_ms;
    return wait_ready_until(keyboard ? session.fd : -1, output_fd, deadline);
}

void terminal_before_giving_back_for_good(void (*action)())
{
    session.before_giving_back_for_good = action;
}

bool terminal_in_our_mode()
{
    return session.mode_taken;
}

void terminal_use_key_protocol()
{
    session.key_protocol = true;
    if (session.mode_taken)
        push_protocol();
}

bool terminal_write(const char* text, size_t size)
{
    return terminal_open() && write_all(session.fd, text, size);
}

bool terminal_takes_sequences()
{
    const char* name = getenv("TERM");
    return name == nullptr || strcmp(name, "dumb") != 0;
}

int terminal_rows()
{
    constexpr int usual_rows = 24;
#ifdef TIOCGWINSZ  // not in POSIX before 2024 (tcgetwinsize), but on every system that has ptys
    winsize size = {};
    if (terminal_open() && ioctl(session.fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0)
        return size.ws_row;
#endif
    return usual_rows;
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

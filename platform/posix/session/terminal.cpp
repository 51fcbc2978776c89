#include "terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#if defined(__sun)
#include <sys/filio.h>  // FIONREAD
#endif
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "ending_signals.h"
#include "held_output.h"
#include "signal_events.h"
#include "wait_ready.h"
#include "writer.h"

namespace {

constexpr unsigned char default_erase_char = 127;

struct terminal_session {
    bool tried = false;
    int fd = -1;  // ours alone, and non-blocking for good
    output_target target;  // the same, as the writer writes it
    sigset_t ignored_at_start = {};  // these stay ignored
    termios saved_mode = {};  // the terminal's mode when we last took it
    bool mode_taken = false;  // the terminal is in our mode now
    bool ending = false;      // the mode went back for good: nothing takes it again
    bool acting = false;      // the main flow is acting on a signal
    void (*before_giving_back)(bool for_good) = nullptr;
    bool key_protocol = false;         // we use the terminal's keyboard protocol
    bool key_protocol_pushed = false;  // its flags are pushed now
    int failure_errno = 0;
    bool hung_up = false;
};

// The one session of the process; the handler of a program fault reaches
// it here.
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

// SIGTTOU is held by the main flow (signal_events.h), so a process in a
// background group is not stopped for setting the mode or writing a
// request, as it would be otherwise.
void set_mode(const termios& mode)
{
    tcsetattr(session.fd, TCSANOW, &mode);
}

// A request to a terminal that does not read (a frozen window) is given up
// after this long, so that no way out can hang in it.
constexpr long request_write_ms = 500;

// On a way out (an ending signal, a stop), what is held is written for at
// most this long: an output that no one reads (a frozen terminal window, a
// pipe to a stopped program) cannot keep the program from ending.
constexpr long way_out_write_ms = 500;

// How many bytes of the request went out, within its bound.
size_t send_request(const char* request, size_t size)
{
    return write_until(session.target, request, size, milliseconds_now() + request_write_ms, false);
}

// A push that went out in part is popped as well; one that went out not at
// all is not.
void push_protocol()
{
    if (session.key_protocol && !session.key_protocol_pushed)
        session.key_protocol_pushed = send_request(push_key_protocol, sizeof push_key_protocol - 1) > 0;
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

bool ignored_at_start(int signal_number)
{
    return sigismember(&session.ignored_at_start, signal_number) == 1;
}

// While the terminal is in our mode, every signal that would end the process
// is recorded, and the main flow gives the mode back before it ends. At
// other times (stopped, or in the background) there is nothing to give
// back, and their default actions apply, as for a program without handlers:
// a stopped job is ended at once. A fault of the program has a handler of
// its own throughout.
void record_while_mode_taken(int signal_number)
{
    if (!ignored_at_start(signal_number) && !is_program_fault(signal_number))
        record_signal(signal_number);
}

void leave_to_default(int signal_number)
{
    if (!ignored_at_start(signal_number) && !is_program_fault(signal_number))
        default_action_for(signal_number);
}

void handle_ending_signals(bool while_mode_taken)
{
    for_each_ending_signal(while_mode_taken ? record_while_mode_taken : leave_to_default);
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

// The protocol's flags are popped with the mode: the next program in the
// terminal gets it as it was. The lines held go out before (the callers').
void give_mode_back()
{
    if (!session.mode_taken)
        return;
    pop_protocol();
    set_mode(session.saved_mode);
    session.mode_taken = false;
    handle_ending_signals(false);
}

// On the way out: the answer still due is read first, and once the mode is
// back, no continue takes it again. Every write from here on is bounded.
void give_mode_back_for_good()
{
    if (!session.ending && session.mode_taken && session.before_giving_back != nullptr)
        session.before_giving_back(true);
    session.ending = true;
    give_mode_back();
}

// An ending signal: the lines held go out within their bound, the mode goes
// back, and the signal ends the process as it would have without us (with
// a core dump where it dumps one).
[[noreturn]] void end_by_signal(int signal_number)
{
    flush_output_within(milliseconds_now() + way_out_write_ms);
    give_mode_back_for_good();
    raise_with_default_action(signal_number);
    _exit(128 + signal_number);  // the raise did not end it: end as a shell reports it
}

// Stopped from outside (SIGTSTP, or SIGTTIN or SIGTTOU sent to us), or by
// losing the foreground: the lines held go out, the answer still due is
// read (kept for later, with any key that comes before it), the terminal
// goes back,
// and the process stops as that signal does by default (so the kernel's
// rules apply: the stop of an orphaned process group is discarded). The stop
// is made pending before the mode goes back: a continue sent as soon as the
// mode is back then discards it, instead of coming too early for a stop
// that follows. Once continued, we take the terminal again.
void stop_by_signal(int signal_number)
{
    flush_output_within(milliseconds_now() + way_out_write_ms);
    if (session.mode_taken && session.before_giving_back != nullptr)
        session.before_giving_back(false);
    make_stop_pending(signal_number);
    give_mode_back();
    wait_ready_until(-1, -1, 0);  // the stop happens in the one wait, and ends it
    record_signal(signal_number);
    take_continue();
    take_mode();
}

// The main flow's one place for what the signals ask: the first ending
// signal ends the process, whatever came after it; a stop stops it; a
// continue takes the terminal again. Not entered again from the writes and
// waits it makes itself. True when the process was stopped: the reader may
// have more bytes in hand since.
bool act_on_signals()
{
    if (session.acting || session.ending)
        return false;
    session.acting = true;
    bool stopped = false;
    while (signal_came()) {
        if (int ending = first_ending_signal())
            end_by_signal(ending);
        if (int stop = take_stop_signal()) {
            stop_by_signal(stop);
            stopped = true;
        }
        if (take_continue())
            take_mode();
    }
    session.acting = false;
    return stopped;
}

// When the output did not move and count lines were lost, the process
// ends with the status of a failure, as when the keyboard cannot be read.
constexpr int output_lost_status = -1;

extern "C" {
static void give_mode_back_at_exit()
{
    bool output_whole = finish_output();
    give_mode_back_for_good();
    if (int ending = first_ending_signal())
        raise_with_default_action(ending);
    if (!output_whole)
        _exit(output_lost_status);
}

// A fault of the program cannot wait for the main flow, which cannot go on:
// the handler gives the mode back itself, with calls that are safe here
// alone (the pop, once, through the descriptor that never blocks), and
// raises the signal again for its default action once it returns.
static void on_program_fault(int signal_number)
{
    if (session.mode_taken) {
        session.mode_taken = false;
        if (session.key_protocol_pushed &&
            write_some(session.target, pop_key_protocol, sizeof pop_key_protocol - 1) < 0) {
            // nothing more can be done on the way down
        }
        tcsetattr(session.fd, TCSANOW, &session.saved_mode);
    }
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}
}

// A signal ignored from the start (nohup, say) stays ignored.
void note_if_ignored(int signal_number)
{
    struct sigaction action = {};
    if (sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
        sigaddset(&session.ignored_at_start, signal_number);
}

void handle_if_fault(int signal_number)
{
    if (is_program_fault(signal_number) && !ignored_at_start(signal_number)) {
        struct sigaction action = {};
        action.sa_handler = on_program_fault;
        sigfillset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
    }
}

constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

void install_restorers()
{
    sigemptyset(&session.ignored_at_start);
    for_each_ending_signal(note_if_ignored);
    for (int stop : stop_signals)
        note_if_ignored(stop);
    signal_events_start();
    atexit(give_mode_back_at_exit);
    for_each_ending_signal(handle_if_fault);
    for (int stop : stop_signals)
        if (!ignored_at_start(stop))
            record_signal(stop);
    record_signal(SIGCONT);
    output_on_signal(act_on_signals);
}

bool fail(int error_number)
{
    session.failure_errno = error_number;
    return false;
}

// The terminal opened anew, never blocking, on a descriptor above standard
// input, output and error: with one of them closed, open() would take its
// number, and the program's output would reach the terminal. A descriptor
// limit that leaves no number above them makes F_DUPFD fail with EINVAL,
// which is said as the limit it is.
int open_terminal(const char* path, int flags)
{
    int fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    int above = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int error_number = errno == EINVAL ? EMFILE : errno;
    close(fd);
    errno = error_number;
    return above;
}

// Where standard output is this terminal too (it belongs to our session),
// the count lines go out through our own descriptor of it: setting
// O_NONBLOCK on standard output itself would change it for the shell too.
bool output_is_this_terminal()
{
    pid_t terminal_session = tcgetsid(STDOUT_FILENO);
    return terminal_session != -1 && terminal_session == getsid(0);
}

// Where standard output is another terminal, a descriptor of our own for it
// that never blocks: a terminal that says it takes a write may still block
// one, and the keyboard must be read meanwhile. Where it cannot be opened
// (a descriptor limit, a terminal we may not open), standard output is
// written as it is, each write ended by the write timer. So it is where
// standard output is a pty's master side (ptsname answers for it): its
// name is the multiplexer, which opens a new pty, with the same device
// number, so neither the name nor the number says it is the same terminal.
void open_other_terminal()
{
    if (!isatty(STDOUT_FILENO) || ptsname(STDOUT_FILENO) != nullptr)
        return;
    const char* name = ttyname(STDOUT_FILENO);
    struct stat output;
    struct stat opened;
    if (name == nullptr || fstat(STDOUT_FILENO, &output) != 0)
        return;
    int fd = open_terminal(name, O_WRONLY);
    if (fd < 0)
        return;
    if (fstat(fd, &opened) == 0 && opened.st_rdev == output.st_rdev)
        output_through(own_target(fd, output_kind::other_terminal));
    else
        close(fd);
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
    session.target = own_target(session.fd, output_kind::own_terminal);
    if (output_is_this_terminal())
        output_through(session.target);
    else
        open_other_terminal();
    install_restorers();
    take_mode();
    return true;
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

// The kernel sends SIGHUP on a hang-up, but a read may see the hang-up
// first. Unless SIGHUP is ignored, the program ends as by SIGHUP either
// way, on the way out that never reads the keyboard again.
int fail_on_hang_up()
{
    session.hung_up = true;
    if (!ignored_at_start(SIGHUP) && !session.ending && !session.acting)
        end_by_signal(SIGHUP);
    return -1;
}

// One read of what the terminal has. In the background, before the mode is
// taken, the read itself is what stops the process (SIGTTIN), as the
// kernel's job control wants: it runs with the signals let through.
ssize_t read_terminal(unsigned char* buffer, int size)
{
    if (session.mode_taken)
        return read(session.fd, buffer, static_cast<size_t>(size));
    signals_let_through through;
    return read(session.fd, buffer, static_cast<size_t>(size));
}

// The foreground moved to another process group while we held the
// terminal (a read with SIGTTIN held then fails with EIO): the program
// stops as the kernel stops a reader in the background, with the terminal
// given back, and takes it again once continued in the foreground. Where
// SIGTTIN was ignored at start it stays ignored, and the read fails as the
// kernel fails it for such a reader: a keyboard failure, as for cat.
bool lost_the_foreground()
{
    if (!session.mode_taken || in_foreground() || ignored_at_start(SIGTTIN))
        return false;
    stop_by_signal(SIGTTIN);
    return true;
}

}  // namespace

int terminal_read(unsigned char* buffer, int size, int timeout_ms)
{
    long deadline = timeout_ms < 0 ? -1 : milliseconds_now() + timeout_ms;
    bool wait_first = session.mode_taken || timeout_ms >= 0;
    for (;;) {
        // After a stop, the reader holds what came meanwhile: it looks at
        // that first, as if the read timed out.
        if (act_on_signals())
            return 0;
        // Before the mode is taken, the read comes first (above).
        if (wait_first) {
            int ready = wait_ready_until(session.fd, -1, deadline);
            if (ready == signal_in_wait)
                continue;
            if (ready == 0)
                return 0;
        }
        ssize_t count = read_terminal(buffer, size);
        if (count > 0)
            return static_cast<int>(count);
        int error_number = errno;
        wait_first = true;
        // A terminal that has gone: EOF, EIO with the hang-up seen, or
        // ENXIO, which some systems give for a pty whose other side closed.
        if (count == 0 || (error_number == EIO && hung_up(session.fd)) || error_number == ENXIO)
            return fail_on_hang_up();
        if (error_number == EIO && lost_the_foreground())
            return 0;
        if (error_number != EINTR && error_number != EAGAIN) {
            session.failure_errno = error_number;
            return -1;
        }
    }
}

int terminal_read_on_way_out(unsigned char* buffer, int size, int timeout_ms)
{
    if (wait_ready_through_signals(session.fd, -1, milliseconds_now() + timeout_ms) == 0)
        return 0;
    ssize_t count = read(session.fd, buffer, static_cast<size_t>(size));
    return count > 0 ? static_cast<int>(count) : -1;
}

// The bytes in the terminal's input queue, or -1 where it cannot say.
int terminal_bytes_waiting()
{
#ifdef FIONREAD  // illumos declares it in <sys/filio.h>, included above
    int waiting = 0;
    return ioctl(session.fd, FIONREAD, &waiting) == 0 ? waiting : -1;
#else
    return -1;
#endif
}

int terminal_wait_with_output(int output_fd, bool keyboard, int timeout_ms)
{
    long deadline = timeout_ms < 0 ? -1 : milliseconds_now() + timeout_ms;
    return wait_ready_until(keyboard ? session.fd : -1, output_fd, deadline);
}

void terminal_before_giving_back(void (*action)(bool for_good))
{
    session.before_giving_back = action;
}

bool terminal_in_our_mode()
{
    return session.mode_taken;
}

bool terminal_use_key_protocol()
{
    session.key_protocol = true;
    if (session.mode_taken)
        push_protocol();
    session.key_protocol = session.key_protocol_pushed;
    return session.key_protocol;
}

// A write to the terminal waits for room where it takes nothing; a signal
// ends the wait, the main flow acts on it and goes on with the rest. Once
// the program is ending, a terminal that takes nothing within the
// request's bound is given up.
bool terminal_write(const char* text, size_t size)
{
    if (!terminal_open())
        return false;
    size_t done = 0;
    while (done < size) {
        act_on_signals();
        ssize_t count = write_some(session.target, text + done, size - done);
        if (count > 0) {
            done += static_cast<size_t>(count);
            continue;
        }
        if (write_failed(count, errno))
            return false;
        long deadline = session.ending ? milliseconds_now() + request_write_ms : -1;
        if (wait_ready_until(-1, session.fd, deadline) == 0)
            return false;
    }
    return true;
}

bool terminal_takes_sequences()
{
    const char* name = getenv("TERM");
    return name == nullptr || strcmp(name, "dumb") != 0;
}

bool terminal_remote_session()
{
    return getenv("SSH_CONNECTION") != nullptr || getenv("SSH_TTY") != nullptr;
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

// ENXIO from opening /dev/tty means the process has no controlling
// terminal (started by setsid, a service or cron), which strerror does not
// say.
const char* terminal_failure_reason()
{
    if (session.hung_up)
        return "the terminal hung up";
    if (session.fd < 0 && session.failure_errno == ENXIO)
        return "there is no controlling terminal";
    return strerror(session.failure_errno);
}

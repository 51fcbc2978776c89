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
#include <unistd.h>

#include "ending_signals.h"
#include "held_output.h"
#include "signal_events.h"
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

bool in_foreground()
{
    return tcgetpgrp(session.fd) == getpgrp();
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
bool take_mode()
{
    if (session.mode_taken || session.ending || !in_foreground())
        return false;
    if (tcgetattr(session.fd, &session.saved_mode) != 0)
        return false;
    session.mode_taken = true;
    read_output_mode();
    handle_ending_signals(true);
    set_mode(raw_mode_of(session.saved_mode));
    return true;
}

// The mode the terminal had when we took it comes back (the caller has
// written the lines held and popped the protocol's flags first), and the
// ending signals have their default actions while we do not hold it.
void give_mode_back()
{
    if (!session.mode_taken)
        return;
    set_mode(session.saved_mode);
    session.mode_taken = false;
    handle_ending_signals(false);
}

extern "C" {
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
    for_each_ending_signal(handle_if_fault);
    for (int stop : stop_signals)
        if (!ignored_at_start(stop))
            record_signal(stop);
    record_signal(SIGCONT);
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

bool terminal_opened()
{
    return session.fd >= 0;
}

const output_target& terminal_target()
{
    return session.target;
}

bool take_terminal_mode()
{
    return take_mode();
}

void give_terminal_mode_back(bool for_good)
{
    if (for_good)
        session.ending = true;
    give_mode_back();
}

bool terminal_in_our_mode()
{
    return session.mode_taken;
}

bool terminal_given_back_for_good()
{
    return session.ending;
}

bool terminal_in_background()
{
    return session.fd >= 0 && !in_foreground();
}

void use_key_protocol(bool used)
{
    session.key_protocol = used;
}

bool key_protocol_used()
{
    return session.key_protocol;
}

bool key_protocol_pushed()
{
    return session.key_protocol_pushed;
}

void note_key_protocol_pushed(bool pushed)
{
    session.key_protocol_pushed = pushed;
}

request_text push_request()
{
    return {push_key_protocol, sizeof push_key_protocol - 1};
}

request_text pop_request()
{
    return {pop_key_protocol, sizeof pop_key_protocol - 1};
}

int terminal_bytes_waiting()
{
#ifdef FIONREAD  // illumos declares it in <sys/filio.h>, included above
    int waiting = 0;
    return ioctl(session.fd, FIONREAD, &waiting) == 0 ? waiting : -1;
#else
    return -1;
#endif
}

bool ignored_at_start(int signal_number)
{
    return sigismember(&session.ignored_at_start, signal_number) == 1;
}

void note_terminal_failure(int error_number)
{
    session.failure_errno = error_number;
}

void note_terminal_hang_up()
{
    session.hung_up = true;
}

bool terminal_hung_up()
{
    return session.hung_up;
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

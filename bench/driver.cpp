// Measures one keystroke counter on pseudo-terminals of its own and prints one
// tab-separated row of figures:
//
//   driver NAME [--intro] [--kitty] -- COMMAND [ARGUMENT...]
//
// --intro: the program shows an intro screen first and starts counting after
// one key and a cleared screen.
// --kitty: the pty answers the keyboard protocol query as kitty does, and the
// Esc key is sent as kitty sends it once the protocol is on.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int burst_keys = 200000;
constexpr int latency_keys = 10000;
constexpr int esc_runs = 15;
constexpr int start_up_runs = 15;
constexpr long long key_timeout_ns = 2000000000LL;

long long now_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// How the terminal on the pty behaves: a bare pty, or one that answers the
// keyboard protocol query as kitty does.
struct terminal_behaviour {
    bool answers_like_kitty = false;
};

terminal_behaviour terminal;

constexpr char protocol_query[] = "\x1b[?u";
constexpr char kitty_answer[] = "\x1b[?0u\x1b[?62;c";
constexpr char protocol_push[] = "\x1b[>1u";

struct child {
    pid_t pid = -1;
    int master = -1;
    std::string shown;
    bool answered = false;
    bool protocol_on = false;
    int status = 0;
    long peak_rss_kib = 0;
    bool ended = false;
};

// Starts command on a new pty that is its controlling terminal; output
// processing is off, so what is read is what the program wrote.
child spawn(char** command)
{
    child program;
    int slave;
    winsize size = {24, 80, 0, 0};
    if (openpty(&program.master, &slave, nullptr, nullptr, &size) != 0) {
        perror("openpty");
        exit(2);
    }
    termios mode;
    tcgetattr(slave, &mode);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(slave, TCSANOW, &mode);
    program.pid = fork();
    if (program.pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(slave);
        close(program.master);
        execvp(command[0], command);
        _exit(127);
    }
    close(slave);
    fcntl(program.master, F_SETFL, O_NONBLOCK);
    return program;
}

// A kitty-like terminal answers the query at once and turns the protocol on
// when asked to.
void answer_like_kitty(child& program, const char* chunk, size_t size)
{
    std::string text(chunk, size);
    if (!program.answered && text.find(protocol_query) != std::string::npos) {
        program.answered = true;
        if (write(program.master, kitty_answer, sizeof kitty_answer - 1) < 0)
            perror("write");
    }
    if (text.find(protocol_push) != std::string::npos)
        program.protocol_on = true;
}

void take_output(child& program)
{
    char chunk[65536];
    ssize_t size;
    while ((size = read(program.master, chunk, sizeof chunk)) > 0) {
        program.shown.append(chunk, static_cast<size_t>(size));
        if (terminal.answers_like_kitty)
            answer_like_kitty(program, chunk, static_cast<size_t>(size));
    }
}

// The Esc key's bytes: ESC, or the protocol's own sequence once it is on.
std::string esc_key(const child& program)
{
    return program.protocol_on ? "\x1b[27u" : "\x1b";
}

bool wait_output(child& program, int timeout_ms)
{
    pollfd master = {program.master, POLLIN, 0};
    if (poll(&master, 1, timeout_ms) <= 0)
        return false;
    take_output(program);
    return true;
}

bool reap(child& program, int options)
{
    rusage usage;
    if (program.ended || wait4(program.pid, &program.status, options, &usage) != program.pid)
        return program.ended;
    program.ended = true;
    program.peak_rss_kib = usage.ru_maxrss;
    return true;
}

bool wait_exit(child& program, long long timeout_ns)
{
    long long deadline = now_ns() + timeout_ns;
    while (!reap(program, WNOHANG)) {
        if (now_ns() > deadline)
            return false;
        wait_output(program, 0);
        usleep(50);
    }
    take_output(program);
    return true;
}

void finish(child& program)
{
    if (!program.ended) {
        kill(program.pid, SIGKILL);
        reap(program, 0);
    }
    close(program.master);
}

// Waits until the program has switched line input off: it waits for a key.
bool wait_reading(child& program, long long timeout_ns = 10000000000LL)
{
    long long deadline = now_ns() + timeout_ns;
    termios mode;
    while (tcgetattr(program.master, &mode) == 0 && (mode.c_lflag & ICANON)) {
        if (now_ns() > deadline || reap(program, WNOHANG))
            return false;
        take_output(program);
    }
    return true;
}

void send(child& program, const char* bytes, size_t size)
{
    while (size > 0) {
        pollfd master = {program.master, POLLIN | POLLOUT, 0};
        poll(&master, 1, 100);
        if (master.revents & POLLIN)
            take_output(program);
        if (master.revents & POLLOUT) {
            ssize_t written = write(program.master, bytes, std::min<size_t>(size, 4096));
            if (written > 0) {
                bytes += written;
                size -= static_cast<size_t>(written);
            }
        }
    }
}

// Starts the program and brings it to its first wait for a counted key,
// with what it showed so far set aside.
child start_counting(char** command, bool intro)
{
    child program = spawn(command);
    wait_reading(program);
    if (intro) {
        send(program, "x", 1);
        while (program.shown.find("\x1b[2J") == std::string::npos && wait_output(program, 5000)) {
        }
        wait_reading(program);
    }
    while (wait_output(program, 50)) {
    }
    program.shown.clear();
    return program;
}

long lines_shown(const child& program)
{
    return std::count(program.shown.begin(), program.shown.end(), '\n');
}

long last_count(const child& program)
{
    size_t end = program.shown.rfind('\n');
    if (end == std::string::npos)
        return 0;
    size_t start = program.shown.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    return strtol(program.shown.c_str() + start, nullptr, 10);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[static_cast<size_t>(share * static_cast<double>(values.size() - 1))];
}

struct burst_figures {
    double codes_per_second = 0;
    long lost = 0;
    long echoed = 0;
    double to_exit_ms = 0;
};

burst_figures measure_burst(char** command, bool intro)
{
    child program = start_counting(command, intro);
    std::string keys(burst_keys, 'k');
    long long first_byte = now_ns();
    send(program, keys.data(), keys.size());
    long long last_line = now_ns();
    while (lines_shown(program) < burst_keys && wait_output(program, 2000))
        last_line = now_ns();
    std::string esc = esc_key(program);
    send(program, esc.data(), esc.size());
    bool exited = wait_exit(program, 5000000000LL);
    burst_figures figures;
    long counted = last_count(program);
    figures.codes_per_second = static_cast<double>(counted) * 1e9 / static_cast<double>(last_line - first_byte);
    figures.lost = burst_keys - counted;
    figures.echoed = std::count(program.shown.begin(), program.shown.end(), 'k');
    figures.to_exit_ms = exited ? static_cast<double>(now_ns() - first_byte) / 1e6 : -1;
    finish(program);
    return figures;
}

struct latency_figures {
    std::vector<double> round_trips_us;
    long peak_rss_kib = 0;
};

latency_figures measure_latency(char** command, bool intro)
{
    child program = start_counting(command, intro);
    latency_figures figures;
    for (long key = 1; key <= latency_keys; ++key) {
        long long sent = now_ns();
        if (write(program.master, "k", 1) != 1)
            break;
        while (lines_shown(program) < key && now_ns() - sent < key_timeout_ns)
            wait_output(program, 100);
        if (lines_shown(program) < key)
            break;
        figures.round_trips_us.push_back(static_cast<double>(now_ns() - sent) / 1e3);
    }
    std::string esc = esc_key(program);
    send(program, esc.data(), esc.size());
    wait_exit(program, 5000000000LL);
    figures.peak_rss_kib = program.peak_rss_kib;
    finish(program);
    return figures;
}

double measure_esc_ms(char** command, bool intro)
{
    std::vector<double> times;
    for (int run = 0; run < esc_runs; ++run) {
        child program = start_counting(command, intro);
        std::string esc = esc_key(program);
        long long sent = now_ns();
        send(program, esc.data(), esc.size());
        if (wait_exit(program, 5000000000LL))
            times.push_back(static_cast<double>(now_ns() - sent) / 1e6);
        finish(program);
    }
    return median(times);
}

double measure_start_up_ms(char** command)
{
    std::vector<double> times;
    for (int run = 0; run < start_up_runs; ++run) {
        long long started = now_ns();
        child program = spawn(command);
        if (wait_reading(program))
            times.push_back(static_cast<double>(now_ns() - started) / 1e6);
        finish(program);
    }
    return median(times);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: driver NAME [--intro] [--kitty] -- COMMAND [ARGUMENT...]\n");
        return 2;
    }
    const char* name = argv[1];
    bool intro = false;
    int next = 2;
    for (; next < argc && strcmp(argv[next], "--") != 0; ++next) {
        intro = intro || strcmp(argv[next], "--intro") == 0;
        terminal.answers_like_kitty = terminal.answers_like_kitty || strcmp(argv[next], "--kitty") == 0;
    }
    char** command = argv + next + 1;
    burst_figures burst = measure_burst(command, intro);
    latency_figures latency = measure_latency(command, intro);
    double esc_ms = measure_esc_ms(command, intro);
    double start_up_ms = measure_start_up_ms(command);
    const std::vector<double>& trips = latency.round_trips_us;
    printf("%s\t%.0f\t%ld\t%ld\t%.1f\t%zu\t%.1f\t%.1f\t%.1f\t%.1f\t%.2f\t%ld\n", name,
           burst.codes_per_second, burst.lost, burst.echoed, burst.to_exit_ms, trips.size(),
           median(trips), percentile(trips, 0.99), percentile(trips, 1.0), esc_ms, start_up_ms,
           latency.peak_rss_kib);
    return 0;
}

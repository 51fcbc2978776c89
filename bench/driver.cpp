// Measures keystroke counters on pseudo-terminals of their own and prints one
// tab-separated row of figures for each:
//
//   driver ROW [--- ROW]...
//   ROW: NAME [--intro] [--kitty | --pieces | --silent] [--floor] [--limit] -- COMMAND [ARGUMENT...]
//
// --intro: the program shows an intro screen first and starts counting after
// one key and a cleared screen.
// --kitty: the pty answers the keyboard protocol query as kitty does (and
// the request sent after the push), and the Esc key is sent as kitty sends
// it once the protocol is on. --pieces: it answers as xterm does, a byte
// every 3 ms, as a byte-wise link delivers it. --silent: it never answers.
// Otherwise it answers as xterm does (device attributes only), whole.
// --floor, --limit: the references that the bursts and latencies are given
// as ratios to.
//
// The machine may be busy with other work, so the programs are measured in
// turn: the bursts round by round, each round every program once (the
// ratios are taken within a round), and the latency with each key sent to
// every program in turn.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int burst_keys = 200000;
constexpr int burst_rounds = 7;
constexpr int latency_keys = 10000;
constexpr int esc_runs = 15;
constexpr int start_up_runs = 15;
constexpr long long key_timeout_ns = 2000000000LL;
constexpr int traced_burst_keys = 50000;
constexpr int traced_single_keys = 500;

long long now_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// One program to measure, as the command line names it.
enum class answer_style { xterm, kitty, pieces, silent };

struct row {
    std::string name;
    bool intro = false;
    answer_style answer = answer_style::xterm;  // how the pty answers the query
    bool floor = false;
    bool limit = false;
    std::vector<char*> command;       // ends with a null pointer
};

constexpr char protocol_query[] = "\x1b[?u";
constexpr char kitty_answer[] = "\x1b[?0u\x1b[?62;c";
constexpr char xterm_answer[] = "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";
constexpr char protocol_push[] = "\x1b[>1u";
constexpr char attributes_request[] = "\x1b[c";
constexpr char attributes_answer[] = "\x1b[?62;c";
constexpr useconds_t piece_gap_us = 3000;
constexpr useconds_t silent_answer_wait_us = 600000;

struct child {
    answer_style answer = answer_style::xterm;
    bool marker_answered = false;
    pid_t pid = -1;
    int master = -1;
    std::string shown;
    bool answered = false;
    bool protocol_on = false;
    int status = 0;
    bool ended = false;
};

// Starts command on a new pty that is its controlling terminal, with the
// output processing a terminal usually has (each LF goes out as CR LF).
child spawn(char* const* command, answer_style answer)
{
    child program;
    program.answer = answer;
    int slave;
    winsize size = {24, 80, 0, 0};
    if (openpty(&program.master, &slave, nullptr, nullptr, &size) != 0) {
        perror("openpty");
        exit(2);
    }
    termios mode;
    tcgetattr(slave, &mode);
    mode.c_oflag |= OPOST | ONLCR;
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

// The pty answers the query at once, as every terminal answers its device
// attributes part: as xterm does, or as kitty does, which also turns the
// protocol on when asked to.
void send_answer(const child& program, const char* answer, bool in_pieces)
{
    size_t size = strlen(answer);
    for (size_t at = 0; at < size; at += in_pieces ? 1 : size) {
        if (write(program.master, answer + at, in_pieces ? 1 : size) < 0)
            perror("write");
        if (in_pieces)
            usleep(piece_gap_us);
    }
}

void answer_query(child& program, const char* chunk, size_t size)
{
    std::string text(chunk, size);
    if (!program.answered && text.find(protocol_query) != std::string::npos) {
        program.answered = true;
        if (program.answer != answer_style::silent)
            send_answer(program, program.answer == answer_style::kitty ? kitty_answer : xterm_answer,
                        program.answer == answer_style::pieces);
    }
    size_t push = text.find(protocol_push);
    if (push != std::string::npos)
        program.protocol_on = true;
    // The request the reader sends after the push, answered once it applies.
    size_t from = push != std::string::npos ? push : 0;
    if (program.protocol_on && !program.marker_answered &&
        text.find(attributes_request, from) != std::string::npos) {
        program.marker_answered = true;
        send_answer(program, attributes_answer, false);
    }
}

void take_output(child& program)
{
    char chunk[65536];
    ssize_t size;
    while ((size = read(program.master, chunk, sizeof chunk)) > 0) {
        program.shown.append(chunk, static_cast<size_t>(size));
        answer_query(program, chunk, static_cast<size_t>(size));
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
    if (program.ended || waitpid(program.pid, &program.status, options) != program.pid)
        return program.ended;
    program.ended = true;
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
child start_counting(const row& measured, char* const* command)
{
    child program = spawn(command, measured.answer);
    wait_reading(program);
    if (measured.intro) {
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

burst_figures measure_burst(const row& measured)
{
    child program = start_counting(measured, measured.command.data());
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

// A program's latency: the round trips of single keys, each sent once the
// previous count line came.
struct latency_figures {
    std::vector<double> round_trips_us;
    long peak_rss_kib = 0;
};

// The program's own peak resident set since its exec (the usage that wait4
// reports would count the forked copy of this driver as well).
long peak_rss_kib(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    FILE* status = fopen(path, "r");
    if (status == nullptr)
        return 0;
    char line[256];
    long kib = 0;
    while (fgets(line, sizeof line, status) != nullptr)
        if (sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    fclose(status);
    return kib;
}

// Every program is started at once, and each key goes to every program in
// turn (starting with another one each time), so that they share whatever
// the machine is doing meanwhile.
std::vector<latency_figures> measure_latencies(const std::vector<row>& rows)
{
    std::vector<child> programs;
    for (const row& measured : rows)
        programs.push_back(start_counting(measured, measured.command.data()));
    std::vector<latency_figures> figures(rows.size());
    std::vector<bool> answering(rows.size(), true);
    for (long key = 1; key <= latency_keys; ++key) {
        for (size_t turn = 0; turn < programs.size(); ++turn) {
            size_t i = (turn + static_cast<size_t>(key)) % programs.size();
            child& program = programs[i];
            if (!answering[i])
                continue;
            long long sent = now_ns();
            if (write(program.master, "k", 1) != 1) {
                answering[i] = false;
                continue;
            }
            while (lines_shown(program) < key && now_ns() - sent < key_timeout_ns)
                wait_output(program, 100);
            answering[i] = lines_shown(program) >= key;
            if (answering[i])
                figures[i].round_trips_us.push_back(static_cast<double>(now_ns() - sent) / 1e3);
        }
    }
    for (size_t i = 0; i < programs.size(); ++i) {
        figures[i].peak_rss_kib = peak_rss_kib(programs[i].pid);
        std::string esc = esc_key(programs[i]);
        send(programs[i], esc.data(), esc.size());
        wait_exit(programs[i], 5000000000LL);
        finish(programs[i]);
    }
    return figures;
}

double measure_esc_ms(const row& measured)
{
    std::vector<double> times;
    for (int run = 0; run < esc_runs; ++run) {
        child program = start_counting(measured, measured.command.data());
        // A terminal that never answers is waited for on the way out until
        // 500 ms after the query: the Esc comes after that, so that the
        // figure is the lone Esc's own wait.
        if (measured.answer == answer_style::silent)
            usleep(silent_answer_wait_us);
        std::string esc = esc_key(program);
        long long sent = now_ns();
        send(program, esc.data(), esc.size());
        if (wait_exit(program, 5000000000LL))
            times.push_back(static_cast<double>(now_ns() - sent) / 1e6);
        finish(program);
    }
    return median(times);
}

double measure_start_up_ms(const row& measured)
{
    std::vector<double> times;
    for (int run = 0; run < start_up_runs; ++run) {
        long long started = now_ns();
        child program = spawn(measured.command.data(), measured.answer);
        if (wait_reading(program))
            times.push_back(static_cast<double>(now_ns() - started) / 1e6);
        finish(program);
    }
    return median(times);
}

// System calls counted by strace -c: the calls of each kind in one run.
using call_counts = std::map<std::string, long>;

call_counts read_strace_summary(const char* path)
{
    call_counts counts;
    FILE* summary = fopen(path, "r");
    if (summary == nullptr)
        return counts;
    char line[256];
    while (fgets(line, sizeof line, summary) != nullptr) {
        double share, seconds;
        long usecs, calls;
        char name[64];
        if (sscanf(line, "%lf %lf %ld %ld %*d %63s", &share, &seconds, &usecs, &calls, name) == 5 ||
            sscanf(line, "%lf %lf %ld %ld %63s", &share, &seconds, &usecs, &calls, name) == 5)
            counts[name] += calls;
    }
    fclose(summary);
    return counts;
}

long total_calls(const call_counts& counts)
{
    long total = 0;
    for (const auto& entry : counts)
        if (entry.first != "total")
            total += entry.second;
    return total;
}

// Runs the program under strace with keys sent in one burst, or one at a
// time each once the previous line came; returns its system calls.
call_counts traced_run(const row& measured, int keys, bool one_at_a_time)
{
    const char* path = "/tmp/keycount-bench-strace.txt";
    std::vector<char*> command = {const_cast<char*>("strace"), const_cast<char*>("-f"),
                                  const_cast<char*>("-c"), const_cast<char*>("-o"),
                                  const_cast<char*>(path), const_cast<char*>("--")};
    command.insert(command.end(), measured.command.begin(), measured.command.end());
    child program = start_counting(measured, command.data());
    if (one_at_a_time) {
        for (long key = 1; key <= keys; ++key) {
            long long sent = now_ns();
            send(program, "k", 1);
            while (lines_shown(program) < key && now_ns() - sent < key_timeout_ns)
                wait_output(program, 100);
        }
    } else {
        std::string burst(static_cast<size_t>(keys), 'k');
        send(program, burst.data(), burst.size());
        while (lines_shown(program) < keys && wait_output(program, 5000)) {
        }
    }
    std::string esc = esc_key(program);
    send(program, esc.data(), esc.size());
    wait_exit(program, 30000000000LL);
    finish(program);
    call_counts counts = read_strace_summary(path);
    unlink(path);
    return counts;
}

// System calls a key: in a burst, and for a key typed alone, less those of a
// run with no key; and the writes for each read of a burst.
struct call_figures {
    bool counted = false;
    double per_key_in_burst = 0;
    double writes_per_read = 0;
    double per_key_alone = 0;
};

call_figures count_calls(const row& measured)
{
    call_figures figures;
    if (system("command -v strace >/dev/null 2>&1") != 0)
        return figures;
    call_counts none = traced_run(measured, 0, false);
    call_counts burst = traced_run(measured, traced_burst_keys, false);
    call_counts alone = traced_run(measured, traced_single_keys, true);
    figures.counted = total_calls(burst) > 0 && total_calls(alone) > 0;
    figures.per_key_in_burst =
        static_cast<double>(total_calls(burst) - total_calls(none)) / traced_burst_keys;
    long reads = burst["read"] - none["read"];
    figures.writes_per_read = reads > 0 ? static_cast<double>(burst["write"] - none["write"]) / static_cast<double>(reads) : 0;
    figures.per_key_alone =
        static_cast<double>(total_calls(alone) - total_calls(none)) / traced_single_keys;
    return figures;
}

std::vector<row> parse_rows(int argc, char** argv)
{
    std::vector<row> rows;
    int next = 1;
    while (next < argc) {
        row measured;
        measured.name = argv[next++];
        for (; next < argc && strcmp(argv[next], "--") != 0; ++next) {
            std::string option = argv[next];
            measured.intro = measured.intro || option == "--intro";
            if (option == "--kitty")
                measured.answer = answer_style::kitty;
            if (option == "--pieces")
                measured.answer = answer_style::pieces;
            if (option == "--silent")
                measured.answer = answer_style::silent;
            measured.floor = measured.floor || option == "--floor";
            measured.limit = measured.limit || option == "--limit";
        }
        for (++next; next < argc && strcmp(argv[next], "---") != 0; ++next)
            measured.command.push_back(argv[next]);
        ++next;
        measured.command.push_back(nullptr);
        rows.push_back(measured);
    }
    return rows;
}

size_t reference_index(const std::vector<row>& rows, bool row::*flag)
{
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].*flag)
            return i;
    return 0;
}

std::string figure(bool known, const char* format, double value)
{
    if (!known)
        return "n/a";
    char text[32];
    snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<row> rows = parse_rows(argc, argv);
    if (rows.empty() || rows.back().command.size() < 2) {
        fprintf(stderr, "usage: driver NAME [--intro] [--kitty | --pieces | --silent] [--floor] [--limit] -- COMMAND [ARGUMENT...] [--- ...]\n");
        return 2;
    }
    size_t floor_row = reference_index(rows, &row::floor);
    size_t limit_row = reference_index(rows, &row::limit);

    std::vector<std::vector<burst_figures>> bursts(rows.size());
    std::vector<std::vector<double>> to_floor(rows.size()), to_limit(rows.size());
    for (int round = 0; round < burst_rounds; ++round) {
        // Each round starts with another program, so that none is always
        // measured right after the same one.
        std::vector<burst_figures> this_round(rows.size());
        for (size_t turn = 0; turn < rows.size(); ++turn) {
            size_t i = (turn + static_cast<size_t>(round)) % rows.size();
            this_round[i] = measure_burst(rows[i]);
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            bursts[i].push_back(this_round[i]);
            to_floor[i].push_back(this_round[i].codes_per_second / this_round[floor_row].codes_per_second);
            to_limit[i].push_back(this_round[i].codes_per_second / this_round[limit_row].codes_per_second);
        }
    }
    std::vector<latency_figures> latencies = measure_latencies(rows);
    double floor_latency = median(latencies[floor_row].round_trips_us);

    for (size_t i = 0; i < rows.size(); ++i) {
        const row& measured = rows[i];
        std::vector<double> rates, exits;
        long lost = 0, echoed = 0;
        for (const burst_figures& burst : bursts[i]) {
            rates.push_back(burst.codes_per_second);
            exits.push_back(burst.to_exit_ms);
            lost = std::max(lost, burst.lost);
            echoed = std::max(echoed, burst.echoed);
        }
        const std::vector<double>& trips = latencies[i].round_trips_us;
        double esc_ms = measure_esc_ms(measured);
        double start_up_ms = measure_start_up_ms(measured);
        call_figures calls = count_calls(measured);
        printf("%s\t%.0f\t%.2f\t%.2f\t%ld\t%ld\t%.1f\t%zu\t%.1f\t%.1f\t%.2f\t%.1f\t%.2f\t%ld\t%s\t%s\t%s\n",
               measured.name.c_str(), median(rates), median(to_floor[i]), median(to_limit[i]), lost,
               echoed, median(exits), trips.size(), median(trips), percentile(trips, 0.99),
               median(trips) / floor_latency, esc_ms, start_up_ms, latencies[i].peak_rss_kib,
               figure(calls.counted, "%.3f", calls.per_key_in_burst).c_str(),
               figure(calls.counted, "%.2f", calls.writes_per_read).c_str(),
               figure(calls.counted, "%.2f", calls.per_key_alone).c_str());
        fflush(stdout);
    }
    return 0;
}

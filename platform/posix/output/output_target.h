// What a descriptor that the program writes to is, decided once, and how
// it shows that what was written is being taken.
#ifndef KEYCOUNT_OUTPUT_TARGET_H
#define KEYCOUNT_OUTPUT_TARGET_H

enum class output_kind { own_terminal, other_terminal, pipe, socket, file, other };

struct output_target {
    int fd = -1;
    output_kind kind = output_kind::other;
    // The program opened the descriptor itself: it is non-blocking for good.
    // A shared one (standard output or error as the parent left them) is
    // never changed, and its writes are bounded by the write timer instead.
    bool ours = false;
};

// A shared descriptor as it is: a file, a pipe, a socket, a terminal (the
// program's own terminal is told apart by the session, which writes it
// through a descriptor of its own) or another device.
output_target shared_target(int fd);

// A descriptor the program opened for a terminal.
output_target own_target(int fd, output_kind kind);

// The bytes written that the other side has not taken yet: a terminal's
// output queue, a pipe's content, a socket's send queue; -1 where the
// system cannot tell (a file, a device, or no such request).
int bytes_not_taken(const output_target& target);

#endif

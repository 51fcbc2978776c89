// The write timer's fallback, where no POSIX timer can be had (macOS has
// none; on Linux an RLIMIT_SIGPENDING of 0 leaves none to create): a child
// process that sends the program the timer's signal every slice, for as
// long as the program lives. No clock of the program's own would do:
// setitimer's ITIMER_REAL is the parent's alarm, which the exec keeps, and
// its SIGALRM ends the program when sent from outside, with nothing that
// tells the two apart for sure (a standard signal pending hides the next
// one); ITIMER_VIRTUAL and ITIMER_PROF count CPU time, which a blocked
// write does not use. Nor can a write to a shared descriptor be kept from
// blocking without changing it for everyone who shares it (O_NONBLOCK is
// the open file's, not the descriptor's), and room that poll() saw can be
// taken by another writer before the write.
#ifndef KEYCOUNT_WRITE_CLOCK_H
#define KEYCOUNT_WRITE_CLOCK_H

// Starts the clock once; later calls do nothing. False where no process
// could be made (RLIMIT_NPROC, say): then nothing bounds those writes.
bool start_write_clock(int signal_number, long interval_ms);

#endif

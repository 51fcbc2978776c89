// Writing a whole buffer to a file descriptor.
#ifndef KEYCOUNT_WRITE_ALL_H
#define KEYCOUNT_WRITE_ALL_H

#include <stddef.h>

// Writes all of text, going on after partial writes and interruptions;
// false on the first real error.
bool write_all(int fd, const char* text, size_t size);

#endif

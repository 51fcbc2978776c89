/*
 * Reports the failure on standard error and returns key_read_failed.
 */
#include "console.h"

int keyboard_failure(const char* program)
{
    fprintf(stderr, "%s: cannot read the keyboard\n", program);
    return key_read_failed;
}

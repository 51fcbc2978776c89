// For the end-to-end tests: prints each code the console reader gives, one a
// line, and ends once it has given as many as its argument says. No key code
// ends it, so that every code can be among those it shows.
#include "console.h"

// The count its argument gives, in decimal digits; 0 without one.
static long count_argument(int argc, char** argv)
{
    long count = 0;
    for (const char* digit = argc > 1 ? argv[1] : ""; *digit >= '0' && *digit <= '9'; ++digit)
        count = count * 10 + (*digit - '0');
    return count;
}

int main(int argc, char** argv)
{
    long wanted = count_argument(argc, argv);
    for (long shown = 0; shown < wanted; ++shown) {
        int code = _getch();
        if (code == key_read_failed)
            return keyboard_failure("show_codes");
        printf("%d\n", code);
    }
    return 0;
}

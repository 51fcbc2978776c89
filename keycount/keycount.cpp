// Counts the key codes from the console keyboard until Esc, printing the
// running count after each one; the count is the exit status.
#include <limits.h>

#include "console.h"

int main()
{
    int count = 0;
    for (;;) {
        int key = _getch();
        if (key == esc_code)
            return exit_status(count);
        if (key == key_read_failed)
            return keyboard_failure("keycount");
        if (count < INT_MAX)
            count = count + 1;
        printf("%d\n", count);
    }
}

// Shows a German intro screen, waits for any key, clears the console and then
// counts the key codes until Esc, each count right-aligned in five columns.
#include <limits.h>

#include "console.h"

static int key_count = 0;

// The next count; it stays at the largest int rather than overflow.
static int increment(int value)
{
    return value < INT_MAX ? value + 1 : value;
}

// Counts until Esc and returns the count, or key_read_failed when the
// keyboard cannot be read.
static int count_keys()
{
    for (;;) {
        int key = _getch();
        if (key == esc_code)
            return key_count;
        if (key == key_read_failed)
            return key_read_failed;
        key_count = increment(key_count);
        printf("%5d\n", key_count);
    }
}

int main()
{
    printf("\n\r       Morvalen:");
    printf("\n\r       Zaehlung von Tastenanschlaegen");
    printf("\n\r       Beendigung mit <Esc> ");
    printf("\n\n\n\n(mit bel. Taste weiter)\n");
    if (_getch() == key_read_failed)
        return keyboard_failure("keycount_intro");
    system("cls");
    if (count_keys() == key_read_failed)
        return keyboard_failure("keycount_intro");
    return 0;
}

// For the end-to-end tests: prints each code the console reader gives, one a
// line, until the code of Q.
#include "console.h"

int main()
{
    for (;;) {
        int code = _getch();
        if (code == key_read_failed)
            return keyboard_failure("show_codes");
        printf("%d\n", code);
        if (code == 'Q')
            return 0;
    }
}

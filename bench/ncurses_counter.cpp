// What a person might write with ncurses: getch with the keypad on and
// ncurses' default Esc wait, one count line per key.
#include <ncurses.h>
#include <stdio.h>

int main()
{
    FILE* terminal = fopen("/dev/tty", "r+");
    if (terminal == nullptr)
        return 255;
    SCREEN* screen = newterm(nullptr, stdout, terminal);
    if (screen == nullptr)
        return 255;
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    int count = 0;
    for (int key = getch(); key != 27 && key != ERR; key = getch()) {
        printf("%d\r\n", ++count);
        fflush(stdout);
    }
    endwin();
    delscreen(screen);
    return count > 255 ? 255 : count;
}

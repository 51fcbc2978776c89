// The key codes both programs compare with, on every platform.
#ifndef KEYCOUNT_KEY_CODES_H
#define KEYCOUNT_KEY_CODES_H

constexpr int esc_code = 27;          // ends the counting
constexpr int key_read_failed = -1;   // the keyboard cannot be read

#endif

// Decodes keys for the terminfo test: each line of standard input is one
// key's bytes in hex; each line of output is the codes the decoder gives for
// them, in decimal, once nothing more follows.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "key_decoder.h"

using namespace key_decoding;

namespace {

void print_codes(const decoded_codes& out)
{
    for (int i = 0; i < out.count; ++i)
        printf(" %d", out.code[i]);
}

void decode_line(const char* hex, unsigned char erase_char)
{
    key_decoder decoder = make_key_decoder({erase_char, false});
    for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
        char pair[3] = {hex[i], hex[i + 1], '\0'};
        decoded_codes out;
        decode_byte(decoder, static_cast<unsigned char>(strtoul(pair, nullptr, 16)), out);
        print_codes(out);
    }
    decoded_codes out;
    decode_time_out(decoder, out);
    print_codes(out);
    printf("\n");
}

}  // namespace

int main()
{
    char line[1024];
    while (fgets(line, sizeof line, stdin) != nullptr) {
        line[strcspn(line, "\r\n")] = '\0';
        decode_line(line, 127);
    }
    return 0;
}

// The decoder alone: bytes per second over a mix of plain text, UTF-8 and
// escape sequences, as a paste and a session of typing would bring them.
#include <benchmark/benchmark.h>

#include <string>

#include "key_decoder.h"

using namespace key_decoding;

namespace {

std::string mixed_input()
{
    const std::string piece =
        "The quick brown fox jumps over the lazy dog 0123456789.\r"
        "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln \xe2\x82\xac \xf0\x9f\x98\x80\t"
        "\x1b[A\x1b[B\x1b[1;5C\x1bOP\x1b[15~\x1b[3;2~\x1b[200~pasted\x1b[201~\x1b[<0;10;5M\x7f";
    std::string input;
    while (input.size() < (1 << 20))
        input += piece;
    return input;
}

void decode_mixed_input(benchmark::State& state)
{
    const std::string input = mixed_input();
    key_decoder decoder = make_key_decoder({});
    long codes = 0;
    for (auto _ : state) {
        for (char byte : input) {
            decoded_codes out;
            decode_byte(decoder, static_cast<unsigned char>(byte), out);
            codes += out.count;
        }
        benchmark::DoNotOptimize(codes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

}  // namespace

BENCHMARK(decode_mixed_input);
BENCHMARK_MAIN();

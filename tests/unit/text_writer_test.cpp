/*
 * Checks posix_console::printf through the bytes that reach descriptor 1 and the length it
 * returns. Most tests pass a lambda to standard_output_of, which swaps a pipe in for standard
 * output, runs the lambda, restores the descriptor and drains the pipe. Expected text is either
 * spelled out or built from snprintf with each line feed widened to CR LF. Standard output is
 * shared by the whole process, so each redirection has to be undone before the test goes on.
 */
#include "posix_console.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

namespace {

// Runs write_text with standard output a pipe and returns what came out.
template <typename Writer>
std::string standard_output_of(Writer write_text)
{
    int pipe_ends[2];
    EXPECT_EQ(pipe(pipe_ends), 0);
    int saved_stdout = dup(STDOUT_FILENO);
    dup2(pipe_ends[1], STDOUT_FILENO);
    // Leaves descriptor 1 as the sole write end, so restoring standard output below closes the
    // last writer and lets the read loop reach end of file instead of blocking.
    close(pipe_ends[1]);
    // Nothing reads until this returns, so the output must fit in the pipe's buffer or the write
    // blocks forever.
    write_text();
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    std::string written;
    char chunk[4096];
    ssize_t size;
    while ((size = read(pipe_ends[0], chunk, sizeof chunk)) > 0)
        written.append(chunk, static_cast<size_t>(size));
    close(pipe_ends[0]);
    return written;
}

TEST(TextWriter, WritesEachLineFeedAsCrLf)
{
    // A carriage return already in the text passes through unchanged: "\n\r" comes out as
    // "\r\n\r".
    EXPECT_EQ(standard_output_of([] { posix_console::printf("\n\r  a:%d\n\n", 7); }),
              "\r\n\r  a:7\r\n\r\n");
}

TEST(TextWriter, FormatsCountsLikeTheRuntime)
{
    EXPECT_EQ(standard_output_of([] {
                  posix_console::printf("%d\n", 0);
                  posix_console::printf("%5d\n", 42);
                  posix_console::printf("%5d\n", 123456);
              }),
              "0\r\n   42\r\n123456\r\n");
}

// Counts are formatted without vsnprintf; every format must still give what
// the C library gives, other conversions included.
TEST(TextWriter, FormatsAsTheCLibraryDoes)
{
    struct format_case {
        const char* format;
        int value;
    };
    const format_case cases[] = {
        {"%d\n", 0},           {"%d\n", 7},          {"%d\n", INT_MAX},   {"%d\n", INT_MIN},
        {"%5d\n", 42},         {"%5d\n", 123456},    {"%5d\n", -42},      {"%12d|\n", INT_MIN},
        {"%d%%\n", 50},        {"%%%d\n", 3},        {"a%dz", 99},         {"%05d\n", 42},
        {"%-5d|\n", 42},       {"%+d\n", 4},         {"%x\n", 255},       {"%64d\n", 1},
        {"%65d\n", 1},
    };
    for (const format_case& c : cases) {
        char expected[128];
        int length = snprintf(expected, sizeof expected, c.format, c.value);
        std::string text_mode;
        // The returned length is compared with snprintf's, so the added carriage returns are not
        // counted.
        for (int i = 0; i < length; ++i)
            text_mode += expected[i] == '\n' ? std::string("\r\n") : std::string(1, expected[i]);
        int returned = 0;
        EXPECT_EQ(standard_output_of([&] { returned = posix_console::printf(c.format, c.value); }),
                  text_mode)
            << c.format;
        EXPECT_EQ(returned, length) << c.format;
    }
}

TEST(TextWriter, CutsTextAtItsBoundAsTheCLibraryDoes)
{
    std::string long_text(5000, 'x');
    int returned = 0;
    std::string written =
        standard_output_of([&] { returned = posix_console::printf("%s", long_text.c_str()); });
    EXPECT_EQ(written, std::string(4095, 'x'));
    EXPECT_EQ(returned, 5000);
    // The format yields 4096 characters; the cut at 4095 drops the line feed, so no carriage
    // return is added either.
    written = standard_output_of([&] { returned = posix_console::printf("%4095d\n", 1); });
    EXPECT_EQ(written.size(), 4095u);
}

TEST(TextWriter, ReturnsTheLengthOrFailure)
{
    int length = 0;
    standard_output_of([&length] { length = posix_console::printf("%5d\n", 1); });
    // Five columns plus the line feed make 6, although 7 bytes reach the pipe.
    EXPECT_EQ(length, 6);
    int saved_stdout = dup(STDOUT_FILENO);
    close(STDOUT_FILENO);
    EXPECT_EQ(posix_console::printf("x\n"), -1);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
}

}  // namespace

#include "posix_console.h"

#include <gtest/gtest.h>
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
    close(pipe_ends[1]);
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

TEST(TextWriter, ReturnsTheLengthOrFailure)
{
    int length = 0;
    standard_output_of([&length] { length = posix_console::printf("%5d\n", 1); });
    EXPECT_EQ(length, 6);
    int saved_stdout = dup(STDOUT_FILENO);
    close(STDOUT_FILENO);
    EXPECT_EQ(posix_console::printf("x\n"), -1);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
}

}  // namespace

// sort3: ask for three whole numbers, print them in non-decreasing order.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <system_error>

namespace {

// One line on standard error, ending in the C library's text for the cause
// when one is known.
void report(const char* what, int cause)
{
    std::string line = "sort3: ";
    line += what;
    if (cause != 0) {
        line += ": ";
        line += std::strerror(cause);
    }
    line += '\n';
    std::cerr << line; // unbuffered: one write
}

} // namespace

int main()
{
    // Give the C++ streams buffers of their own: synchronised with stdio,
    // every character read would be a call into the C library.  The tie of
    // std::cin to std::cout stays, so output is flushed before each read.
    std::ios_base::sync_with_stdio(false);
    // A failed read() leaves std::cin bad, and with this it also hands over
    // the errno it left.  The end of the input and a malformed or
    // out-of-range number only fail the stream: they are no errors.
    std::cin.exceptions(std::ios_base::badbit);

    // A read that takes nothing (end of input, or an earlier read failed)
    // leaves its number as it was, so every number starts as 0.
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::int32_t third = 0;
    std::int32_t temporary; // written before every read, in the exchanges

    // Flushed here rather than by the first read, so that the cause of a
    // failed write is taken before reading can change errno.
    std::cout << "Tre numeri: " << std::flush;
    int write_error = std::cout ? 0 : errno;

    int read_error = 0;
    try {
        std::cin >> first >> second >> third;
    } catch (const std::ios_base::failure& failure) {
        if (failure.code() != std::io_errc::stream) read_error = failure.code().value();
    }
    // Input is read ahead in blocks.  What was read past the third number
    // goes back to a file, so that the next reader of a shared file starts
    // right after it; a pipe or a terminal cannot take it back.
    std::streambuf* const input = std::cin.rdbuf();
    const std::streampos unread = input->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (unread != std::streampos(-1)) input->pubseekpos(unread, std::ios_base::in);

    if (first > second) {
        temporary = first;
        first = second;
        second = temporary;
    }
    if (first > third) {
        temporary = first;
        first = third;
        third = temporary;
    }
    if (second > third) {
        temporary = second;
        second = third;
        third = temporary;
    }

    std::cout << "Numeri ordinati: " << std::endl;
    std::cout << first << std::endl;
    std::cout << second << std::endl;
    std::cout << third << std::endl;
    // Once a write has failed the stream writes no more, so errno still
    // holds its cause.
    if (!std::cout && write_error == 0) write_error = errno;

    // Input that could not be read and output lost to a full disk or a
    // closed descriptor are failures, not successes to report with status 0.
    if (std::cin.bad()) report("errore di lettura dallo standard input", read_error);
    if (!std::cout) report("errore di scrittura sullo standard output", write_error);
    return std::cin.bad() || !std::cout ? 1 : 0;
}

// sort3: ask for three whole numbers, print them in non-decreasing order.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <system_error>
#ifdef _WIN32
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#endif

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
    std::cerr << line; // unit-buffered: one write
}

} // namespace

int main()
{
#ifdef _WIN32
    // Standard input is read as it is, with no CRLF turned into LF and no
    // Ctrl-Z taken for its end.  Text mode would leave the buffer holding
    // fewer characters than the bytes read, so that the give-back below
    // would miss by the CRs unread, and would hide from the next reader all
    // that follows a Ctrl-Z.  CR is white space here anyway.  Standard output
    // and error stay in text mode, with the CRLF line ends of the platform.
    (void)_setmode(_fileno(stdin), _O_BINARY);
#endif
    // Give the C++ streams buffers of their own: synchronised with stdio,
    // every character read would be a call into the C library.  The tie of
    // std::cin to std::cout stays, so output is flushed before each read.
    std::ios_base::sync_with_stdio(false);
    // A failed read() leaves std::cin bad.  With badbit among the exceptions,
    // libstdc++ also throws an ios_base::failure whose code is the errno the
    // read left; that is how this library behaves, not a promise of the
    // standard, so a failure with no such code is still reported, without
    // a cause.  The end of the input and a malformed or out-of-range number
    // only fail the stream: they are no errors.
    std::cin.exceptions(std::ios_base::badbit);

    // A read that takes nothing (end of input, or an earlier read failed)
    // leaves its number as it was, so every number starts as 0.
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::int32_t third = 0;
    std::int32_t temporary; // each exchange sets it before it reads it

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
    // A utility that stops reading a regular file early leaves the offset
    // just past what it used, so that the next reader of the same open file
    // goes on from there: that is the POSIX rule for the input files of the
    // standard utilities.  Input is read ahead in blocks, so what was read
    // past the third number is given back.  A pipe or a terminal cannot take
    // it back; after a read error, or on a device whose offset means nothing
    // (less than what the buffer holds), there is nothing to give back.
    if (!std::cin.bad()) {
        std::streambuf* const input = std::cin.rdbuf();
        const std::streamoff used = input->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
        if (used >= 0) input->pubseekpos(used, std::ios_base::in);
    }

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

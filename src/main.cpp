// sort3: ask for three whole numbers, print them in non-decreasing order.

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Standard input, read from descriptor 0 in blocks, in place of C stdio's:
// msvcrt cannot give read-ahead back to the next reader, and stdio is many
// times slower on long input (HACKING.md).  A failed read ends the input as
// the end would, and its cause is kept.  It throws nothing and allocates
// nothing: with memory short, throwing may itself fail and abort the
// program.
class Input : public std::streambuf {
public:
    int error = 0; // errno of the read that failed

    // A utility that stops reading a regular file early leaves the offset
    // just past what it used, so that the next reader of the same open file
    // goes on from there: that is the POSIX rule for the input files of the
    // standard utilities.  A pipe or a terminal refuses the seek, and a
    // device whose offset means nothing, such as /dev/zero, ignores it.
    void give_back()
    {
        const auto unread = egptr() - gptr();
#ifdef _WIN32
        if (unread > 0) (void)_lseeki64(0, -unread, SEEK_CUR);
#else
        if (unread > 0) (void)lseek(0, -unread, SEEK_CUR);
#endif
    }

protected:
    int_type underflow() override
    {
        if (error != 0) return traits_type::eof(); // no read after a failed one
#ifdef _WIN32
        const int n = _read(0, block.data(), static_cast<unsigned>(block.size()));
#else
        ssize_t n = 0;
        do n = read(0, block.data(), block.size());
        while (n < 0 && errno == EINTR);
#endif
        if (n < 0) error = errno;
        if (n <= 0) return traits_type::eof();
        setg(block.data(), block.data(), block.data() + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    std::array<char, 8192> block; // left unset: read() fills what is used
};

// One line on standard error, ending in the C library's text for the cause
// when one is known.  stderr is unbuffered, and glibc's fprintf gives such a
// stream the whole line in one write.
void report(const char* what, int cause)
{
    if (cause != 0)
        (void)std::fprintf(stderr, "sort3: %s: %s\n", what, std::strerror(cause));
    else
        (void)std::fprintf(stderr, "sort3: %s\n", what);
}

} // namespace

int main()
{
#ifdef _WIN32
    // Standard input is read as it is, with no CRLF turned into LF and no
    // Ctrl-Z taken for its end.  Text mode would leave the buffer holding
    // fewer characters than the bytes read, so that the give-back would miss
    // by the CRs unread, and would hide from the next reader all that
    // follows a Ctrl-Z.  CR is white space here anyway.  Standard output and
    // error stay in text mode, with the CRLF line ends of the platform.
    (void)_setmode(0, _O_BINARY);
#endif
    Input input;
    std::cin.rdbuf(&input);

    std::int32_t first = 0;
    std::int32_t second = 0;
    std::int32_t third = 0;
    std::int32_t temporary; // each exchange sets it before it reads it

    // Flushed here rather than by the first read, so that the cause of a
    // failed write is taken before reading can change errno.
    std::cout << "Tre numeri: " << std::flush;
    int write_error = std::cout ? 0 : errno;

    // A failed read may have cut a number off: "2" might have gone on as "23".
    std::cin >> first;
    if (input.error != 0) first = 0;
    std::cin >> second;
    if (input.error != 0) second = 0;
    std::cin >> third;
    if (input.error != 0) third = 0;
    // Before the answer, so that a run ended while it writes leaves the rest
    // of the input to the next reader all the same.
    input.give_back();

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
    // At a terminal, standard output is line-buffered.  There glibc's fwrite
    // of a newline whose flush fails still counts the character written, and
    // drops the buffer, so that the next fflush succeeds; libc++ writes each
    // newline so, and its std::cout would stay good.  The C stream's error
    // flag is still set.
    if (std::ferror(stdout) != 0) std::cout.setstate(std::ios::badbit);
    // errno still holds the cause: once a write has failed, the stream writes
    // no more, or each later write fails the same way.
    if (!std::cout && write_error == 0) write_error = errno;

    // std::cin goes bad where the C++ library could not get the memory for a
    // number's digits, which libc++ keeps all of.
    const bool read_failed = input.error != 0 || std::cin.bad();
    if (read_failed) report("errore di lettura dallo standard input", input.error);
    if (!std::cout) report("errore di scrittura sullo standard output", write_error);
    return read_failed || !std::cout ? 1 : 0;
}

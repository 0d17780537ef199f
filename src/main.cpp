// sort3: ask for three whole numbers, print them in non-decreasing order.

#include <cstdint>
#include <iostream>

int main()
{
    // Give the C++ streams buffers of their own: synchronised with stdio,
    // standard input would be read one byte at a time.  The tie of std::cin
    // to std::cout stays, so the prompt is flushed before the first read.
    std::ios_base::sync_with_stdio(false);

    // A read that takes nothing (end of input, or an earlier read failed)
    // leaves its number as it was, so every number starts as 0.
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::int32_t third = 0;
    std::int32_t temporary; // written before every read, in the exchanges

    std::cout << "Tre numeri: ";
    std::cin >> first >> second >> third;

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

    // Output lost to a full disk or a closed descriptor is a failure, not
    // a success to report with status 0.
    if (!std::cout) {
        std::cerr << "sort3: errore di scrittura sullo standard output\n";
        return 1;
    }
    return 0;
}

// Bad input: no error, no message, status 0, and the numbers ordered and
// printed as they stand: a number with no digit reads as 0, one out of range
// as its limit, and after either, or at the end of the input, the numbers
// not yet read count as 0.

#include "suite.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace suite;

class BadInput : public testing::TestWithParam<Case> {};

TEST_P(BadInput, IsNoError)
{
    expect_answer(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInput,
    testing::Values(
        // no digit
        Case{"letter_is_zero", "5 7 x\n", {0, 5, 7}},
        Case{"lone_sign_is_zero", "5 7 -\n", {0, 5, 7}},
        Case{"two_signs_are_no_number", "--5 1 2\n", {0, 0, 0}},
        Case{"plus_minus_is_no_number", "3 +-5 2\n", {0, 0, 3}},
        Case{"sign_then_blank_is_no_number", "3 - 5 2\n", {0, 0, 3}},
        Case{"failure_leaves_the_rest_zero", "2 x 1\n", {0, 0, 2}},
        // out of range, first, so that the numbers after it count as 0
        Case{"above_range_is_max", "1 2 2147483648\n", {1, 2, max}},
        Case{"below_range_is_min", "1 2 -2147483649\n", {min, 1, 2}},
        Case{"just_above_range_stops_reading", "2147483648 1 2\n", {0, 0, max}},
        Case{"just_below_range_stops_reading", "-2147483649 1 2\n", {min, 0, 0}},
        Case{"out_of_range_second_stops_reading", "1 -2147483649 5\n", {min, 0, 1}},
        // zeros before a number out of range
        Case{"zeros_before_above_range", "00002147483648 1 2\n", {0, 0, max}},
        // between 32 and 64 bits, where a wider read cut down to 32 goes wrong
        Case{"two_to_the_32_is_max", "4294967296 1 2\n", {0, 0, max}},
        Case{"two_to_the_32_plus_one_is_max", "4294967297 1 2\n", {0, 0, max}},
        Case{"minus_two_to_the_32_minus_one_is_min", "-4294967297 1 2\n", {min, 0, 0}},
        Case{"int64_max_is_max", "9223372036854775807 1 2\n", {0, 0, max}},
        Case{"int64_min_is_min", "-9223372036854775808 1 2\n", {min, 0, 0}},
        Case{"past_64_bits_is_max", "18446744073709551617 1 2\n", {0, 0, max}},
        Case{"far_above_range_stops_reading", "99999999999999999999999 1 2\n", {0, 0, max}},
        // however long a number is, all of its digits count
        Case{"a_mebibyte_of_digits_is_max", std::string(mebibyte, '9') + " 1 2\n", {0, 0, max}},
        Case{"a_mebibyte_of_digits_is_min",
             "-" + std::string(mebibyte, '9') + " 1 2\n",
             {min, 0, 0}},
        // the end of the input
        Case{"two_numbers", "3 2\n", {0, 2, 3}}, Case{"only_blanks", " \n\t\n", {0, 0, 0}},
        Case{"empty", "", {0, 0, 0}}),
    named<Case>);

} // namespace

/*
 * Registers one empty test, which passes whenever it runs.
 */
#include <gtest/gtest.h>
TEST(LpcDecode, Placeholder) {}

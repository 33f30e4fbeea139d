/*
 * Registers a single test whose empty body always passes.
 */
#include <gtest/gtest.h>
TEST(Timing, Placeholder) {}

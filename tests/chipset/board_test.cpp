/*
 * Registers one empty test, so the suite builds and passes.
 */
#include <gtest/gtest.h>
TEST(Board, Placeholder) {}

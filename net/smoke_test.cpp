/*
 * Checks that the build stores narrow literals as single-byte Cp1251 and can run a thread.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <thread>
TEST(Smoke, Cp1251Literals) {
    const char *s = "Каса";
    EXPECT_EQ(4u, std::strlen(s));
    EXPECT_EQ('\xCA', s[0]);
    std::thread t([] {});
    t.join();
}

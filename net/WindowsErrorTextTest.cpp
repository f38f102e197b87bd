#include <gtest/gtest.h>

#include <windows.h>

#include "WindowsErrorText.h"

namespace {

// The number shows whether or not the system has a text for it, and the text comes without its line end.
TEST(WindowsErrorText, CarriesTheNumberAndTheSystemsTextOnOneLine) {
    const std::string denied = WindowsErrorText(ERROR_ACCESS_DENIED);
    ASSERT_EQ(0u, denied.rfind("помилка 5: ", 0)) << denied;
    EXPECT_GT(denied.size(), std::string("помилка 5: ").size()) << "the system's text must follow the number";
    EXPECT_EQ(std::string::npos, denied.find_first_of("\r\n")) << denied;

    const unsigned long unknown = 0x2000BEEF; // a customer code: no system text
    EXPECT_EQ("помилка " + std::to_string(unknown), WindowsErrorText(unknown));
}

} // namespace

#include <gtest/gtest.h>

#include "platform/base/Log.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Tests read the log through LogCapture; the terminal stays readable.
    if (!getenv("SENVALE_TEST_LOG"))
        Tovrel::Senvale::Platform::LogSinks::SetConsole(false);
    return RUN_ALL_TESTS();
}

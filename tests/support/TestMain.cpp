// main() of every test program: gives the tests a data folder of their own.
#include "TestSupport.h"
#include "platform/FileDescriptor.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    platform::OpenStandardDescriptors();
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::UseFreshDataFolder();
    return RUN_ALL_TESTS();
}

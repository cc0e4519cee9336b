// Each document library exports its entry points and nothing else.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// The names of the defined dynamic symbols, as nm lists them.
std::set<std::string> ExportedNames(const std::string& library)
{
    const std::string command = "nm -D --defined-only '" + testsupport::BinFolder() + "/" + library + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::set<std::string> names;
    if (!pipe)
        return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name)
            names.insert(name);
    }
    ::pclose(pipe);
    return names;
}

TEST(ExportsTest, BuilderExportsBuildKVQAndDecryOnly)
{
    EXPECT_EQ(ExportedNames("libKVQw.so"), (std::set<std::string>{"BuildKVQ", "_DECRY"}));
}

TEST(ExportsTest, ReaderExportsTheEightKVQViewEntryPointsOnly)
{
    EXPECT_EQ(ExportedNames("libKvqLib.so"),
              (std::set<std::string>{"KVQView_CheckForUpdate", "KVQView_FreeBuffer", "KVQView_GetBuffer",
                                     "KVQView_GetKVQInfo", "KVQView_GetWatermark", "KVQView_Load",
                                     "KVQView_LoadKVQInfo", "KVQView_PrintReq"}));
}

}  // namespace

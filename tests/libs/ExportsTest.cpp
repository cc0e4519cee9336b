// Each document library exports its entry points and nothing else.

#include "ChildProcess.h"
#include "TestSupport.h"
#include "common/Text.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace {

// The names of the defined dynamic symbols, as nm lists them (none when nm fails).
std::set<std::string> ExportedNames(const std::string& library)
{
    std::string listing;
    testsupport::RunProgram(JXD_NM, {"-D", "--defined-only", testsupport::BinFolder() + "/" + library}, &listing);
    std::set<std::string> names;
    for (const std::string& line : common::SplitLines(listing)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name)
            names.insert(name);
    }
    return names;
}

TEST(ExportsTest, BuilderExportsBuildKVQAndDecryOnly)
{
    EXPECT_EQ(ExportedNames("libKVQw.so"), (std::set<std::string>{"BuildKVQ", "_DECRY"}));
}

TEST(ExportsTest, ReaderExportsItsKVQViewEntryPointsOnly)
{
    EXPECT_EQ(ExportedNames("libKvqLib.so"),
              (std::set<std::string>{"KVQView_CheckForUpdate", "KVQView_CheckKey", "KVQView_FreeBuffer",
                                     "KVQView_GetBuffer", "KVQView_GetKVQInfo", "KVQView_GetWatermark",
                                     "KVQView_Load", "KVQView_LoadKVQInfo", "KVQView_PrintReq",
                                     "KVQView_StreamContent"}));
}

}  // namespace

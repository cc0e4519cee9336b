// A program that publishes one document through the publish engine, replacing
// what stands at its output, and writes the document's percentage on a line
// of its own each time it changes: the process a test kills mid-build. Once
// the builder has reported a step past the start, the run holds (the build
// goes on in its thread), so the kill always comes before the document could
// take its name.
//
//   publish_engine_child SOURCE

#include "core/publish/PublishEngine.h"
#include "platform/FileDescriptor.h"
#include "platform/Utf.h"
#include "core/server/OrvanServer.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

class Client : public core::PublishClient {
public:
    core::ConflictAnswer OutputExists(const core::OutputConflict& conflict) override
    {
        return {core::ConflictAnswer::Choice::Replace, conflict.output};
    }
    bool AlreadyPublished(const std::string&, const std::string&) override { return false; }
    void Progress(const core::PublishProgress& progress) override
    {
        if (progress.document != m_last) {
            m_last = progress.document;
            std::printf("%d\n", m_last);
            std::fflush(stdout);
        }
        if (progress.document > 10)
            for (;;)
                ::pause();
    }
    void Row(const core::DocumentOutcome& outcome) override { std::printf("%s\n", outcome.StatusText().c_str()); }

private:
    int m_last = -1;
};

class OneDocument : public core::PublishList {
public:
    explicit OneDocument(const std::string& source) : m_record(std::make_unique<core::DocumentSettings>())
    {
        core::ZeroFill(*m_record);
        core::SetWideField(m_record->sourcePath, platform::Utf8ToUtf16(source));
        core::SetWideField(m_record->outputPath,
                           platform::Utf8ToUtf16(source.substr(0, source.rfind('.')) + ".jxd"));
        core::SetWideField(m_record->title, platform::Utf8ToUtf16(std::filesystem::path(source).stem().string()));
    }
    int Count() const override { return 1; }
    core::DocumentSettings& Document(int) override { return *m_record; }

private:
    std::unique_ptr<core::DocumentSettings> m_record;
};

}  // namespace

int main(int argc, char** argv)
{
    platform::OpenStandardDescriptors();
    if (argc != 2)
        return 2;
    server::OrvanServer server;
    Client client;
    core::PublishEngine engine(server, client);
    OneDocument document(argv[1]);
    return core::PublishInTurn(engine, document, 0, false) == core::RunEnd::Done ? 0 : 1;
}

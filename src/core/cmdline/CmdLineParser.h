#pragma once
// The process's argument vector, the start-up verbs, and the document list:
// one DocumentSettings record per listed source file, in the order added,
// together with the template record (copied into every new document) and the
// command-line record (the run flags of the whole run).
//
// Paths are wide text (UTF-16) and use "/" between folders.

#include "core/cmdline/DocumentBlock.h"
#include "core/publish/DocumentSettings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cmdline {

class CmdLineParser {
public:
    // Reads the process command line (/proc/self/cmdline).
    CmdLineParser();
    // Takes the argument vector as given; element 0 is the program.
    explicit CmdLineParser(std::vector<std::u16string> arguments);
    ~CmdLineParser();
    CmdLineParser(const CmdLineParser&) = delete;
    CmdLineParser& operator=(const CmdLineParser&) = delete;

    // Start-up verbs: true when argument 1, lower-cased, is the verb.
    bool IsAboutVerb() const;
    bool IsConfigProxyVerb() const;
    // Also sets the showProgress and makeBackup run flags from "/NOPROGRESS"
    // and "/NOBACKUP" anywhere from argument 1 on.
    bool IsBatchUpgradeVerb();
    bool IsNewAdminPassVerb() const;
    bool IsAdminPageVerb() const;

    // The ordinary start: lists every existing ".swf" file named on the
    // command line; true when the document list is not empty afterwards.
    bool TakeFileArguments();

    // Appends a document (a copy of the template record with its paths, title
    // and size text set) and gives its index; -1 when a path or the title does
    // not fit its field (the user is told).
    int AddDocument(std::u16string_view path);
    void RemoveDocument(int index);
    // Copies the settings of document `source` onto document `target`, keeping
    // the target's paths, title and size text.
    void CopyDocumentSettings(int target, int source);

    int DocumentCount() const { return m_documentCount; }
    std::u16string DocumentPath(int index) const;
    core::DocumentSettings& Document(int index);
    const core::DocumentSettings& Document(int index) const;
    core::DocumentSettings& TemplateRecord() { return m_template; }
    core::DocumentSettings& CommandLineRecord() { return m_commandLine; }

    // Index of the first argument from 1 on that equals `text` when both are
    // lower-cased; 0 when there is none.
    int FindArgument(std::u16string_view text) const;
    int ArgumentCount() const { return static_cast<int>(m_arguments.size()); }
    const std::u16string& Argument(int index) const { return m_arguments.at(static_cast<std::size_t>(index)); }

    // Path helpers.
    static bool IsExistingFile(std::u16string_view path);
    static std::u16string DirectoryOf(std::u16string_view path);
    static std::u16string FileNameOf(std::u16string_view path, bool withoutExtension);
    // "532 bytes", "1.23 KB", "12.3 MB", ...; "unknown" when the size cannot be read.
    static std::string FileSizeText(std::u16string_view path);
    // The same for a size in bytes.
    static std::string ByteSizeText(std::uint64_t size);

private:
    void Init();
    bool IsVerb(std::u16string_view verb) const;
    // `templateUnchanged`: the template record is as it was at the last add.
    int AddDocument(std::u16string_view path, bool templateUnchanged);

    std::vector<std::u16string> m_arguments;
    int m_documentCount = 0;
    DocumentBlock m_documents;
    core::DocumentSettings m_commandLine;
    core::DocumentSettings m_template;
};

// Reads the process's own argument vector.
std::vector<std::u16string> ProcessArguments();

}  // namespace cmdline

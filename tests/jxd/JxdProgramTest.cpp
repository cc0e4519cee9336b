// The jxd program as a script sees it: its exit statuses, its usage faults,
// --help and --version, the document lines and their JSON form, and that it
// links no Qt library. The commands that talk to the server are tested
// against the reference server in JxdServerTest.cpp.

#include "ChildProcess.h"
#include "JxdTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace jxdtest {
namespace {

TEST(JxdProgramTest, UsageFaultsAreStatusTwoWithAPointerToHelp)
{
    // Each case is a wrong command line. Each must end with status 2 and nothing on standard
    // output, and print its fault and a pointer to --help on standard error. For --id, 0 and
    // 2147483648 (one past the largest 32-bit signed int) are refused just like a word.
    const struct {
        std::vector<std::string> arguments;
        const char* says;
    } cases[] = {
        {{}, "jxd: no command given"},
        {{"frobnicate"}, "jxd: unknown command 'frobnicate'"},
        {{"--json", "inspect"}, "the command comes first"},
        {{"inspect"}, "jxd inspect: no document named"},
        {{"inspect", "--bogus", "a.jxd"}, "jxd inspect: unrecognized option '--bogus'"},
        {{"inspect", "-x", "a.jxd"}, "jxd inspect: invalid option -- 'x'"},
        {{"inspect", "--json=yes", "a.jxd"}, "option '--json' doesn't allow an argument"},
        {{"verify"}, "jxd verify: no document named"},
        {{"upgrade"}, "jxd upgrade: no document or pattern named"},
        {{"publications", "extra"}, "jxd publications: unexpected argument 'extra'"},
        {{"history", "--id", "seventeen"}, "jxd history: --id takes a document id"},
        {{"history", "--id=0"}, "jxd history: --id takes a document id"},
        {{"history", "--id", "2147483648"}, "jxd history: --id takes a document id"},
        {{"history", "--id"}, "jxd history: option '--id' requires an argument"},
    };
    for (const auto& c : cases) {
        const Outcome run = RunJxd(c.arguments);
        SCOPED_TRACE(c.says);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--help' for more information."), std::string::npos) << run.err;
    }
}

TEST(JxdProgramTest, HelpAndVersionGoToStandardOutput)
{
    const Outcome help = RunJxd({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind(prefix, 0) == 0 is true only when the output starts with the prefix.
    EXPECT_EQ(help.out.rfind("Usage: jxd COMMAND", 0), 0u) << help.out;
    for (const char* command : {"publish", "inspect", "verify", "upgrade", "publications", "history"}) {
        SCOPED_TRACE(command);
        // Each command must appear in the overview as an indented line, with two spaces before its
        // name and a space after it.
        EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos);
        // --help anywhere among the command's words, and "jxd help COMMAND".
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{command, "--help"}, {command, "some.jxd", "-h"}, {"help", command}}) {
            // Three forms must print that command's usage with nothing on error output: --help
            // after the command, -h after a document name, and help COMMAND.
            const Outcome run = RunJxd(arguments);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out.rfind(std::string("Usage: jxd ") + command + " ", 0), 0u) << run.out;
            EXPECT_NE(run.out.find("--help"), std::string::npos);
            EXPECT_EQ(run.err, "");
        }
    }
    for (const char* option : {"--version", "-V"}) {
        const Outcome run = RunJxd({option});
        EXPECT_EQ(run.status, 0);
        // The expected line joins the version macro to the literal text by string literal
        // concatenation.
        EXPECT_EQ(run.out, "jxd (Orvanta Reelward Writer) " JXD_TEST_VERSION "\n");
    }
}

// A line that could not be written is a failure a script must see.
TEST(JxdProgramTest, AFullOutputIsStatusOne)
{
    const testsupport::TempDir folder;
    const std::string document = folder.File("good.jxd");
    WriteDocument(document, SampleDocument("h", "content"));
    // The document is first shown to inspect cleanly, so a status of 1 below can only come from
    // the failed write.
    ASSERT_EQ(RunJxd({"inspect", document}).status, 0);
    for (const std::string& command : {JxdPath() + " --version", JxdPath() + " inspect --help",
                                       JxdPath() + " inspect '" + document + "'"}) {
        // The shell sends standard output to /dev/full, where every write fails for lack of space.
        // Standard error goes to a file that is read afterwards.
        const int status = testsupport::RunProgram("/bin/sh", {"-c", command + " > /dev/full"}, nullptr,
                                                   folder.File("err"));
        EXPECT_EQ(status, 1) << command;
        EXPECT_NE(testsupport::ReadFile(folder.File("err")).find("write error"), std::string::npos) << command;
    }
}

// The manual page names every command and every option the program takes.
TEST(JxdProgramTest, TheManualPageKeepsUpWithTheProgram)
{
    const std::string manual = testsupport::ReadFile(JXD_TEST_SOURCE_DIR "/data/jxd.1");
    ASSERT_NE(manual.find(".TH JXD 1 "), std::string::npos);
    // roff writes a hyphen as backslash-hyphen, so each option name is escaped before it is
    // searched for in the manual.
    const auto roff = [](const std::string& option) {
        std::string text;
        for (const char c : option)
            text += c == '-' ? std::string("\\-") : std::string(1, c);
        return text;
    };
    for (const char* command : {"publish", "inspect", "verify", "upgrade", "publications", "history"}) {
        EXPECT_NE(manual.find(std::string("\n.BR ") + command + " "), std::string::npos) << command;
        const Outcome help = RunJxd({command, "--help"});
        std::size_t at = 0;
        // Option lines in the help are indented two spaces. The -- must start within four
        // characters of the indent, which leaves room for a short form like '-h, ' before it.
        while ((at = help.out.find("\n  ", at)) != std::string::npos) {
            at += 3;
            std::size_t start = help.out.find("--", at);
            if (start == std::string::npos || start > at + 4)
                continue;
            std::size_t end = start + 2;
            // The option name runs over letters, digits and hyphens, so '--id ID' gives '--id' and
            // '--json=...' gives '--json'.
            while (end < help.out.size() && (std::isalnum(static_cast<unsigned char>(help.out[end])) || help.out[end] == '-'))
                ++end;
            const std::string option = help.out.substr(start, end - start);
            EXPECT_NE(manual.find(roff(option)), std::string::npos) << command << " " << option;
        }
    }
}

// "jxd publish --help" lists every key --set takes with its range and
// meaning, and the manual page has each with the same range.
TEST(JxdProgramTest, PublishHelpAndManualListEverySettableKeyWithItsRange)
{
    const std::string manual = testsupport::ReadFile(JXD_TEST_SOURCE_DIR "/data/jxd.1");
    const Outcome help = RunJxd({"publish", "--help"});
    ASSERT_EQ(help.status, 0);
    for (const char* expected : {"\n  DocAccess (0 to 2): who can use the documents: 0 all customers",
                                 "\n  ExpiryAfter (1 to 34000): ", "\n  Validity (-1 to 34000): ",
                                 "\n  Expiry (0, -1, or a date from tomorrow", "\n  PrintAllow (0 or 1): ",
                                 "\n  WBkColor (-1 (transparent) or 0 to 16777215): "})
        EXPECT_NE(help.out.find(expected), std::string::npos) << expected << " in:\n" << help.out;
    // Besides hyphens, this escape also doubles a backslash, roff's form for a literal backslash.
    const auto roff = [](const std::string& text) {
        std::string escaped;
        for (const char c : text)
            escaped += c == '-' ? std::string("\\-") : c == '\\' ? std::string("\\\\") : std::string(1, c);
        return escaped;
    };
    std::istringstream lines(help.out);
    std::string line;
    std::vector<std::string> keys;
    while (std::getline(lines, line)) {
        const std::size_t open = line.find(" (");
        const std::size_t close = line.find("): ");
        // A key line is indented exactly two spaces, does not start an option, and has its first
        // space right before ' ('. So '  DocAccess (0 to 2): ...' gives the key DocAccess and the
        // range '0 to 2'.
        if (line.rfind("  ", 0) != 0 || line[2] == ' ' || line[2] == '-' || open == std::string::npos ||
            close == std::string::npos || line.find(' ', 2) != open)
            continue;
        const std::string key = line.substr(2, open - 2);
        const std::string range = line.substr(open + 2, close - open - 2);
        keys.push_back(key);
        // The manual must hold the key in a .BR line, followed by its escaped range in parentheses
        // inside quotes.
        EXPECT_NE(manual.find("\n.BR " + key + " \" (" + roff(range) + ")\"\n"), std::string::npos) << key;
    }
    // A few known keys must have been found, so a parse that matched no lines fails too.
    for (const char* key : {"CheckDSFullScreen", "DocAccess", "DocPubID", "WCPimagePrn", "EditViewerLogo"})
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
}

TEST(JxdProgramTest, LinksNoQtLibrary)
{
    // The list must be non-empty and hold the C library, so a failed read cannot pass. After that,
    // no entry may mention Qt, libGL or libX.
    const std::vector<std::string> needed = NeededLibraries(JxdPath());
    ASSERT_FALSE(needed.empty());
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libc.so.6"), needed.end());
    for (const std::string& library : needed) {
        EXPECT_EQ(library.find("Qt"), std::string::npos) << library;
        EXPECT_EQ(library.find("libGL"), std::string::npos) << library;
        EXPECT_EQ(library.find("libX"), std::string::npos) << library;
    }
}

class JxdInspectTest : public ::testing::Test {
protected:
    testsupport::TempDir folder;
};

TEST_F(JxdInspectTest, TellsTheHeaderHashSizesAndRightsItems)
{
    // The summary is made of ';'-separated 'name: value' items. Its two Print items must merge
    // into one field joined by '; ', and the padding after 4711 and the trailing spaces must be
    // trimmed.
    kvqtest::TestDocument document = SampleDocument("hash-of-the-sample", std::string(1000, 'c'));
    document.rightsSummary = "Document ID: 4711         ;Publisher: Test Books;Print: yes (all);Print: limited. "
                             "(no access after print copies depleted);Views: unlimited;View Watermark: custom text. ;"
                             "Writer: v1.1.4.424;";
    const std::string path = folder.File("sample.jxd");
    WriteDocument(path, document);
    const std::uint64_t fileSize = testsupport::ReadFile(path).size();

    const Outcome text = RunJxd({"inspect", path});
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(text.Lines().size(), 1u);
    // The text form is one tab-separated line: path, status, an empty output field and the
    // document ID, then key=value fields in any order.
    const std::vector<std::string> fields = Fields(text.Lines()[0]);
    ASSERT_GE(fields.size(), 4u);
    EXPECT_EQ(fields[0], path);
    EXPECT_EQ(fields[1], "protected document");
    EXPECT_EQ(fields[2], "");
    EXPECT_EQ(fields[3], "4711");
    for (const std::string& expected : std::vector<std::string>{
             "format=KVQ", "format_version=14", "upgrade=up to date", "hash=hash-of-the-sample", "size.content=1000",
          "size.file=" + std::to_string(fileSize), "size.rights_summary=" + std::to_string(document.rightsSummary.size()),
          "rights.Publisher=Test Books",
          "rights.Print=yes (all); limited. (no access after print copies depleted)", "rights.Views=unlimited",
          "rights.View Watermark=custom text.", "rights.Writer=v1.1.4.424"})
        EXPECT_NE(std::find(fields.begin(), fields.end(), expected), fields.end()) << expected;

    // The JSON form carries the same facts as one object per line, with null for no output and
    // with IDs and sizes as numbers.
    const Outcome json = RunJxd({"inspect", "--json", path});
    ASSERT_EQ(json.status, 0);
    ASSERT_EQ(json.Lines().size(), 1u);
    const Json line = ParseJson(json.Lines()[0]);
    EXPECT_EQ(line["source"].text, path);
    EXPECT_EQ(line["status"].text, "protected document");
    EXPECT_TRUE(line["ok"].flag);
    EXPECT_EQ(line["output"].type, Json::Type::Null);
    EXPECT_EQ(line["document_id"].Number(), 4711);
    EXPECT_EQ(line["format_version"].Number(), 14);
    EXPECT_EQ(line["hash"].text, "hash-of-the-sample");
    EXPECT_EQ(line["size"]["content"].Number(), 1000);
    EXPECT_EQ(line["size"]["file"].Number(), static_cast<std::int64_t>(fileSize));
    EXPECT_EQ(line["rights"]["Print"].text, "yes (all); limited. (no access after print copies depleted)");
    EXPECT_EQ(line["rights"]["Views"].text, "unlimited");
    EXPECT_EQ(line["rights_summary"].text, document.rightsSummary);
}

TEST_F(JxdInspectTest, AnythingButAProtectedDocumentFailsItsLineAndMakesStatusOne)
{
    const std::string good = folder.File("good.jxd");
    WriteDocument(good, SampleDocument("h1", "content"));
    const std::string text = folder.File("notes.jxd");
    // Besides the good document, the inputs are a text file, a copy cut to 14 bytes, a missing
    // file, the folder itself and a version 3 document.
    testsupport::WriteFile(text, "FWS this is a Flash movie, not a protected document");
    const std::string cut = folder.File("cut.jxd");
    testsupport::WriteFile(cut, testsupport::ReadFile(good).substr(0, 14));
    const std::string old = folder.File("old.kvq");
    WriteDocument(old, SampleDocument("h3", "content", 3));

    // inspect goes on past each failure and prints one line per input. A single failed line makes
    // the whole status 1.
    const Outcome run = RunJxd({"inspect", "--json", good, text, cut, folder.File("missing.jxd"), folder.Path(), old});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = run.Lines();
    ASSERT_EQ(lines.size(), 6u) << run.out;
    const struct {
        const char* status;
        bool ok;
    } expected[] = {{"protected document", true},
                    {"not a protected document", false},
                    {"not a protected document", false},
                    {"cannot open: No such file or directory", false},
                    {"is a folder", false},
                    {"protected document", true}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Json line = ParseJson(lines[i]);
        EXPECT_EQ(line["status"].text, expected[i].status) << lines[i];
        EXPECT_EQ(line["ok"].flag, expected[i].ok) << lines[i];
    }
    // A version the reader library does not open still tells its header.
    const Json oldLine = ParseJson(lines[5]);
    EXPECT_EQ(oldLine["format_version"].Number(), 3);
    EXPECT_EQ(oldLine["upgrade"].text, "Unsupported document version.");
    EXPECT_EQ(oldLine["hash"].type, Json::Type::Null);

    const Outcome one = RunJxd({"inspect", text});
    EXPECT_EQ(one.status, 1);
    // A failed line in text form keeps the path and the status, and leaves the output and ID
    // fields empty.
    EXPECT_EQ(one.out, text + "\tnot a protected document\t\t\n");
}

TEST_F(JxdInspectTest, NamesThatBreakLinesOrAreNotUtf8StayOneLineAndComeBackWhole)
{
    // A tab, newline or backslash in a name would break the tab-separated line, so the text form
    // writes them as \t, \n and a doubled backslash.
    const std::string odd = folder.File("tab\there\nnew\\line.jxd");
    const std::string bytes = folder.File("caf\xE9-\xFF.jxd");  // Latin-1, not UTF-8
    WriteDocument(odd, SampleDocument("h1", "x"));
    WriteDocument(bytes, SampleDocument("h2", "y"));

    const Outcome text = RunJxd({"inspect", odd, bytes});
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(text.Lines().size(), 2u) << text.out;
    EXPECT_EQ(Fields(text.Lines()[0])[0], folder.File("tab\\there\\nnew\\\\line.jxd"));
    // Bytes that are not UTF-8 pass through unchanged in the text form.
    EXPECT_EQ(Fields(text.Lines()[1])[0], bytes);

    const Outcome json = RunJxd({"inspect", "--json", odd, bytes});
    ASSERT_EQ(json.Lines().size(), 2u);
    EXPECT_NE(json.Lines()[1].find("caf\\udce9-\\udcff.jxd"), std::string::npos) << json.Lines()[1];
    EXPECT_EQ(ParseJson(json.Lines()[0])["source"].text, odd);
    EXPECT_EQ(ParseJson(json.Lines()[1])["source"].text, bytes);
}

}  // namespace
}  // namespace jxdtest

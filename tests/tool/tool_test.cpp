// Runs the built orvex tool on the documents in fixtures/ and checks what it
// writes and the status it exits with.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvex/xmlversion.h>

namespace {

// Runs the tool as a child process and compares its exit status, standard output and standard
// error with what a command line should give. runTool passes the input and collects both outputs
// through scratch files, which it reads once the child has ended and then removes. The table
// kCases holds the fixed expectations; the other tests cover what does not fit it, such as push
// against pull output, the named output file and the shape of the timing and memory lines. Scratch
// names depend only on the process id and a tag, so runs within one process must follow one
// another.
const std::string kFixtures = ORVEX_SOURCE_DIR "/tests/tool/fixtures";

struct ToolRun {
    int status = -1;  // exit status, -1 when the tool did not exit normally
    std::string out, err;
};

std::string slurp(const std::string &path) {
    // A file that cannot be opened reads as an empty string, so callers cannot tell a missing file
    // from an empty one.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string scratchFile(const char *tag) {
    const char *tmp = std::getenv("TMPDIR");
    // The process id keeps test processes running side by side apart; the same tag within one
    // process gives the same file again.
    return std::string(tmp != nullptr ? tmp : "/tmp") + "/orvex-tool-" + std::to_string(getpid()) +
           "-" + tag;
}

// Runs the tool in the fixtures folder with `input` on standard input.
ToolRun runTool(const std::vector<std::string> &args, const std::string &input = "") {
    // Worked out before the fork: in the child getpid gives another number, and the two sides
    // would use different files.
    const std::string inPath = scratchFile("in"), outPath = scratchFile("out"),
                      errPath = scratchFile("err");
    // The temporary stream closes at the end of this statement, so the input is completely written
    // before the child opens it.
    std::ofstream(inPath, std::ios::binary) << input;
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(ORVEX_TOOL));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // Files instead of pipes let the parent just wait; with a pipe, a child writing more than
        // it holds would block until someone read it.
        int in = open(inPath.c_str(), O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The files are opened before chdir, so a relative TMPDIR still means the parent's folder.
        // _exit skips the exit handlers and buffered output inherited from the test process, which
        // would otherwise appear twice.
        if (in < 0 || out < 0 || err < 0 || chdir(kFixtures.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(ORVEX_TOOL, argv.data());
        // Reached only when execv fails. 127 is not a status expected in the table, so this cannot
        // pass for a result of the tool.
        _exit(127);
    }
    ToolRun r;
    int ws = 0;
    // A child ended by a signal leaves status at -1, which no case expects.
    if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    std::remove(inPath.c_str());
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return r;
}

struct Case {
    std::vector<std::string> args;
    std::string input;   // standard input
    std::string out;     // expected standard output, byte for byte
    // As the table uses it: 0 success, 1 not well formed, 2 a bad command line or XPath
    // expression, 3 failed validation, 4 something that could not be read, loaded or written, or
    // an unknown encoding.
    int status;          // expected exit status
    std::string errHas;  // expected in standard error ("" : standard error is empty)
};

// kPlain and kCases are built from this string during start-up, in the order they are written, so
// it has to stay above them.
const std::string kDecl = "<?xml version=\"1.0\"?>\n";
// U+00E9 is written here as a character reference. The ISO-8859-1 case expects the single byte e9
// instead, and the XPath text case the two UTF-8 bytes c3 a9.
const std::string kPlain = kDecl + "<r>\n  <i>caf&#xE9;</i>\n  <i>2</i>\n</r>\n";
// Shared end of the expected book documents, which differ only in the lang attribute and the title
// before it.
const std::string kBookBody =
    "  <chapter n=\"1\">One</chapter>\n  <chapter n=\"2\">Two</chapter>\n</book>\n";

// Each row runs in a new process, so rows do not depend on one another. Where several files are
// given, errHas names the last one: its message shows that the tool went on after the first
// failure, whose status it still returns.
const Case kCases[] = {
    // Writing the document.
    {{"plain.xml"}, "", kPlain, 0, ""},
    {{"--noout", "plain.xml"}, "", "", 0, ""},
    {{"--noblanks", "plain.xml"}, "", kDecl + "<r><i>caf&#xE9;</i><i>2</i></r>\n", 0, ""},
    {{"--format", "--noblanks", "plain.xml"}, "", kPlain, 0, ""},
    {{"--format", "nested.xml"}, "", kDecl + "<r>\n  <a>\n    <b/>\n  </a>\n</r>\n", 0, ""},
    {{"--encode", "ISO-8859-1", "plain.xml"},
     "",
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r>\n  <i>caf\xe9</i>\n  <i>2</i>\n</r>\n",
     0,
     ""},
    {{"--encode", "NO-SUCH-ENCODING", "plain.xml"}, "", "", 4, "NO-SUCH-ENCODING"},
    {{"--huge", "plain.xml"}, "", kPlain, 0, ""},
    {{"--nonet", "plain.xml"}, "", kPlain, 0, ""},
    {{"-"}, "<x>&amp;</x>", kDecl + "<x>&amp;</x>\n", 0, ""},
    {{"--push", "-"}, "<x>&amp;</x>", kDecl + "<x>&amp;</x>\n", 0, ""},

    // Entities and the external DTD.
    {{"entity.xml"}, "", kDecl + "<!DOCTYPE r [\n<!ENTITY e \"ent\">\n]>\n<r>&e;</r>\n", 0, ""},
    {{"--noent", "entity.xml"}, "", kDecl + "<!DOCTYPE r [\n<!ENTITY e \"ent\">\n]>\n<r>ent</r>\n", 0,
     ""},
    {{"--dtdload", "valid.xml"},
     "",
     kDecl + "<!DOCTYPE book SYSTEM \"book.dtd\">\n<book><title>&pub;</title>\n" + kBookBody,
     0,
     ""},
    {{"--dtdload", "--noent", "valid.xml"},
     "",
     kDecl + "<!DOCTYPE book SYSTEM \"book.dtd\">\n<book><title>Orvex Press</title>\n" + kBookBody,
     0,
     ""},
    {{"--dtdattr", "valid.xml"},
     "",
     kDecl + "<!DOCTYPE book SYSTEM \"book.dtd\">\n<book lang=\"en\"><title>&pub;</title>\n" +
         kBookBody,
     0,
     ""},

    // Validation.
    {{"--valid", "--noout", "valid.xml"}, "", "", 0, ""},
    {{"--valid", "--noout", "invalid.xml"}, "", "", 3,
     "Element chapter does not carry attribute n"},
    {{"--valid", "--noout", "plain.xml"}, "", "", 3, "no DTD found"},
    {{"--dtdvalid", "book.dtd", "--noout", "invalid.xml"}, "", "", 3,
     "invalid.xml fails to validate"},
    {{"--dtdvalid", "book.dtd", "--noout", "--dtdload", "valid.xml"}, "", "", 0, ""},
    {{"--dtdvalid", "book.dtd", "--noout", "plain.xml"}, "", "", 3, "No declaration for element r"},
    {{"--dtdvalid", "missing.dtd", "plain.xml"}, "", "", 4, "cannot load the DTD missing.dtd"},

    // XPath: node sets as markup or values, then each scalar type.
    {{"--xpath", "//i", "plain.xml"}, "", "<i>caf&#xE9;</i>\n<i>2</i>\n", 0, ""},
    {{"--xpath", "//i/text()", "plain.xml"}, "", "caf\xc3\xa9\n2\n", 0, ""},
    {{"--xpath", "//chapter/@n", "--dtdload", "valid.xml"}, "", "1\n2\n", 0, ""},
    {{"--xpath", "//none", "plain.xml"}, "", "", 0, ""},
    {{"--xpath", "//p:x | //comment()", "ns.xml"}, "", "<!--c-->\n<p:x a=\"1\"/>\n", 0, ""},
    {{"--xpath", "/r/namespace::*", "ns.xml"}, "",
     "http://www.w3.org/XML/1998/namespace\nurn:p\n", 0, ""},
    {{"--xpath", "/r/text()", "ns.xml"}, "", "<z>\n", 0, ""},
    {{"--xpath", "/", "nested.xml"}, "", kDecl + "<r><a><b/></a></r>\n", 0, ""},
    {{"--xpath", "count(//i) + 0.5", "plain.xml"}, "", "2.5\n", 0, ""},
    {{"--xpath", "string(/r/i[2])", "plain.xml"}, "", "2\n", 0, ""},
    {{"--xpath", "count(//i) = 2", "plain.xml"}, "", "true\n", 0, ""},
    {{"--xpath", "boolean(//none)", "plain.xml"}, "", "false\n", 0, ""},
    {{"--xpath", "//i[", "plain.xml"}, "", "", 2, "XPath evaluation failed"},

    // The example the README runs.
    {{"--valid", "--noout", ORVEX_SOURCE_DIR "/examples/book.xml"}, "", "", 0, ""},
    {{"--dtdload", "--xpath", "count(//chapter)", ORVEX_SOURCE_DIR "/examples/book.xml"}, "", "3\n", 0,
     ""},

    // Documents that are not well formed.
    {{"malformed.xml"}, "", "", 1, "malformed.xml:2: parser error"},
    {{"--push", "malformed.xml"}, "", "", 1, "malformed.xml:"},
    {{"-"}, "<x>", "", 1, "parser error"},
    {{"--recover", "malformed.xml"}, "", kDecl + "<a><b>x</b>\n</a>\n", 0, "parser error"},

    // Files that cannot be read; with several files the first failure counts.
    {{"missing.xml"}, "", "", 4, "cannot read missing.xml"},
    {{"--noout", "plain.xml", "malformed.xml", "missing.xml"}, "", "", 1, "missing.xml"},
    {{"--noout", "missing.xml", "malformed.xml"}, "", "", 4, "malformed.xml"},
    {{"--output", "/nonexistent-dir/out.xml", "plain.xml"}, "", "", 4, "cannot write"},

    // The command line itself.
    {{"--version"}, "", "orvex " ORVEX_DOTTED_VERSION "\n", 0, ""},
    {{"--bogus", "plain.xml"}, "", "", 2, "unknown option --bogus"},
    {{"--xpath"}, "", "", 2, "--xpath needs an argument"},
    {{}, "", "", 2, "Usage: orvex"},
};

std::string describe(const Case &c) {
    std::string s = "orvex";
    for (const std::string &a : c.args) s += " '" + a + "'";
    return s;
}

TEST(Tool, OptionsGiveTheirOutputAndStatus) {
    for (const Case &c : kCases) {
        // Set before the run so that each failure below names the command line it came from.
        SCOPED_TRACE(describe(c));
        ToolRun r = runTool(c.args, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        // Silence needs its own check: find with an empty string succeeds on whatever was written.
        if (c.errHas.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    }
}

TEST(Tool, HelpListsEveryOption) {
    ToolRun r = runTool({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The two spaces before and the one after each name demand an indented entry of its own, so a
    // longer option that merely starts with the name does not count.
    for (const char *opt : {"--noout", "--format", "--encode", "--noblanks", "--noent", "--nonet",
                            "--dtdload", "--dtdattr", "--valid", "--dtdvalid", "--xpath", "--push",
                            "--recover", "--huge", "--output", "--timing", "--memory", "--quiet",
                            "--version", "--help"})
        EXPECT_NE(r.out.find(std::string("  ") + opt + " "), std::string::npos) << opt;
}

// The push parser builds the same documents as the pull parser.
TEST(Tool, PushWritesWhatPullWrites) {
    // No expected text is given: the pull run is the reference, so these rows hold only arguments
    // that work with and without --push.
    const std::vector<std::vector<std::string>> runs = {
        {"plain.xml"},
        {"--noblanks", "plain.xml"},
        {"--noent", "entity.xml"},
        {"--dtdattr", "--noent", "valid.xml"},
        {"--format", "nested.xml"},
        {"--valid", "invalid.xml"},
    };
    for (const auto &args : runs) {
        std::vector<std::string> pushed = args;
        pushed.insert(pushed.begin(), "--push");
        // The two initialisers run in order, so the first run has read and removed its scratch
        // files before the second reuses their names.
        ToolRun pull = runTool(args), push = runTool(pushed);
        SCOPED_TRACE(args.back());
        EXPECT_EQ(push.status, pull.status);
        EXPECT_EQ(push.out, pull.out);
        // Two runs that both failed silently would compare equal; this makes sure there was a
        // document to compare. Even the invalid one is written.
        EXPECT_FALSE(pull.out.empty());
    }
}

TEST(Tool, OutputGoesToTheNamedFile) {
    const std::string path = scratchFile("written.xml");
    const struct {
        std::vector<std::string> args;
        std::string written;
    } cases[] = {
        {{"--format", "--noblanks", "plain.xml"}, kPlain},
        {{"--xpath", "count(//i)", "plain.xml"}, "2\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"--output", path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Removed before each run, so a file left by the previous case cannot stand in for one the
        // tool did not write.
        std::remove(path.c_str());
        ToolRun r = runTool(args);
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(r.status, 0);
        // With --output the result goes to the file alone, not to both places.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(slurp(path), c.written);
    }
    std::remove(path.c_str());
}

// Only the shape of the lines is checked, never the figures.
TEST(Tool, TimingNamesEachPhase) {
    ToolRun r = runTool({"--timing", "--noout", "--dtdvalid", "book.dtd", "--dtdload", "valid.xml"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    std::vector<std::string> phases;
    std::istringstream lines(r.err);
    for (std::string l; std::getline(lines, l);) {
        // "<phase> took <digits>.<3 digits> ms"
        size_t took = l.find(" took "), dot = l.rfind('.');
        // For "Parsing took 0.123 ms", took is 7, so the figure starts at 13. The dot is at 14,
        // past at least one digit, and 14 + 7 is the length 21: three decimals and " ms". The
        // first character that is neither digit nor dot is at 18, where " ms" begins.
        bool shaped = took != std::string::npos && l.size() > 3 && l.ends_with(" ms") &&
                      dot != std::string::npos && dot > took + 6 && dot + 7 == l.size() &&
                      l.find_first_not_of("0123456789.", took + 6) == l.size() - 3;
        EXPECT_TRUE(shaped) << l;
        // A line without " took " is kept whole, so the comparison below shows it.
        phases.push_back(l.substr(0, took));
    }
    // The order counts as well: the separate DTD is loaded before the document is parsed, and
    // freeing comes last.
    EXPECT_EQ(phases, (std::vector<std::string>{"Loading the DTD", "Parsing", "Validating", "Freeing"}));
}

TEST(Tool, MemoryReportsNoLeak) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--memory", "--dtdvalid", "book.dtd", "--noent", "--dtdload",
                                   "valid.xml"},
          std::vector<std::string>{"--memory", "--xpath", "//i", "plain.xml"},
          std::vector<std::string>{"--memory", "--recover", "malformed.xml"}}) {
        ToolRun r = runTool(args);
        SCOPED_TRACE(args.back());
        EXPECT_EQ(r.status, 0);
        // Searches from the end, because other messages, such as the parser errors of the
        // --recover run, may come before the report.
        size_t at = r.err.rfind("memory: peak ");
        // Must stop the test here: the scan below starts at this offset, and npos would point
        // outside the string.
        ASSERT_NE(at, std::string::npos) << r.err;
        unsigned long peak = 0, left = 1, blocks = 1;
        char end = 0;
        // The fourth conversion takes the character right after "blocks", so the check for a
        // newline below proves that nothing follows on that line. sscanf stops at the first
        // mismatch and then returns less than 4.
        ASSERT_EQ(std::sscanf(r.err.c_str() + at, "memory: peak %lu bytes, %lu bytes left in %lu blocks%c",
                              &peak, &left, &blocks, &end),
                  4)
            << r.err;
        EXPECT_GT(peak, 0ul);
        EXPECT_EQ(left, 0ul);
        EXPECT_EQ(blocks, 0ul);
        EXPECT_EQ(end, '\n');
    }
}

}  // namespace

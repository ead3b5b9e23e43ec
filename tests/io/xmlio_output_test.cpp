// Tests of output buffers: text held back until 4000 bytes are ready (with
// and without an encoder), the byte-order mark first, partial writes
// retried (a stingy callback, a non-blocking pipe), write failures reported
// by the call, the flush or the close, standard streams never closed, the
// escaping writer, encoder errors, memory output, file names and file:
// URIs, missing arguments, and allocation failures.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <orvex/buffer.h>
#include <orvex/encoding.h>
#include <orvex/xmlIO.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

#include "io/xmlio_test_util.h"
#include "support/alloc_fail.h"

namespace {

using namespace xmliotest;
using orvex::test::SweepAllocationFailures;
using orvex::test::SweepStep;

// A write callback that records every call; it takes at most `accept`
// bytes per call and fails from call number `failAt` on.
struct Sink {
    // Holds just the bytes the callback accepted, so a test can compare it with the whole expected
    // output even when the writes were partial.
    std::string data;
    // The lengths asked for, not the lengths taken. A failing call is entered too, so the size of
    // this list is the number of calls made.
    std::vector<int> calls;
    int accept = INT_MAX;
    // Counted from 1, with 0 meaning that no call fails. The failure lasts: with 2, the first call
    // succeeds and the second and later ones return `result`.
    int failAt = 0;
    int result = -1;  // what a failing call returns
    int closes = 0;
    // Returned by the close callback. Zero lets the close of the buffer report its byte count
    // instead.
    int closeResult = 0;

    static int write(void *ctx, const char *buf, int len) {
        auto *s = static_cast<Sink *>(ctx);
        s->calls.push_back(len);
        // The call was entered just above, so the size is already this call's own number and
        // failAt = 1 refuses the very first call. Nothing reaches `data` on this path.
        if (s->failAt != 0 && static_cast<int>(s->calls.size()) >= s->failAt) return s->result;
        int n = len < s->accept ? len : s->accept;
        s->data.append(buf, static_cast<size_t>(n));
        return n;
    }
    static int close(void *ctx) {
        auto *s = static_cast<Sink *>(ctx);
        s->closes++;
        return s->closeResult;
    }
};

// A null name stands for no encoder: the null is handed on to the constructors, so one table can
// cover both paths.
xmlCharEncodingHandlerPtr handlerNamed(const char *name) {
    return name != nullptr ? xmlFindCharEncodingHandler(name) : nullptr;
}

// Right for ASCII only: each character becomes its own byte followed by a zero byte, low byte
// first. "ab" gives 61 00 62 00, with no byte-order mark.
std::string utf16le(const std::string &ascii) {
    std::string s;
    for (char c : ascii) {
        s += c;
        s += '\0';
    }
    return s;
}

// The limit is counted on the text before it is encoded. With UTF-16LE the first 2000 characters
// would already make 4000 bytes, yet nothing is sent until the second write brings the text to
// 4000, and then all 8000 bytes go in one call. Without an encoder {2000, 2000, 100} sends 4000
// and keeps the last 100 for the flush, and a single write of 20000 goes out as 16000 and then
// 4000.
TEST(IOOutput, HoldsTextBackUntil4000BytesAreReady) {
    struct Case {
        const char *handler;
        std::vector<int> writes;  // sizes of successive writes of 'x'
        std::vector<int> calls;   // write callback calls made before the flush
    };
    const Case cases[] = {
        {nullptr, {100}, {}},
        {nullptr, {3999}, {}},
        {nullptr, {4000}, {4000}},
        {nullptr, {3999, 1}, {4000}},
        {nullptr, {2000, 2000, 100}, {4000}},
        {nullptr, {20000}, {16000, 4000}},
        {"UTF-8", {100}, {}},
        {"UTF-8", {3999}, {}},
        {"UTF-8", {4000}, {4000}},
        {"UTF-8", {20000}, {16000, 4000}},
        {"UTF-16LE", {1999}, {}},
        {"UTF-16LE", {2000, 2000}, {8000}},
        {"ISO-8859-1", {3999, 1}, {4000}},
    };
    for (const Case &c : cases) {
        std::string label = std::string(c.handler ? c.handler : "none");
        Sink sink;
        xmlOutputBufferPtr out =
            xmlOutputBufferCreateIO(Sink::write, Sink::close, &sink, handlerNamed(c.handler));
        ASSERT_NE(out, nullptr) << label;
        size_t total = 0;
        for (int n : c.writes) {
            std::string text(static_cast<size_t>(n), 'x');
            // The table fixes no exact return value, since a write whose text is only held back
            // succeeds as well. Just a negative result is a failure.
            EXPECT_GE(xmlOutputBufferWrite(out, n, text.data()), 0) << label;
            total += static_cast<size_t>(n);
        }
        // Compared before the flush, because the flush adds a call of its own for whatever is
        // still held back.
        EXPECT_EQ(sink.calls, c.calls) << label;
        int flushed = xmlOutputBufferFlush(out);
        EXPECT_GE(flushed, 0) << label;
        // Each 'x' takes two bytes in UTF-16LE and one in the other encodings listed, so the 4000
        // characters of {2000, 2000} must arrive as 8000 bytes.
        size_t expectedBytes = c.handler && std::strcmp(c.handler, "UTF-16LE") == 0 ? 2 * total : total;
        EXPECT_EQ(sink.data.size(), expectedBytes) << label;
        // The count is of bytes after encoding, and it covers the calls made during the writes as
        // well as the flush.
        EXPECT_EQ(out->written, static_cast<int>(expectedBytes)) << label;
        // Close gives the total over the life of the buffer, not what it sent itself: here the
        // flush has left it nothing to send.
        EXPECT_EQ(xmlOutputBufferClose(out), static_cast<int>(expectedBytes)) << label;
        EXPECT_EQ(sink.closes, 1) << label;
    }
}

TEST(IOOutput, ByteOrderMarkComesFirst) {
    xmlCharEncodingHandlerPtr utf16 = xmlFindCharEncodingHandler("UTF-16");
    ASSERT_NE(utf16, nullptr);

    Sink small;
    // The close callback may be null; the buffer then closes without telling its owner.
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(Sink::write, nullptr, &small, utf16);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out->encoded->content), out->encoded->length),
              "\xFF\xFE") << "the mark waits in encoded from the start";
    EXPECT_EQ(xmlOutputBufferWriteString(out, "ab"), 0);
    // The mark and the text together are only 6 bytes, far below the limit, so the mark alone does
    // not cause a call.
    EXPECT_TRUE(small.calls.empty());
    // Two bytes of mark and two for each of the two characters: 2 + 2 * 2 = 6.
    EXPECT_EQ(xmlOutputBufferClose(out), 6);
    EXPECT_EQ(small.data, std::string("\xFF\xFE", 2) + utf16le("ab"));

    Sink large;
    out = xmlOutputBufferCreateIO(Sink::write, nullptr, &large, utf16);
    ASSERT_NE(out, nullptr);
    std::string text(5000, 'y');
    // 5000 characters pass the limit, so this write must reach the callback before the close, and
    // the mark has to lead that first call.
    EXPECT_GT(xmlOutputBufferWrite(out, 5000, text.data()), 0);
    ASSERT_FALSE(large.calls.empty());
    EXPECT_EQ(large.data.substr(0, 2), "\xFF\xFE");
    // 2 + 2 * 5000 = 10002. The mark is counted once, so a second one in front of a later chunk
    // would show up here and in the comparison below.
    EXPECT_EQ(xmlOutputBufferClose(out), 10002);
    EXPECT_EQ(large.data, std::string("\xFF\xFE", 2) + utf16le(text));
}

TEST(IOOutput, PartialWritesOfACallbackAreRetried) {
    // The fixed seed gives the same text and the same write sizes in every run, so a failure can
    // be repeated.
    std::mt19937 rng(11);
    std::string text;
    for (int i = 0; i < 50000; i++) text += static_cast<char>('a' + rng() % 26);
    for (const char *handler : {static_cast<const char *>(nullptr), "UTF-8"}) {
        Sink sink;
        // At 7 bytes a call, 50000 bytes need at least 7143 calls, so nearly every call leaves a
        // remainder that must be offered again from the right place.
        sink.accept = 7;
        xmlOutputBufferPtr out = xmlOutputBufferCreateIO(Sink::write, nullptr, &sink, handlerNamed(handler));
        ASSERT_NE(out, nullptr);
        size_t at = 0;
        while (at < text.size()) {
            // Sizes run from 1 to 9000, on both sides of the 4000 limit, and the last one is cut
            // to what is left of the text.
            size_t n = std::min<size_t>(1 + rng() % 9000, text.size() - at);
            ASSERT_GE(xmlOutputBufferWrite(out, static_cast<int>(n), text.data() + at), 0);
            at += n;
        }
        EXPECT_EQ(xmlOutputBufferClose(out), 50000);
        EXPECT_EQ(sink.data, text);
        // The callback must not be asked for zero bytes: this sink would answer 0, which the
        // buffer treats as a write that makes no progress and turns into an error.
        for (int asked : sink.calls) EXPECT_GT(asked, 0);
    }
}

TEST(IOOutput, PartialWritesToAPipeAreRetried) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A small pipe in non-blocking mode takes part of most writes.
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    // The flags are read first so that O_NONBLOCK is added to those already set. Only the write
    // end changes; the reader's end still blocks while the pipe is empty.
    ASSERT_EQ(fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);

    // Written by the reader thread alone until the join; the test looks at it only afterwards, so
    // no lock is needed.
    std::string received;
    std::thread reader([&] {
        char buf[1000];
        for (int i = 0;; i++) {
            ssize_t n = read(fds[0], buf, sizeof(buf));
            // A blocking read returns 0 once the write end is closed and the pipe is empty, which
            // is how the thread learns that the output is complete.
            if (n <= 0) break;
            received.append(buf, static_cast<size_t>(n));
            // The pause on every 50th read lets the pipe fill up, so that the writer meets short
            // writes and a full pipe instead of a reader that always keeps pace.
            if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    std::mt19937 rng(5);
    std::string text;
    // 1 << 20 is 1048576 bytes, 256 times the pipe size asked for, so the output cannot fit
    // without the reader draining it many times.
    for (int i = 0; i < (1 << 20); i++) text += static_cast<char>('0' + rng() % 10);
    xmlOutputBufferPtr out = xmlOutputBufferCreateFd(fds[1], nullptr);
    ASSERT_NE(out, nullptr);
    size_t at = 0;
    // A failed write ends the loop rather than the test: the write end must still be closed and
    // the thread joined, since destroying a joinable std::thread ends the process.
    bool ok = true;
    while (at < text.size() && ok) {
        size_t n = std::min<size_t>(1 + rng() % 30000, text.size() - at);
        ok = xmlOutputBufferWrite(out, static_cast<int>(n), text.data() + at) >= 0;
        at += n;
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(xmlOutputBufferClose(out), static_cast<int>(text.size()));
    // This must come before the join. While the write end is open the reader waits for more data
    // and the join would never return.
    close(fds[1]);  // the buffer leaves the descriptor open
    reader.join();
    close(fds[0]);
    EXPECT_EQ(received.size(), text.size());
    // Compared as a plain condition, so a mismatch does not print two strings of a megabyte each.
    EXPECT_TRUE(received == text);
}

// The size of the first write decides where the failure shows. 5000 bytes pass the limit, so the
// callback runs inside the write, which returns the error. 100 bytes are held back, so the write
// returns 0 and the same failing callback is first met by the flush inside close, under a
// different code.
TEST(IOOutput, WriteFailuresAreRecordedAndReported) {
    struct Case {
        const char *what;
        int failAt;
        int result;
        int firstWrite;     // bytes of the first write
        // A negative result of the callback is passed on as it is, so -7 stays -7. A result of 0
        // for a non-empty request counts as a failure and becomes -1.
        int writeResult;    // what xmlOutputBufferWrite returns
        int code;           // error recorded
        const char *message;
    };
    const Case cases[] = {
        {"write fails", 1, -1, 5000, -1, XML_IO_WRITE, "write error"},
        {"write fails with its own code", 1, -7, 5000, -7, XML_IO_WRITE, "write error"},
        {"write makes no progress", 1, 0, 5000, -1, XML_IO_WRITE, "write error"},
        {"flush at close fails", 1, -1, 100, 0, XML_IO_FLUSH, "flush error"},
    };
    for (const Case &c : cases) {
        Sink sink;
        sink.failAt = c.failAt;
        sink.result = c.result;
        xmlOutputBufferPtr out = xmlOutputBufferCreateIO(Sink::write, Sink::close, &sink, nullptr);
        ASSERT_NE(out, nullptr);
        std::string text(static_cast<size_t>(c.firstWrite), 'z');
        // Created before the first write and alive past the close, because in the last case the
        // error is raised only by the close.
        ErrorLog log;
        EXPECT_EQ(xmlOutputBufferWrite(out, c.firstWrite, text.data()), c.writeResult) << c.what;
        // The error stays with the buffer: each later call is refused with -1, even where the
        // first failure returned -7.
        if (c.writeResult < 0) {
            EXPECT_EQ(out->error, c.code) << c.what;
            EXPECT_EQ(xmlOutputBufferWrite(out, 1, "a"), -1) << c.what;
            EXPECT_EQ(xmlOutputBufferWriteString(out, "a"), -1) << c.what;
            EXPECT_EQ(xmlOutputBufferFlush(out), -1) << c.what;
        }
        // Taken after the refused calls, so the comparison below sees only what the close itself
        // sends.
        size_t callsBefore = sink.calls.size();
        EXPECT_EQ(xmlOutputBufferClose(out), -1) << c.what;
        if (c.writeResult < 0) {
            EXPECT_EQ(sink.calls.size(), callsBefore) << "no flush after an error";
        }
        // The close callback runs exactly once even after an error, so the owner of the context
        // can still release it.
        EXPECT_EQ(sink.closes, 1) << c.what;
        const RaisedError *e = log.find(c.code);
        ASSERT_NE(e, nullptr) << c.what;
        EXPECT_EQ(e->domain, XML_DOMAIN_IO);
        EXPECT_EQ(e->message, c.message);
    }

    // A failing close callback gives its own result.
    Sink sink;
    sink.closeResult = 3;
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(Sink::write, Sink::close, &sink, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(xmlOutputBufferWriteString(out, "abc"), 0);
    EXPECT_EQ(xmlOutputBufferClose(out), 3);
    EXPECT_EQ(sink.data, "abc");
}

TEST(IOOutput, FullDeviceFailsAtClose) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // Through a file name: the runtime stream keeps the bytes until fclose.
    {
        ErrorLog log;
        xmlOutputBufferPtr out = xmlOutputBufferCreateFilename("/dev/full", nullptr, 0);
        ASSERT_NE(out, nullptr);
        // Six bytes stay below the limit, so the write succeeds although the device takes nothing.
        // The failure can appear only at close.
        EXPECT_EQ(xmlOutputBufferWriteString(out, "<doc/>"), 0);
        EXPECT_EQ(xmlOutputBufferClose(out), -1);
        const RaisedError *e = log.find(XML_IO_ENOSPC);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->message, "No space left on device");
        // The extra text names the system call that failed, which tells this path from the
        // descriptor path below, where it is write().
        EXPECT_EQ(e->extra1, "fclose()");
    }
    // Through a descriptor: the flush at close fails.
    {
        int fd = open("/dev/full", O_WRONLY);
        ASSERT_GE(fd, 0);
        ErrorLog log;
        xmlOutputBufferPtr out = xmlOutputBufferCreateFd(fd, nullptr);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(xmlOutputBufferWriteString(out, "<doc/>"), 0);
        EXPECT_EQ(xmlOutputBufferClose(out), -1);
        const RaisedError *e = log.find(XML_IO_ENOSPC);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->extra1, "write()");
        // Two errors are raised here: the system's reason from the write, then the failed flush
        // that it caused.
        EXPECT_TRUE(log.has(XML_IO_FLUSH));
        // F_GETFD fails with -1 on a closed descriptor, so any other result shows that the buffer
        // left closing to its caller.
        EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the descriptor stays open";
        close(fd);
    }
}

// Points a standard descriptor at a file for the scope.
class Redirect {
public:
    // The duplicate is made in the initializer list, before the body replaces `fd`; the other way
    // round the original target would be lost.
    Redirect(int fd, const std::string &path) : fd_(fd), saved_(dup(fd)) {
        int target = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(target, fd);
        // After dup2 the standard descriptor refers to the file on its own, so the temporary one
        // can go.
        close(target);
    }
    // Putting the duplicate back also drops the last use of the file on this descriptor. Text
    // still in a stdio buffer at this point would go to the restored target, not to the file.
    ~Redirect() {
        dup2(saved_, fd_);
        close(saved_);
    }

private:
    int fd_;
    int saved_;
};

TEST(IOOutput, StandardStreamsAreNeverClosed) {
    TempDir dir;
    std::string path = dir.file("stdout.txt");
    {
        // Text already waiting in the stream belongs to the old target. Without this flush it
        // would end up in the file, ahead of "one ".
        std::fflush(stdout);
        Redirect redirect(1, path);
        xmlOutputBufferPtr out = xmlOutputBufferCreateFilename("-", nullptr, 0);
        ASSERT_NE(out, nullptr);
        // The name "-" selects the standard output stream itself, so no file called "-" is
        // created.
        EXPECT_EQ(out->ioContext, stdout);
        EXPECT_EQ(xmlOutputBufferWriteString(out, "one "), 0);
        EXPECT_EQ(xmlOutputBufferClose(out), 4);

        out = xmlOutputBufferCreateFile(stdout, nullptr);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(xmlOutputBufferWriteString(out, "two "), 0);
        EXPECT_EQ(xmlOutputBufferClose(out), 4);

        // This buffer writes to the descriptor directly, past the stdio stream. The expected order
        // in the file therefore also needs the two closes above to have flushed the stream.
        out = xmlOutputBufferCreateFd(1, nullptr);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(xmlOutputBufferWriteString(out, "three "), 0);
        EXPECT_EQ(xmlOutputBufferClose(out), 6);

        // Closing a standard stream reports success but does nothing to the stream, which the
        // writes after it prove.
        EXPECT_EQ(xmlFileClose(stdout), 0);
        EXPECT_EQ(xmlFileClose(stderr), 0);
        EXPECT_EQ(xmlFileClose(stdin), 0);
        // Still open: the stream and descriptors take more text.
        EXPECT_GT(std::fprintf(stdout, "four"), 0);
        // Needed inside the block: "four" has to leave the stream while descriptor 1 still points
        // at the file.
        EXPECT_EQ(std::fflush(stdout), 0);
        EXPECT_NE(fcntl(0, F_GETFD), -1);
        EXPECT_NE(fcntl(2, F_GETFD), -1);
    }
    EXPECT_EQ(readFile(path), "one two three four");
}

// Shows the escaper's contract. On entry the two lengths give the room in `out` and the bytes in
// `in`; on return they give the bytes written and the bytes used. Upper-casing maps one byte to
// one byte, so both become the smaller of the two, and any input left over is for a further call.
int upperEscaper(unsigned char *out, int *outlen, const unsigned char *in, int *inlen) {
    int n = *inlen < *outlen ? *inlen : *outlen;
    for (int i = 0; i < n; i++) out[i] = static_cast<unsigned char>(std::toupper(in[i]));
    *outlen = n;
    *inlen = n;
    return n;
}

TEST(IOOutput, EscapingWriter) {
    std::string many;
    std::string manyEscaped;
    // Each round turns 5 bytes into 19, so 25000 bytes of input become 95000 of output. That is
    // far past the limit, and an escape sequence split or lost between chunks would show in the
    // comparison.
    for (int i = 0; i < 5000; i++) {
        many += "a<&\r>";
        manyEscaped += "a&lt;&amp;&#13;&gt;";
    }
    struct Case {
        std::string in;
        std::string out;
        // Null selects the built-in escaping of <, >, & and the carriage return, with quotes left
        // alone. The return must be a reference because an XML parser reads a raw one as a line
        // feed. An escaper given here replaces the built-in one, so upperEscaper leaves the < as
        // it is.
        int (*escaper)(unsigned char *, int *, const unsigned char *, int *);
    };
    const Case cases[] = {
        {"a<b&c", "a&lt;b&amp;c", nullptr},
        {"x\ry", "x&#13;y", nullptr},
        {"1>0", "1&gt;0", nullptr},
        {"plain \"quotes\" 'stay'", "plain \"quotes\" 'stay'", nullptr},
        {"", "", nullptr},
        {many, manyEscaped, nullptr},
        {"a<b", "A<B", upperEscaper},
    };
    for (const char *handler : {static_cast<const char *>(nullptr), "UTF-8"}) {
        for (const Case &c : cases) {
            xmlBufferPtr target = xmlBufferCreate();
            xmlOutputBufferPtr out = xmlOutputBufferCreateBuffer(target, handlerNamed(handler));
            ASSERT_NE(out, nullptr);
            int r = xmlOutputBufferWriteEscape(out, X(c.in.c_str()), c.escaper);
            EXPECT_GE(r, 0) << c.in.substr(0, 20);
            if (c.in.empty()) {
                EXPECT_EQ(r, 0);
            }
            // The text is held in the output buffer until this close, so the target can be
            // compared only afterwards. Close leaves the target alive, and the test frees it.
            EXPECT_EQ(xmlOutputBufferClose(out), static_cast<int>(c.out.size()));
            EXPECT_EQ(std::string(C(target->content), target->length), c.out) << c.in.substr(0, 20);
            xmlBufferFree(target);
        }
    }

    xmlBufferPtr target = xmlBufferCreate();
    xmlOutputBufferPtr out = xmlOutputBufferCreateBuffer(target, nullptr);
    // With no text or no buffer there is nothing to escape and the call gives -1, unlike empty
    // text, which is a success with 0.
    EXPECT_EQ(xmlOutputBufferWriteEscape(out, nullptr, nullptr), -1);
    EXPECT_EQ(xmlOutputBufferWriteEscape(nullptr, X("a"), nullptr), -1);
    xmlOutputBufferClose(out);
    xmlBufferFree(target);
}

TEST(IOOutput, EncoderErrorsAndCharacterReferences) {
    xmlCharEncodingHandlerPtr latin1 = xmlFindCharEncodingHandler("ISO-8859-1");
    ASSERT_NE(latin1, nullptr);

    // A character Latin-1 cannot hold leaves as a reference.
    Sink sink;
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(Sink::write, nullptr, &sink, latin1);
    ASSERT_NE(out, nullptr);
    // E2 82 AC is U+20AC, which is 8364 in decimal and has no Latin-1 byte; C3 A9 is U+00E9, which
    // Latin-1 holds as E9.
    EXPECT_EQ(xmlOutputBufferWriteString(out, "a\xE2\x82\xAC\xC3\xA9"), 0);
    // One byte for 'a', seven for the reference and one for E9 make 9.
    EXPECT_EQ(xmlOutputBufferClose(out), 9);
    EXPECT_EQ(sink.data, "a&#8364;\xE9");

    // Bytes that are not UTF-8 cannot be encoded at all.
    Sink bad;
    out = xmlOutputBufferCreateIO(Sink::write, nullptr, &bad, latin1);
    ASSERT_NE(out, nullptr);
    ErrorLog log;
    // The write succeeds because three bytes are only held back. The encoder first sees them in
    // the flush, and FF can occur nowhere in UTF-8.
    EXPECT_EQ(xmlOutputBufferWriteString(out, "ok\xFF"), 0);
    EXPECT_EQ(xmlOutputBufferFlush(out), -1);
    EXPECT_EQ(out->error, XML_IO_ENCODER);
    EXPECT_TRUE(log.has(XML_IO_ENCODER));
    // The failed flush has marked the buffer, so close reports the failure as well instead of a
    // byte count.
    EXPECT_EQ(xmlOutputBufferClose(out), -1);
}

TEST(IOOutput, MemoryOutputKeepsTheText) {
    // No target is given, so the text stays in the structure for the caller to read, and it has to
    // be read before the close.
    xmlOutputBufferPtr out = xmlAllocOutputBuffer(nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->writeFunc, nullptr);
    EXPECT_NE(out->buffer->scheme, XML_ALLOC_IO);
    std::string text(10000, 'm');
    EXPECT_GE(xmlOutputBufferWrite(out, 10000, text.data()), 0);
    EXPECT_GE(xmlOutputBufferWriteEscape(out, X("<"), nullptr), 0);
    // Without a write callback the flush has nowhere to send text. It reports 0 bytes and leaves
    // the content in place, and close reports 0 too.
    EXPECT_EQ(xmlOutputBufferFlush(out), 0);
    EXPECT_EQ(std::string(C(out->buffer->content), out->buffer->length), text + "&lt;");
    EXPECT_EQ(xmlOutputBufferClose(out), 0);

    out = xmlAllocOutputBuffer(xmlFindCharEncodingHandler("UTF-16LE"));
    ASSERT_NE(out, nullptr);
    ASSERT_NE(out->encoded, nullptr);
    EXPECT_EQ(xmlOutputBufferWriteString(out, "hi"), 0);
    EXPECT_EQ(xmlOutputBufferFlush(out), 0);
    // With an encoder the flush moves the text: `buffer` is emptied and the result waits in
    // `encoded`, so a caller has to know which of the two to read.
    EXPECT_EQ(out->buffer->length, 0u);
    EXPECT_EQ(std::string(C(out->encoded->content), out->encoded->length), utf16le("hi"));
    xmlOutputBufferClose(out);

    // Every other constructor puts its text buffer under the I/O scheme.
    xmlBufferPtr target = xmlBufferCreate();
    out = xmlOutputBufferCreateBuffer(target, nullptr);
    EXPECT_EQ(out->buffer->scheme, XML_ALLOC_IO);
    xmlOutputBufferClose(out);
    xmlBufferFree(target);
}

TEST(IOOutput, MissingArguments) {
    EXPECT_EQ(xmlOutputBufferCreateFile(nullptr, nullptr), nullptr);
    EXPECT_EQ(xmlOutputBufferCreateFd(-1, nullptr), nullptr);
    EXPECT_EQ(xmlOutputBufferCreateBuffer(nullptr, nullptr), nullptr);
    // The write callback is the one part that cannot be missing; a null close callback or a null
    // context is accepted.
    EXPECT_EQ(xmlOutputBufferCreateIO(nullptr, Sink::close, nullptr, nullptr), nullptr);
    EXPECT_EQ(xmlOutputBufferCreateFilename(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(xmlOutputBufferClose(nullptr), -1);
    EXPECT_EQ(xmlOutputBufferFlush(nullptr), -1);
    EXPECT_EQ(xmlOutputBufferWrite(nullptr, 1, "a"), -1);
    EXPECT_EQ(xmlOutputBufferWriteString(nullptr, "a"), -1);

    Sink sink;
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(Sink::write, nullptr, &sink, nullptr);
    ASSERT_NE(out, nullptr);
    // A length of zero or below is a successful write of nothing, while a null string is refused
    // with -1. Neither marks the buffer, so it can still be used.
    EXPECT_EQ(xmlOutputBufferWrite(out, -1, "a"), 0);
    EXPECT_EQ(xmlOutputBufferWrite(out, 0, "a"), 0);
    EXPECT_EQ(xmlOutputBufferWriteString(out, nullptr), -1);
    EXPECT_EQ(xmlOutputBufferWriteString(out, ""), 0);
    EXPECT_EQ(out->error, 0);
    EXPECT_EQ(xmlOutputBufferClose(out), 0);
    // Even the close makes no call when no text was ever held back.
    EXPECT_TRUE(sink.calls.empty());
}

TEST(IOOutput, FileNamesAndFileUris) {
    TempDir dir;
    const std::string d = dir.path();  // absolute: starts with '/'
    struct Case {
        std::string name;
        std::string file;
    };
    const Case cases[] = {
        {d + "/plain.xml", "plain.xml"},
        {"file://" + d + "/triple.xml", "triple.xml"},
        {"file://localhost" + d + "/localhost.xml", "localhost.xml"},
        {"FILE://LOCALHOST" + d + "/upper.xml", "upper.xml"},
        {"file:" + d + "/single.xml", "single.xml"},
        {d + "/with%20space.xml", "with space.xml"},
        {"file://" + d + "/esc%41ped.xml", "escAped.xml"},
    };
    for (const Case &c : cases) {
        xmlOutputBufferPtr out = xmlOutputBufferCreateFilename(c.name.c_str(), nullptr, 0);
        ASSERT_NE(out, nullptr) << c.name;
        EXPECT_EQ(xmlOutputBufferWriteString(out, "<x/>"), 0);
        EXPECT_EQ(xmlOutputBufferClose(out), 4) << c.name;
        // Read back under the decoded name: %20 becomes a space and %41 an 'A', in plain paths as
        // well as in URIs. The scheme and the localhost host are matched in either case.
        EXPECT_EQ(readFile(dir.file(c.file)), "<x/>") << c.name;
    }

    // A directory that does not exist: nothing opens, the reason is reported.
    ErrorLog log;
    std::string missing = d + "/no/such/dir.xml";
    EXPECT_EQ(xmlOutputBufferCreateFilename(missing.c_str(), nullptr, 0), nullptr);
    const RaisedError *e = log.find(XML_IO_ENOENT);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->message, "No such file or directory");
    // The error carries the name as the caller gave it.
    EXPECT_EQ(e->extra1, missing);
}

TEST(IOOutput, AllocationFailures) {
    xmlCharEncodingHandlerPtr utf16 = xmlFindCharEncodingHandler("UTF-16");
    long attempts = SweepAllocationFailures(
        [&] { return xmlAllocOutputBuffer(utf16); },
        [&](xmlOutputBufferPtr out, const SweepStep &step) {
            // A refused allocation must give no buffer, and must also leave an I/O error as the
            // last one and the full message in the captured text.
            return out == nullptr &&
                   xmlGetLastError() != nullptr && xmlGetLastError()->domain == XML_DOMAIN_IO &&
                       step.messages.find("Memory allocation failed : creating output buffer\n") !=
                       std::string::npos;
        },
        [](xmlOutputBufferPtr out) { xmlOutputBufferClose(out); });
    EXPECT_GT(attempts, 0);

    // Writing through an encoder: a failure anywhere is an error of the
    // buffer (or of its creation), never a short output reported as done.
    std::string text;
    // 9 characters repeated 3000 times give 27000 bytes, and 57000 once escaped, so both writes
    // below send output and grow buffers while allocations fail.
    for (int i = 0; i < 3000; i++) text += "text <&> ";
    EXPECT_GT(SweepAllocationFailures(
        [&]() -> std::string {
            Sink sink;
            xmlOutputBufferPtr out = xmlOutputBufferCreateIO(Sink::write, nullptr, &sink, utf16);
            if (out == nullptr) return "<no buffer>";
            // The results of both writes are ignored on purpose: an error stays with the buffer,
            // so the close has to report it.
            xmlOutputBufferWriteEscape(out, X(text.c_str()), nullptr);
            xmlOutputBufferWrite(out, static_cast<int>(text.size()), text.data());
            int closed = xmlOutputBufferClose(out);
            if (closed < 0) return "<failed>";
            // A close that claims success must agree with what the sink received. Whole, short or
            // miscounted output in a run with a refused allocation is turned down by the
            // predicate, which accepts only the two reported failures.
            return closed == static_cast<int>(sink.data.size()) ? sink.data : "<miscounted>";
        },
        [&](const std::string &r) { return r == "<no buffer>" || r == "<failed>"; }),
              0);
}

}  // namespace

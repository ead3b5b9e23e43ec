// The leak check around every test: it fails a test that keeps a block and
// lets exempted state through. The leaking bodies run in a child process, so
// this executable's own tests stay clean.
#include <gtest/gtest.h>

#include <orvex/orvex.h>

#include "support/fresh_process.h"
#include "support/leak_check.h"

namespace {

using orvex::test::FreshProcessResult;
using orvex::test::InFreshProcess;

void *kept;
void ignoreMessage(void *, const char *, ...) {}

TEST(LeakCheck, FailsATestThatKeepsABlock) {
    FreshProcessResult child;
    if (InFreshProcess({}, &child)) {
        kept = xmlMemStrdup("kept on purpose");
        return;
    }
    EXPECT_TRUE(child.exited);
    EXPECT_NE(child.status, 0);
    EXPECT_NE(child.output.find("Leak check: 1 block(s) more live than before the test"), std::string::npos)
        << child.output;
    EXPECT_NE(child.output.find("bytes: \"kept on purpose\\x00\""), std::string::npos) << child.output;
}

TEST(LeakCheck, AllowLeaksExemptsWhatItsScopeMakes) {
    FreshProcessResult child;
    if (InFreshProcess({}, &child)) {
        {
            orvex::test::AllowLeaks allow;
            kept = xmlMalloc(8);
        }
        kept = xmlRealloc(kept, 800);  // still exempt after a resize
        void *balanced = xmlMalloc(8);
        xmlFree(balanced);
        return;
    }
    EXPECT_TRUE(child.exited && child.status == 0) << child.output;
}

TEST(LeakCheck, AllowLeaksDoesNotCoverBlocksMadeOutsideIt) {
    FreshProcessResult child;
    if (InFreshProcess({}, &child)) {
        { orvex::test::AllowLeaks allow; }
        kept = xmlMalloc(8);
        return;
    }
    EXPECT_NE(child.status, 0) << child.output;
}

TEST(LeakCheck, SkipLeakCheckTurnsItOffForTheTest) {
    FreshProcessResult child;
    if (InFreshProcess({}, &child)) {
        orvex::test::SkipLeakCheck();
        kept = xmlMalloc(8);
        return;
    }
    EXPECT_TRUE(child.exited && child.status == 0) << child.output;
}

TEST(LeakCheck, RetainedLastErrorIsNotALeak) {
    xmlSetGenericErrorFunc(nullptr, ignoreMessage);
    __xmlSimpleError(XML_DOMAIN_TREE, XML_ERR_INTERNAL_ERROR, nullptr, "kept as the last error %s\n", "x");
    xmlSetGenericErrorFunc(nullptr, nullptr);
    ASSERT_NE(xmlGetLastError(), nullptr);
}

}  // namespace

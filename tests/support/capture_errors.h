// Captures what the library writes through the generic error function.
//
//   orvex::test::CaptureGenericErrors errors;   // installs on this thread
//   xmlMemFree(p);
//   EXPECT_EQ(errors.text(), "...");
//
// The destructor puts the previous function and context back. Messages are
// formatted with vsnprintf exactly as the default function would print them.
#pragma once

#include <string>

#include <orvex/xmlerror.h>

namespace orvex::test {

class CaptureGenericErrors {
public:
    CaptureGenericErrors();
    ~CaptureGenericErrors();
    CaptureGenericErrors(const CaptureGenericErrors &) = delete;
    CaptureGenericErrors &operator=(const CaptureGenericErrors &) = delete;

    const std::string &text() const { return text_; }
    // Returns the text captured so far and starts again from empty.
    std::string take();

private:
    static void capture(void *ctx, const char *msg, ...);

    std::string text_;
    void *oldContext_;
    xmlGenericErrorFunc oldFunction_;
};

}  // namespace orvex::test

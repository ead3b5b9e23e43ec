/*
 * hello.c: starts the library, prints its version and the XML 1.0
 * character classes of a few code points. The smallest program that links
 * orvex.
 */
#include <stdio.h>
#include <orvex/orvex.h>

static void classify(unsigned int cp) {
    printf("U+%04X %-7s%-6s%-10s%-6s%-10s%-9s%s\n", cp,
           xmlIsChar(cp) ? "char" : "-",
           xmlIsBlank(cp) ? "blank" : "",
           xmlIsBaseChar(cp) ? "base-char" : "",
           xmlIsDigit(cp) ? "digit" : "",
           xmlIsCombining(cp) ? "combining" : "",
           xmlIsExtender(cp) ? "extender" : "",
           xmlIsIdeographic(cp) ? "ideographic" : "");
}

int main(void) {
    static const unsigned int samples[] = {0x09, 0x41, 0x37, 0xB7, 0xD7, 0x0300, 0x0660,
                                           0x3007, 0x4E2D, 0xD800, 0xFFFE, 0x10000};
    size_t i;

    ORVEX_TEST_VERSION
    xmlInitParser();
    printf("orvex %s (%s)\n", ORVEX_DOTTED_VERSION, xmlParserVersion);
    for (i = 0; i < sizeof samples / sizeof samples[0]; i++) classify(samples[i]);
    xmlCleanupParser();
    return 0;
}

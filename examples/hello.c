/*
 * hello.c: starts the library, prints its version and classifies a few
 * code points. The smallest program that links orvex.
 */
#include <stdio.h>
#include <orvex/orvex.h>

int main(void) {
    ORVEX_TEST_VERSION
    xmlInitParser();
    printf("orvex %s (%s)\n", ORVEX_DOTTED_VERSION, xmlParserVersion);
    xmlCleanupParser();
    return 0;
}

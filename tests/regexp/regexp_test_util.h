// Helpers shared by the regular-expression tests.
#pragma once

#include <string>

#include <orvex/xmlregexp.h>

inline const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// A compiled expression, freed with its scope.
struct Regexp {
    explicit Regexp(const std::string &pattern) : re(xmlRegexpCompile(X(pattern.c_str()))) {}
    ~Regexp() { xmlRegFreeRegexp(re); }
    Regexp(const Regexp &) = delete;
    Regexp &operator=(const Regexp &) = delete;
    int exec(const std::string &s) const { return xmlRegexpExec(re, X(s.c_str())); }
    xmlRegexpPtr re;
};

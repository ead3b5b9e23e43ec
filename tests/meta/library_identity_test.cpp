// The suites exercise the library this build produced, not another copy that
// the dynamic linker happened to find first.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <string>

#include <orvex/xmlversion.h>

namespace {

std::string canonical(const char *path) {
    char resolved[PATH_MAX];
    if (realpath(path, resolved) == nullptr) return {};
    return resolved;
}

TEST(LibraryIdentity, LoadedLibraryIsTheOneJustBuilt) {
    // The executables are position independent, so the address of a library
    // function is its definition inside the loaded object, not a stub.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&xmlCheckVersion), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    std::string built = canonical(ORVEX_BUILT_LIBRARY);
    ASSERT_FALSE(built.empty()) << ORVEX_BUILT_LIBRARY << " does not exist";
    EXPECT_EQ(canonical(info.dli_fname), built) << "loaded from " << info.dli_fname;
}

}  // namespace

/*
 * Runs the current test again in a spawned copy of the running executable. The function is reached
 * once in each process: the parent finds no matching marker variable, starts the child with the
 * marker set, drains its output through a pipe and collects its status; the child finds its own
 * test name in the marker and returns at once, so the test body goes on.
 */
#include "support/fresh_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace orvex::test {
namespace {

// Set in the child to the full name of the test it is to run.
constexpr char kMarker[] = "ORVEX_TEST_FRESH_PROCESS";

std::string currentTestName() {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) return {};
    return std::string(info->test_suite_name()) + "." + info->name();
}

bool keepVariable(const char *entry, const Environment &env) {
    const char *eq = std::strchr(entry, '=');
    std::string name(entry, eq == nullptr ? std::strlen(entry) : static_cast<size_t>(eq - entry));
    // The child must not overwrite the parent's report file.
    if (name == kMarker || name == "GTEST_OUTPUT") return false;
    // Variables the caller sets are left out here and appended later, so each has just the
    // caller's value.
    for (const auto &[key, value] : env)
        if (key == name) return false;
    return true;
}

}  // namespace

bool InFreshProcess(const Environment &env, FreshProcessResult *result) {
    std::string test = currentTestName();
    const char *marker = std::getenv(kMarker);
    // Without this match the child would start a child of its own, and so on without end.
    if (marker != nullptr && test == marker) return true;

    std::vector<std::string> envStrings;
    for (char **e = environ; *e != nullptr; e++)
        if (keepVariable(*e, env)) envStrings.emplace_back(*e);
    for (const auto &[key, value] : env) envStrings.push_back(key + "=" + value);
    envStrings.push_back(std::string(kMarker) + "=" + test);
    // The pointers refer into envStrings, so they are taken only once that vector is complete; a
    // later push_back could move the strings.
    std::vector<char *> envp;
    for (auto &s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + test;
    std::string color = "--gtest_color=no";
    char *argv[] = {exe.data(), filter.data(), color.data(), nullptr};

    FreshProcessResult local;
    FreshProcessResult &out = result != nullptr ? *result : local;
    out = FreshProcessResult();

    int fds[2];
    // Close-on-exec keeps the original pipe ends out of the child, which holds just the two
    // duplicates made below.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    pid_t pid;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or the read loop would never see the end of the
    // output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        ADD_FAILURE() << "posix_spawn: " << std::strerror(rc);
        return false;
    }
    char buf[4096];
    ssize_t n;
    // Reading to the end comes before waitpid, because a child blocked on a full pipe would never
    // exit.
    while ((n = read(fds[0], buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        out.output.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    out.exited = WIFEXITED(wstatus);
    // An exit with code 1 gives exited true and status 1; an abort gives false and SIGABRT.
    out.status = out.exited ? WEXITSTATUS(wstatus) : WTERMSIG(wstatus);

    if (result == nullptr) {
        // Exit status 0 is not enough: a filter that matches no test also exits with 0 by default,
        // but reports 0 tests.
        bool ranOne = out.output.find("[  PASSED  ] 1 test.") != std::string::npos;
        EXPECT_TRUE(out.exited && out.status == 0 && ranOne)
            << "The child process running " << test << " did not pass:\n" << out.output;
    }
    return false;
}

}  // namespace orvex::test

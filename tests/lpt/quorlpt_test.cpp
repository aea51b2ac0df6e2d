#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Arguments are given already quoted for the shell.
Outcome runTool(const std::string& prefix, const std::string& arguments) {
    const auto dir = std::filesystem::temp_directory_path();
    const auto out = dir / ("quor-lpt-test-" + std::to_string(getpid()) + ".out");
    const auto err = dir / ("quor-lpt-test-" + std::to_string(getpid()) + ".err");
    const std::string command = prefix + "'" QUOR_LPT_TOOL "' " + arguments + " >'" + out.string() +
                                "' 2>'" + err.string() + "' </dev/null";
    const int status = std::system(command.c_str());
    Outcome outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return outcome;
}

TEST(QuorLptToolTest, Outcomes) {
    struct Case {
        std::string arguments;
        int exitCode;
        std::string out;  // exact when it ends in a line feed, else a part of it
        std::string errPart;
    };
    const Case cases[] = {
        {"--simulate '?'", 0, "01000011\n", ""},
        {"--simulate --port=0x278 --status-port 0x27A --timeout 50 '?'", 0, "01000011\n", ""},
        {"--simulate --reply-chars 2 '?'", 0, "01\n", ""},
        {"--help", 0, "Usage: quor-lpt", ""},
        {"--version", 0, "quor-lpt ", ""},
        {"--simulate", 2, "", "no command given"},
        {"--simulate '?' T", 2, "", "exactly one command"},
        {"--frobnicate '?'", 2, "", "unknown option --frobnicate"},
        {"--port 0x10000 '?'", 2, "", "--port wants a number"},
        {"--timeout", 2, "", "--timeout needs a value"},
        {"--port 0xFFFF '?'", 2, "", "--status-port"},
        // Refused before any port is touched, even as root.
        {"--port 0xCF9 '?'", 2, "", "--port 0xCF9 is not a register of a parallel port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome outcome = runTool("", c.arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
        if (!c.out.empty() && c.out.back() == '\n') {
            EXPECT_EQ(outcome.out, c.out);
        } else {
            EXPECT_NE(outcome.out.find(c.out), std::string::npos) << outcome.out;
        }
        EXPECT_NE(outcome.err.find(c.errPart), std::string::npos) << outcome.err;
    }
}

TEST(QuorLptToolTest, WithoutPermissionSaysWhatIsNeeded) {
    std::string prefix;
    if (geteuid() == 0) {
        // Root keeps its capabilities; run the tool with all of them dropped.
        if (!std::filesystem::exists("/usr/bin/setpriv")) {
            GTEST_SKIP() << "running as root and setpriv is missing";
        }
        prefix = "/usr/bin/setpriv --inh-caps=-all --bounding-set=-all ";
    }
    const Outcome outcome = runTool(prefix, "--port 0x378 '?'");
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find("0x378"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("CAP_SYS_RAWIO"), std::string::npos) << outcome.err;
}

}  // namespace

// The trace file a user names: created private, emptied when it exists, never reached through a
// planted symbolic link, and a clear error when it cannot be opened.
#include "usb/tracefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class TraceFileTest : public ::testing::Test {
  public:
    TraceFileTest() {
        char pattern[] = "/tmp/quor-tracefile-XXXXXX";
        folder = ::mkdtemp(pattern);
    }
    ~TraceFileTest() override { std::system(("rm -rf '" + folder + "'").c_str()); }

    static std::string contents(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string folder;
};

TEST_F(TraceFileTest, NewFileIsPrivateAndOldContentIsReplaced) {
    const std::string path = folder + "/unit.trace";
    std::ofstream(path) << "an old trace that is much longer than the new one\n";
    ::chmod(path.c_str(), 0666);
    {
        auto file = usb::TraceFile::create(path);
        file->writeLine("first");
        EXPECT_EQ(contents(path), "first\n");  // each line reaches the file at once
        file->writeLine("second");
    }
    EXPECT_EQ(contents(path), "first\nsecond\n");
    struct stat old {};
    ASSERT_EQ(::stat(path.c_str(), &old), 0);
    EXPECT_EQ(old.st_mode & 0777, 0600u);  // an existing file is made private too

    const std::string fresh = folder + "/fresh.trace";
    usb::TraceFile::create(fresh);
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(TraceFileTest, RefusalsNameTheFileAndTheReason) {
    const std::string target = folder + "/target";
    std::ofstream(target) << "kept\n";
    const std::string link = folder + "/link.trace";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    struct Case {
        std::string path;
        std::string reason;
    };
    const std::string fifo = folder + "/fifo.trace";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string hardLink = folder + "/hard.trace";
    ASSERT_EQ(::link(target.c_str(), hardLink.c_str()), 0);
    for (const Case& c :
         {Case{link, "it is a symbolic link"}, Case{hardLink, "it has other names (hard links)"},
          Case{fifo, "it is not a regular file"},  // refused, not waited on
          Case{"/dev/null", "it is not a regular file"},
          Case{folder + "/missing/unit.trace", "No such file or directory"},
          Case{folder, "Is a directory"}}) {
        try {
            usb::TraceFile::create(c.path);
            ADD_FAILURE() << c.path << " opened";
        } catch (const usb::TraceFileError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "cannot open the trace file " + c.path + ": " + c.reason);
        }
    }
    EXPECT_EQ(contents(target), "kept\n");
}

TEST_F(TraceFileTest, FileOfAnotherUserIsRefusedAndKeepsItsContent) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
    const std::string path = folder + "/theirs.trace";
    std::ofstream(path) << "theirs\n";
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    EXPECT_THROW(usb::TraceFile::create(path), usb::TraceFileError);
    EXPECT_EQ(contents(path), "theirs\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u);
}

TEST_F(TraceFileTest, FileStopsGrowingAtItsLimitAndSaysSo) {
    const std::string path = folder + "/capped.trace";
    {
        auto file = usb::TraceFile::create(path, 100);
        for (int k = 0; k < 1000; ++k) file->writeLine("0123456789");
    }
    const std::string text = contents(path);
    EXPECT_EQ(text.substr(0, 99), [] {
        std::string lines;
        for (int k = 0; k < 9; ++k) lines += "0123456789\n";
        return lines;
    }());
    EXPECT_EQ(text.substr(99),
              "(the file reached its limit of 100 bytes; nothing more is written)\n");
}

}  // namespace

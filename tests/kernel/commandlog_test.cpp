/*
 * Checks that the command log writes plain files with control characters escaped, and that it
 * refuses a path which leads through a link or ends in something other than a plain file. Every
 * test works in its own temporary folder, where a file outside the log's business shows whether an
 * open reached through to it. The last test runs the virtual unit tool itself to see the same
 * refusal from its command line.
 */
#include "sim/commandlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as empty.
std::string readBack(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// A fresh folder per test, holding a file that is not the log's to touch.
class CommandLogTest : public ::testing::Test {
  protected:
    CommandLogTest() {
        // mkdtemp replaces the X's in place, so it needs a writable string of its own.
        std::string pattern = (fs::temp_directory_path() / "commandlog-XXXXXX").string();
        m_dir = mkdtemp(pattern.data());
        fs::create_directory(m_dir / "elsewhere");
        writeFile(precious(), "keep me\n");
    }
    // remove_all deletes a symbolic link itself and does not follow it, so links planted by a test
    // cannot lead the clean-up out of the folder.
    ~CommandLogTest() override { fs::remove_all(m_dir); }

    fs::path precious() const { return m_dir / "elsewhere" / "precious"; }
    fs::path m_dir;
};

TEST_F(CommandLogTest, CreatesOrEmptiesAPlainFileAndEscapesWhatItWrites) {
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "existing file" : "new file");
        const fs::path path = m_dir / "units.log";
        if (existed) writeFile(path, "an earlier run\n");
        std::string error;
        {
            auto log = sim::CommandLog::open(path.string(), &error);
            ASSERT_NE(log, nullptr) << error;
            // The log is closed at the end of this inner block, before the file is read back.
            log->write(1, "F2000");
            // The length is given because the text contains a zero byte, which would otherwise end
            // it. A line feed comes out as \x0A and a backslash doubled, so one command stays one
            // line.
            log->write(2, std::string("F1\n2\t\x1B[2J\\\xFF\0x", 13));
        }
        EXPECT_EQ(readBack(path), "1\tF2000\n2\tF1\\x0A2\\x09\\x1B[2J\\\\\\xFF\\x00x\n");
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_write, fs::perms::none);
        fs::remove(path);
    }
}

TEST_F(CommandLogTest, RefusesPlantedFilesAndLinkedFolders) {
    struct Case {
        const char* name;
        // Puts the obstacle in place before the open; the trailing slash row needs none.
        std::function<void(const fs::path& dir)> plant;
        std::string path;  // relative to the test's folder
    };
    const Case cases[] = {
        {"hard link", [&](const fs::path& d) { fs::create_hard_link(precious(), d / "log"); },
         "log"},
        {"symbolic link", [&](const fs::path& d) { fs::create_symlink(precious(), d / "log"); },
         "log"},
        {"dangling link",
         [&](const fs::path& d) { fs::create_symlink(d / "elsewhere" / "new", d / "log"); }, "log"},
        {"link to /dev/zero", [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "log"); },
         "log"},
        {"pipe without a reader", [](const fs::path& d) { mkfifo((d / "log").c_str(), 0600); },
         "log"},
        {"folder", [](const fs::path& d) { fs::create_directory(d / "log"); }, "log"},
        {"linked folder in the path",
         [](const fs::path& d) { fs::create_directory_symlink(d / "elsewhere", d / "via"); },
         "via/precious"},
        {"linked folder, new file",
         [](const fs::path& d) { fs::create_directory_symlink(d / "elsewhere", d / "via"); },
         "via/new"},
        {"trailing slash", [](const fs::path&) {}, "elsewhere/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant(m_dir);
        std::string error;
        EXPECT_EQ(sim::CommandLog::open((m_dir / c.path).string(), &error), nullptr);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(readBack(precious()), "keep me\n");
        // The dangling link and via/new both lead to this name, so its presence would mean that
        // the open had followed a link and created a file.
        EXPECT_FALSE(fs::exists(m_dir / "elsewhere" / "new"));
        // Clears the names the next row plants again. Removing the hard link leaves the precious
        // file with its other name.
        fs::remove_all(m_dir / "log");
        fs::remove(m_dir / "via");
    }
}

// The tool itself opens the log before it looks for /dev/uhid: a refused log ends it at once,
// with the file untouched, whether or not the units could have been made.
TEST_F(CommandLogTest, ToolRefusesAHardLinkedLogBeforeAnythingElse) {
    fs::create_hard_link(precious(), m_dir / "log");
    const std::string err = (m_dir / "err").string();
    const std::string command = "'" QUOR_VIRTUAL_UNIT_TOOL "' --log '" + (m_dir / "log").string() +
                                "' 2>'" + err + "' </dev/null >/dev/null";
    const int status = std::system(command.c_str());
    // Status 1 tells the tool's own refusal from the shell's 127 for a program it cannot find.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_NE(readBack(err).find("cannot write the log"), std::string::npos) << readBack(err);
    EXPECT_EQ(readBack(precious()), "keep me\n");
}

}  // namespace

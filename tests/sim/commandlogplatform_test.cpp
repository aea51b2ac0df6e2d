// The command log of quor serve --simulate is opened as safely as a wire trace.
#include "sim/commandlogplatform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "sim/simhidplatform.h"

namespace {

TEST(CommandLogPlatform, RefusesALinkOrFifoAndWritesAPrivateFile) {
    char pattern[] = "/tmp/quor-commandlog-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    const std::string target = folder + "/target";
    std::ofstream(target) << "kept\n";
    const std::string link = folder + "/link.log";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const std::string fifo = folder + "/fifo.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    sim::SimHidPlatform inner;
    inner.addUnit();
    for (const std::string& refused : {link, fifo}) {
        try {
            sim::CommandLogPlatform platform(inner, refused);
            ADD_FAILURE() << refused << " opened";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(
                std::string(e.what()).find("cannot create the command log " + refused + ": it is"),
                std::string::npos)
                << e.what();
        }
    }
    std::stringstream kept;
    kept << std::ifstream(target).rdbuf();
    EXPECT_EQ(kept.str(), "kept\n");

    const std::string path = folder + "/commands.log";
    {
        sim::CommandLogPlatform platform(inner, path);
        usb::OpenError error{};
        auto device = platform.open(inner.unitPath(1), &error);
        ASSERT_TRUE(device);
        std::uint8_t report[65] = {0, 'V'};
        EXPECT_TRUE(device->write(report));
    }
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    EXPECT_NE(text.str().find("\tV\n"), std::string::npos) << text.str();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace

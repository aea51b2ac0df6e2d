#pragma once

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/simhidplatform.h"
#include "usb/hidplatform.h"

namespace usb::test {

// A file standing in for a unit's device node: flock treats both alike. Windows locks a unit by
// its device interface path alone, so there it is a path of that form no device has.
class NodeFile {
  public:
#if defined(_WIN32)
    NodeFile() {
        static int made = 0;
        m_path = "\\\\?\\hid#quor-test#" + std::to_string(_getpid()) + "-" + std::to_string(++made);
    }
#else
    NodeFile() {
        char name[] = "/tmp/quor-unitlock-XXXXXX";
        const int fd = mkstemp(name);
        close(fd);
        m_path = name;
    }
    ~NodeFile() {
        std::remove(m_path.c_str());
    }
#endif
    const std::string& path() const {
        return m_path;
    }

  private:
    std::string m_path;
};

// Simulated units behind paths that are real files, so discovery's locking is seen.
class FileBackedPlatform : public HidPlatform {
  public:
    FileBackedPlatform(sim::SimHidPlatform& units, std::map<std::string, std::string> paths)
        : m_units(units), m_paths(std::move(paths)) {}
    std::vector<std::string> enumerate() override {
        std::vector<std::string> out;
        for (const auto& path : m_units.enumerate()) out.push_back(m_paths.at(path));
        return out;
    }
    std::unique_ptr<HidDevice> open(const std::string& path, OpenError* error) override {
        for (const auto& [simPath, file] : m_paths) {
            if (file == path) return m_units.open(simPath, error);
        }
        return nullptr;
    }

  private:
    sim::SimHidPlatform& m_units;
    std::map<std::string, std::string> m_paths;
};

}  // namespace usb::test

#pragma once

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "instrument/linkthread.h"
#include "scpi/server.h"
#include "sim/simhidplatform.h"

// A server on a free loopback port in front of simulated units, its network thread running.
class ServerFixture : public ::testing::Test {
  protected:
    void startServer(int units = 2, scpi::ServerOptions options = {}) {
        for (int k = 1; k <= units; ++k) {
            sim::UnitConfig config;
            config.serialNumber = std::to_string(4710 + k);
            config.levelOption = k == 1;
            config.productString = k == 1 ? "QUOR-2-20" : "VELD-0.5-6";
            config.fmin = k == 1 ? 2000.0 : 500.0;
            config.fmax = k == 1 ? 20000.0 : 6000.0;
            platform.addUnit(config);
        }
        platform.setDefaultLatency(std::chrono::microseconds(0));
        for (int k = 1; k <= units; ++k) platform.setLatency(k, std::chrono::microseconds(0));
        link = std::make_unique<instrument::LinkThread>(platform);
        options.port = 0;
        server =
            std::make_unique<scpi::Server>(io, *link, options, [this](const std::string& line) {
                std::lock_guard lock(logMutex);
                log.push_back(line);
            });
        server->start();
        ioThread = std::thread([this] { server->run(); });
    }

    void TearDown() override {
        if (server) {
            std::promise<void> stopped;
            asio::post(io, [&] {
                server->stop();
                stopped.set_value();
            });
            stopped.get_future().wait();
            io.stop();
        }
        if (ioThread.joinable()) ioThread.join();
        server.reset();
        link.reset();
    }

    // Runs a job on the units' thread, which owns the simulated platform, and waits for it.
    template <typename Job>
    auto onUnits(Job job) {
        std::packaged_task<decltype(job(platform))()> task([&] { return job(platform); });
        auto result = task.get_future();
        link->post([&task](usb::UsbLink&) { task(); });
        return result.get();
    }

    // The simulated cable of a unit pulled out and put back.
    void unplug(int unit) {
        onUnits([unit](sim::SimHidPlatform& p) {
            p.unplug(unit);
            return 0;
        });
    }
    void plugBack(int unit) {
        onUnits([unit](sim::SimHidPlatform& p) {
            p.plugBack(unit);
            return 0;
        });
    }

    std::vector<std::string> commandsOf(int unit) {
        return onUnits([unit](sim::SimHidPlatform& p) {
            std::vector<std::string> list;
            for (const auto& entry : p.commandLog()) {
                if (entry.unit == unit) list.push_back(entry.command);
            }
            return list;
        });
    }

    bool logHas(const std::string& part) {
        std::lock_guard lock(logMutex);
        for (const auto& line : log) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }

    // A blocking client; every read is bounded so a missing answer fails the test, not hangs it.
    class Client {
      public:
        // `from`: the loopback address the client connects from, as another host would.
        explicit Client(std::uint16_t port, const std::string& from = "127.0.0.1")
            : m_socket(m_io) {
            m_socket.open(asio::ip::tcp::v4());
            m_socket.bind({asio::ip::make_address(from), 0});
            m_socket.connect({asio::ip::make_address("127.0.0.1"), port});
        }
        void send(const std::string& line) { asio::write(m_socket, asio::buffer(line + "\n")); }
        std::string receive(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
            asio::error_code ec;
            std::size_t n = 0;
            bool done = false;
            asio::async_read_until(m_socket, asio::dynamic_buffer(m_buffer), '\n',
                                   [&](asio::error_code e, std::size_t size) {
                                       ec = e;
                                       n = size;
                                       done = true;
                                   });
            m_io.restart();
            m_io.run_for(limit);
            if (!done) {
                m_socket.cancel();
                m_io.restart();
                m_io.run();
                return "<no answer>";
            }
            if (ec) return "<" + ec.message() + ">";
            std::string line = m_buffer.substr(0, n - 1);
            m_buffer.erase(0, n);
            return line;
        }
        std::string query(const std::string& line) {
            send(line);
            return receive();
        }
        // True once the server has closed the connection.
        bool closedByServer(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
            return receive(limit).find("End of file") != std::string::npos;
        }
        asio::ip::tcp::socket& socket() { return m_socket; }

      private:
        asio::io_context m_io;
        asio::ip::tcp::socket m_socket;
        std::string m_buffer;
    };

    sim::SimHidPlatform platform;
    asio::io_context io;
    std::unique_ptr<instrument::LinkThread> link;
    std::unique_ptr<scpi::Server> server;
    std::thread ioThread;
    std::mutex logMutex;
    std::vector<std::string> log;
};

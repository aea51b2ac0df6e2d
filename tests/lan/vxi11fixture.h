#pragma once

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "instrument/linkthread.h"
#include "lan/vxi11server.h"
#include "scpi/server.h"
#include "sim/simhidplatform.h"

// A server on free loopback ports (raw socket and VXI-11) in front of simulated units, its
// network thread running.
class Vxi11Fixture : public ::testing::Test {
  protected:
    void startServer(scpi::ServerOptions options = {},
                     std::optional<lan::PortmapperRegistration> portmapper = std::nullopt) {
        for (int k = 1; k <= 2; ++k) {
            sim::UnitConfig config;
            config.serialNumber = std::to_string(4710 + k);
            config.productString = k == 1 ? "QUOR-2-20" : "VELD-0.5-6";
            config.fmin = k == 1 ? 2000.0 : 500.0;
            config.fmax = k == 1 ? 20000.0 : 6000.0;
            platform.addUnit(config);
        }
        platform.setDefaultLatency(std::chrono::microseconds(0));
        for (int k = 1; k <= 2; ++k) platform.setLatency(k, std::chrono::microseconds(0));
        link = std::make_unique<instrument::LinkThread>(platform);
        options.address = "127.0.0.1";
        options.port = 0;
        options.vxi11.port = 0;
        if (!portmapper) options.vxi11.registerWithPortmapper = false;
        server =
            std::make_unique<scpi::Server>(io, *link, options, [this](const std::string& line) {
                std::lock_guard lock(logMutex);
                log.push_back(line);
            });
        vxi11 = std::make_unique<lan::Vxi11Server>(*server);
        vxi11->start(std::move(portmapper));
        server->start();
        ioThread = std::thread([this] { server->run(); });
    }

    void stopServer() {
        if (!server) return;
        std::promise<void> stopped;
        asio::post(io, [&] {
            vxi11->stop();
            server->stop();
            stopped.set_value();
        });
        stopped.get_future().wait();
        io.stop();
        if (ioThread.joinable()) ioThread.join();
        vxi11.reset();
        server.reset();
        link.reset();
    }

    void TearDown() override { stopServer(); }

    // Something read on the network thread.
    template <typename Job>
    auto onNetwork(Job job) {
        std::packaged_task<decltype(job())()> task(job);
        auto result = task.get_future();
        asio::post(io, [&task] { task(); });
        return result.get();
    }

    bool logHas(const std::string& part) {
        std::lock_guard lock(logMutex);
        for (const auto& line : log) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }

    sim::SimHidPlatform platform;
    asio::io_context io;
    std::unique_ptr<instrument::LinkThread> link;
    std::unique_ptr<scpi::Server> server;
    std::unique_ptr<lan::Vxi11Server> vxi11;
    std::thread ioThread;
    std::mutex logMutex;
    std::vector<std::string> log;
};

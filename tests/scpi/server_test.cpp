#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "serverfixture.h"

namespace {

using namespace std::chrono_literals;

class ScpiServer : public ServerFixture {
  protected:
    // The code of the first error a line leaves in the queue, with its comma ("-222,").
    static std::string errorCodeAfter(Client& client, const std::string& line) {
        client.send(line);
        const std::string error = client.query("SYST:ERR?");
        return error.substr(0, error.find(',') + 1);
    }
};

TEST_F(ScpiServer, IdentifiesAndSetsAndReadsBackTheFrequency) {
    startServer();
    Client client(server->port());
    EXPECT_EQ(client.query("*IDN?"), "QUOR,QUOR-2-20,4711,V2.14 2019-03-07");
    client.send("sour:freq:cw 2.5 GHz");
    EXPECT_EQ(client.query("FREQ?"), "2.5E+09");
    client.send("FREQUENCY 4.5001E9");
    EXPECT_EQ(client.query("freq?;:SYST:ERR?"), "4.5001E+09;0,\"No error\"");
    EXPECT_EQ(client.query("FREQ? MAX;FREQ? MIN"), "2E+10;2E+09");
    const auto sent = commandsOf(1);
    EXPECT_NE(std::find(sent.begin(), sent.end(), "F2500"), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "F4500.1"), sent.end());
}

TEST_F(ScpiServer, EachFaultQueuesItsCode) {
    startServer();
    Client client(server->port());
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"FREQ 30000", "-222,"},
        {"FREQ 1 GHZ", "-222,"},
        {"FREQ:NOPE 1", "-113,\"Undefined header;FREQ:NOPE\""},
        {"FREQ:STAR:POIN?", "-113,"},
        // A header without a leading ":" continues the path of the one before it.
        {"FREQ:STAR 2 GHZ;FREQ:STOP 3 GHZ",
         "-113,\"Undefined header;FREQ:STOP (read as FREQ:FREQ:STOP)\""},
        {"SOUR2:FREQ 3000", "-114,"},
        {"DIAG:VOLT10?", "-114,"},
        {"*SAV 1 HZ", "-138,"},
        {"FREQ 3000 V", "-131,"},
        {"FREQ", "-109,"},
        {"*IDN? 1", "-108,"},
        {"FREQ 'x'", "-104,"},
        {"FREQ:MODE CIRCLE", "-224,"},
        {"*SAV 100", "-222,"},
        {"*OPC;;", "-102,"},
        {"INIT", "-221,"},
        {"DIAG:RAW R0001", "-104,"},
        // Which point of a list is refused, counted from 1.
        {"LIST:FREQ 2E9,3E9,1", "-222,\"Data out of range;list point 3: 1E+00 is outside "},
        {"LIST:FREQ 99999 MHZ", "-222,\"Data out of range;list point 1: 9.9999E+10 is outside "},
        {"LIST:FREQ 2E9,'x'", "-104,\"Data type error;list point 2: a number was expected\""},
        {"LIST:FREQ 2E9,3 V", "-131,\"Invalid suffix;list point 2: V\""},
        {"LIST:FREQ?", "-221,"},  // the list is empty
        {"FREQ 3000", "-222,"},   // Hz: far below the unit's range
        {"*IDN1?", "-113,"},      // a common header takes no suffix
        {"FREQ (3000)", "-178,"},
        // No trigger source: a trigger is known and ignored, not an unknown header.
        {"*TRG",
         "-211,\"Trigger ignored;no sweep is armed for a bus trigger; TRIG:SOUR BUS and INIT arm "
         "one\""},
        {"*TRG 1", "-108,"},
        // Malformed queries answer as failed ones do.
        {"FREQ? 1,2", "-108,"},
        {"FREQ? 1 2", "-102,"},
        {"FREQUENCYXXXX?", "-112,"},
        {"FREQ? (1)", "-178,"},
        {"FREQ:STAR? NOW", "-224,"},
        {"POW? MIN,MAX", "-108,"},
        // A fault that ends the line answers for the queries it keeps from running, once.
        {"FREQ ?", "-102,"},
        {";FREQ?", "-102,"},
        {":;*IDN?", "-102,"},
        {"FREQ 1 2;FREQ?;*IDN?", "-102,"},
        {"*OPC \"x?\" 1", "-102,"},  // the "?" in a string asks nothing: no answer
        // A unit command is at most 16 printable characters.
        {"DIAG:RAW 'R0001R0001R0001R0'", "-224,"},
        {"DIAG:RAW? 'R0001\x1b'", "-224,"},
        {"DIAG:RAW 'R0001\r'", "-224,"},
        {"DIAG:RAW ''", "-224,\"Illegal parameter value;the unit command is empty\""},
        {"DIAG:RAW? '  '", "-224,\"Illegal parameter value;the unit command is empty\""},
    };
    for (const auto& c : cases) {
        client.send(c.line);
        // A failed query still answers, with SCPI's "not a number".
        const std::string line = c.line;
        if (line.find('?') != std::string::npos && line.find("\"x?\"") == std::string::npos) {
            EXPECT_EQ(client.receive(), scpi::CommandSet::kNotANumber) << c.line;
        }
        const std::string error = client.query("SYST:ERR?");
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.line << " gave " << error;
        EXPECT_EQ(client.query("SYST:ERR:COUN?"), "0") << c.line;
    }
    // Nothing out of range reached the unit.
    for (const auto& command : commandsOf(1)) EXPECT_NE(command, "F30000");
}

TEST_F(ScpiServer, LevelNeedsTheOptionAndStaysInRange) {
    startServer();
    Client client(server->port());
    client.send("POW 5 DBM");
    EXPECT_EQ(client.query("POW?;SYST:ERR?"), "5;0,\"No error\"");
    EXPECT_EQ(errorCodeAfter(client, "POW 40"), "-222,");
    // More digits than a unit command holds: the fraction is rounded to what fits.
    client.send("POW 1.23456789012345");
    EXPECT_EQ(client.query("SYST:ERR?"), "0,\"No error\"");
    const auto sent = commandsOf(1);
    EXPECT_EQ(sent.back().substr(0, 14), "L1.23456789012");
    EXPECT_LE(sent.back().size(), 16u);
    EXPECT_EQ(errorCodeAfter(client, "INST:NSEL 2;:POW 5"), "-241,");
}

// What the unit is (its identity, its level control option and limits) is read once for the
// unit found under the number: *IDN?, *OPT? and the level's limits then ask it nothing, and POW?
// asks for the level alone. A unit gone is still asked before its facts are given, and the unit
// found back under the number is read anew.
TEST_F(ScpiServer, WhatTheUnitIsIsReadOnceForTheUnitFound) {
    startServer();
    Client client(server->port());
    EXPECT_EQ(client.query("*OPT?;:POW? MAX"), "LEVEL;10");
    auto clearLog = [this] {
        onUnits([](sim::SimHidPlatform& p) {
            p.clearCommandLog();
            return 0;
        });
    };
    clearLog();
    EXPECT_EQ(client.query("*IDN?;*OPT?;:POW? MIN;POW? MAX;:LIST:POW 1;:LIST:POW?;:SYST:ERR?"),
              "QUOR,QUOR-2-20,4711,V2.14 2019-03-07;LEVEL;-10;10;1;0,\"No error\"");
    EXPECT_EQ(commandsOf(1), std::vector<std::string>{});
    EXPECT_EQ(client.query("POW?"), "9.5");
    EXPECT_EQ(commandsOf(1), std::vector<std::string>{"R0048"});

    unplug(1);
    EXPECT_EQ(client.query("FREQ?;:SYST:ERR?"), "9.91E37;-240,\"Hardware error;unit 1 is gone\"");
    for (const char* query : {"*OPT?", "*IDN?"}) {
        EXPECT_EQ(client.query(std::string(query) + ";:SYST:ERR?"),
                  "9.91E37;-240,\"Hardware error;unit 1 is gone\"")
            << query;
    }

    // Back under its serial, with nothing else changed but the option gone.
    onUnits([](sim::SimHidPlatform& p) {
        p.unit(1).setLocation(43, "No");
        p.plugBack(1);
        return 0;
    });
    EXPECT_EQ(client.query("INST:REFR;*OPC?"), "1");
    EXPECT_EQ(client.query("*OPT?;:POW? MAX;:SYST:ERR?"),
              "0;9.91E37;-241,\"Hardware missing;unit 1 has no level control option\"");
}

TEST_F(ScpiServer, StatusByteAndEventRegistersFollowErrors) {
    startServer();
    Client client(server->port());
    client.send("*ESE 48;*SRE 32;BOGUS;FREQ 99999");
    // Error queue (4) + event summary (32) + master summary (64).
    EXPECT_EQ(client.query("*STB?"), "100");
    EXPECT_EQ(client.query("*ESR?"), "48");  // command error and execution error
    EXPECT_EQ(client.query("*ESR?"), "0");
    EXPECT_EQ(client.query("SYST:ERR:COUN?"), "2");
    client.send("*CLS");
    EXPECT_EQ(client.query("*STB?;SYST:ERR?"), "0;0,\"No error\"");
    client.send("*OPC");
    EXPECT_EQ(client.query("*ESR?"), "1");
    EXPECT_EQ(client.query("*ESE?;*SRE?"), "48;32");
}

// The unit choice belongs to the connection; the error queue to the unit it addresses, shared
// by every connection that addresses it.
TEST_F(ScpiServer, UnitChoiceBelongsToTheConnectionAndErrorsToTheUnit) {
    startServer();
    Client first(server->port());
    Client second(server->port());
    EXPECT_EQ(first.query("INST:CAT?"), "\"4711\",\"4712\"");
    EXPECT_EQ(first.query("INST:CAT:FULL?"), "\"4711\",1,\"4712\",2");
    first.send("INST:SEL \"4712\";:FREQ 1E9;:NOPE");
    second.send("FREQ 3E9");
    EXPECT_EQ(first.query("INST:SEL?;:INST:NSEL?;:FREQ?"), "\"4712\";2;1E+09");
    EXPECT_EQ(second.query("INST:NSEL?;:FREQ?;:SYST:ERR?"), "1;3E+09;0,\"No error\"");
    Client third(server->port());
    EXPECT_EQ(third.query("INST:NSEL 2;:SYST:ERR:COUN?"), "1");
    EXPECT_EQ(third.query("SYST:ERR?").substr(0, 5), "-113,");
    EXPECT_EQ(first.query("SYST:ERR:COUN?"), "0");  // read by the third
    EXPECT_EQ(errorCodeAfter(first, "INST:SEL 9999"), "-224,");
}

TEST_F(ScpiServer, ListSweepRunsInTheServerAndOpcAnswersAtItsEnd) {
    startServer();
    Client client(server->port());
    client.send("LIST:FREQ 2.1E9,2.2 GHZ,2300000 KHZ;:SWE:DWEL 20 MS;:FREQ:MODE LIST");
    EXPECT_EQ(client.query("LIST:FREQ:POIN?;:LIST:FREQ?;:SWE:DWEL?"),
              "3;2.1E+09,2.2E+09,2.3E+09;0.02");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(client.query("INIT;*OPC?"), "1");
    EXPECT_GE(std::chrono::steady_clock::now() - before, 60ms);  // each step held for its dwell

    // The list in order, then the unit's Fmin, where a finished list sweep leaves it.
    const auto sent = commandsOf(1);
    const std::vector<std::string> tail(sent.end() - 4, sent.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"F2100", "F2200", "F2300", "F2000"}));
    const auto& steps = server->instruments()[0]->sweep().recentSteps();
    ASSERT_EQ(steps.size(), 4u);
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        EXPECT_GE(steps[i + 1].sent - steps[i].received, 20ms);
    }
    EXPECT_EQ(server->instruments()[0]->sweep().timing().count(), 2u);
}

TEST_F(ScpiServer, LinearSweepRunsDownWhenStopIsBelowStart) {
    startServer();
    Client client(server->port());
    client.send("FREQ:STAR 2.003 GHZ;STOP 2000 MHZ;STEP 1 MHZ;:SWE:DWEL 1 MS;:FREQ:MODE SWE");
    EXPECT_EQ(client.query("INIT;*OPC?;:SYST:ERR?"), "1;0,\"No error\"");
    const auto sent = commandsOf(1);
    const std::vector<std::string> tail(sent.end() - 5, sent.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"F2003", "F2002", "F2001", "F2000", "F2003"}));

    // Points whose step has no exact binary form still end on Stop, none lost to rounding.
    client.send("FREQ:STAR 2 GHZ;STOP 3 GHZ;:SWE:POIN 4");
    EXPECT_EQ(client.query("INIT;*OPC?;:SWE:POIN?;:SYST:ERR?"), "1;4;0,\"No error\"");
    const auto points = commandsOf(1);
    const std::vector<std::string> pass(points.end() - 5, points.end());
    EXPECT_EQ(pass, (std::vector<std::string>{"F2000", "F2333.3333333333", "F2666.6666666667",
                                              "F3000", "F2000"}));
}

TEST_F(ScpiServer, SweepOutlivesItsClientUntilStopped) {
    startServer();
    {
        Client starter(server->port());
        starter.send(
            "FREQ:STAR 2 GHZ;STOP 2.01 GHZ;STEP 1 MHZ;:SWE:DWEL 1 MS;:FREQ:MODE SWE;:INIT:CONT ON");
        EXPECT_EQ(starter.query("INIT:CONT?"), "1");
    }
    std::this_thread::sleep_for(100ms);
    const auto whileAway = commandsOf(1).size();
    std::this_thread::sleep_for(50ms);
    EXPECT_GT(commandsOf(1).size(), whileAway);  // still sweeping with nobody connected

    Client other(server->port());
    EXPECT_EQ(other.query("INIT:CONT OFF;:ABOR;:INIT:CONT?;*OPC?"), "0;1");
    const auto stopped = commandsOf(1).size();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(commandsOf(1).size(), stopped);
    EXPECT_EQ(other.query("SYST:ERR?"), "0,\"No error\"");
}

// Queries run on the network thread while the link is free and on the link's thread while a
// sweep holds a unit; on a slow unit both paths meet. Each answer must still be its own query's.
TEST_F(ScpiServer, RepliesLandWithTheirQueriesWhileASlowUnitSweeps) {
    startServer();
    onUnits([](sim::SimHidPlatform& p) {
        p.setLatency(1, std::chrono::microseconds(1500));
        return 0;
    });
    Client starter(server->port());
    starter.send(
        "FREQ:STAR 2 GHZ;STOP 2.1 GHZ;STEP 1 MHZ;:SWE:DWEL 1 MS;:FREQ:MODE SWE;:INIT:CONT ON");
    EXPECT_EQ(starter.query("INIT:CONT?"), "1");

    constexpr int kRounds = 60;
    const std::string expected[] = {
        "\"4711\";QUOR,QUOR-2-20,4711,V2.14 2019-03-07",
        "\"4712\";VELD,VELD-0.5-6,4712,V2.14 2019-03-07",
    };
    std::vector<std::string> wrong[4];
    std::vector<std::thread> clients;
    for (int k = 0; k < 4; ++k) {
        clients.emplace_back([&, k] {
            Client client(server->port());
            const int unit = 1 + k % 2;
            client.send("INST:NSEL " + std::to_string(unit));
            for (int i = 0; i < kRounds; ++i) {
                const std::string answer = client.query("DIAG:RAW? 'R0001';*IDN?");
                if (answer != expected[unit - 1]) wrong[k].push_back(answer);
            }
            const std::string errors = client.query("SYST:ERR:COUN?");
            if (errors != "0") wrong[k].push_back("error count " + errors);
        });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(starter.query("INIT:CONT OFF;:ABOR;*OPC?;:SYST:ERR?"), "1;0,\"No error\"");
    for (const auto& list : wrong) EXPECT_TRUE(list.empty()) << list.front();

    // Every sweep step went to the sweeping unit, none to the other.
    const auto steps = server->instruments()[0]->sweep().recentSteps().size();
    const auto sent = commandsOf(1);
    EXPECT_GE(std::count_if(sent.begin(), sent.end(),
                            [](const std::string& c) { return c.rfind("F", 0) == 0; }),
              static_cast<std::ptrdiff_t>(steps));
    for (const auto& command : commandsOf(2)) EXPECT_NE(command.rfind("F", 0), 0u) << command;
}

// A sweep that loses its unit says so in that unit's queue, which every client addressing the
// unit reads; the queue of another unit hears nothing of it.
TEST_F(ScpiServer, SweepThatLosesItsUnitQueuesAHardwareError) {
    startServer();
    Client starter(server->port());
    Client watcher(server->port());
    Client elsewhere(server->port());
    starter.send("SWE:DWEL 1 MS;:FREQ:MODE SWE;:INIT:CONT ON;:INST:NSEL 2");
    EXPECT_EQ(starter.query("INST:NSEL?"), "2");
    EXPECT_EQ(elsewhere.query("INST:NSEL 2;:INST:NSEL?"), "2");
    unplug(1);
    std::string count = "0";
    for (int i = 0; i < 100 && count == "0"; ++i) {
        std::this_thread::sleep_for(10ms);
        count = watcher.query("SYST:ERR:COUN?");
    }
    EXPECT_EQ(count, "1");
    EXPECT_EQ(starter.query("SYST:ERR:COUN?"), "0");  // it addresses unit 2 now
    EXPECT_EQ(watcher.query("*ESR?"), "16");          // execution error
    // The error names the unit and the command it left unanswered (whichever step that was).
    const std::string lost = starter.query("INST:NSEL 1;:SYST:ERR?");
    const std::string head = "-240,\"Hardware error;unit 1 did not answer the sweep command F";
    EXPECT_EQ(lost.rfind(head, 0), 0u) << lost;
    EXPECT_EQ(lost.substr(lost.size() - 18), "; the sweep ended\"") << lost;
    EXPECT_EQ(watcher.query("SYST:ERR:COUN?"), "0");  // one queue, read once
    EXPECT_EQ(elsewhere.query("SYST:ERR:COUN?"), "0");
    EXPECT_TRUE(logHas("sweep ended: unit 1 did not answer the sweep command F"));
}

// *RST acts on the unit the connection addresses, whoever started what on the others.
TEST_F(ScpiServer, ResetPutsTheAddressedUnitInItsKnownStateOnly) {
    startServer();
    Client other(server->port());
    other.send(
        "FREQ:STAR 2 GHZ;STOP 2.1 GHZ;STEP 1 MHZ;:SWE:DWEL 1 MS;:FREQ:MODE SWE;:INIT:CONT ON");
    EXPECT_EQ(other.query("INIT:CONT?"), "1");
    Client client(server->port());
    client.send("INST:NSEL 2;:OUTP ON;:FREQ 3 GHZ;:SWE:DWEL 1 MS;:FREQ:MODE SWE;:INIT:CONT ON");
    EXPECT_EQ(client.query("*RST;*OPC?"), "1");
    const auto stopped = commandsOf(2).size();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(commandsOf(2).size(), stopped);
    EXPECT_EQ(client.query("FREQ:MODE?;:SWE:DWEL?;:INIT:CONT?;:OUTP?;:FREQ?;:SYST:ERR?"),
              "CW;0.05;0;0;5E+08;0,\"No error\"");
    // The sweep on unit 1 goes on, and its client has nothing in its queue.
    const auto sweeping = commandsOf(1).size();
    std::this_thread::sleep_for(30ms);
    EXPECT_GT(commandsOf(1).size(), sweeping);
    EXPECT_EQ(other.query("INIT:CONT?;:SYST:ERR:COUN?"), "1;0");
    EXPECT_EQ(other.query("INIT:CONT OFF;:ABOR;*OPC?"), "1");
}

TEST_F(ScpiServer, UnpluggedUnitGivesHardwareErrorsAndTheServerGoesOn) {
    startServer();
    Client client(server->port());
    unplug(1);
    EXPECT_EQ(client.query("FREQ?"), scpi::CommandSet::kNotANumber);
    EXPECT_EQ(client.query("SYST:ERR?"), "-240,\"Hardware error;unit 1 is gone\"");
    EXPECT_EQ(client.query("*TST?"), "1");
    EXPECT_EQ(client.query("INST:NSEL 2;*TST?;:FREQ?"), "0;5E+08");
    Client later(server->port());
    EXPECT_EQ(later.query("INST:NSEL 2;*IDN?"), "VELD,VELD-0.5-6,4712,V2.14 2019-03-07");
}

// A unit found again keeps its number; a new unit gets the next one. Looking happens when told
// (INST:REFR) and, at most once a second, when a command meets a unit that is gone.
TEST_F(ScpiServer, UnitsPluggedBackOrAddedAreServedWithoutARestart) {
    startServer();
    Client client(server->port());
    unplug(1);
    EXPECT_EQ(client.query("FREQ?"), scpi::CommandSet::kNotANumber);
    EXPECT_EQ(client.query("INST:REFR;CAT:FULL?"), "\"4712\",2");
    onUnits([](sim::SimHidPlatform& p) {
        p.plugBack(1);
        sim::UnitConfig config;
        config.serialNumber = "4799";
        p.addUnit(config);
        return 0;
    });
    EXPECT_EQ(client.query("INST:REFR;CAT:FULL?"), "\"4711\",1,\"4712\",2,\"4799\",3");
    client.send("*CLS;FREQ 2500 MHZ");
    EXPECT_EQ(client.query("FREQ?;:SYST:ERR?"), "2.5E+09;0,\"No error\"");
    EXPECT_EQ(client.query("INST:NSEL 3;*IDN?").substr(0, 20), "QUOR,QUOR-2-20,4799,");
    EXPECT_TRUE(logHas("unit 1 (") && logHas(") is back") && logHas("unit 3 ("));

    // Unplugged and back without being told: the next command after a second finds it.
    unplug(1);
    EXPECT_EQ(client.query("INST:NSEL 1;:FREQ?"), scpi::CommandSet::kNotANumber);
    plugBack(1);
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(client.query("*CLS;FREQ?;:SYST:ERR?"), "2.5E+09;0,\"No error\"");
}

TEST_F(ScpiServer, RawPassThroughQuotesWhatTheUnitSaysSafely) {
    startServer();
    Client client(server->port());
    EXPECT_EQ(client.query("DIAG:RAW? \"R0001\""), "\"4711\"");
    onUnits([](sim::SimHidPlatform& p) {
        p.unit(1).setLocation(31, std::string("a\"b\n;\x01", 6));
        return 0;
    });
    EXPECT_EQ(client.query("DIAG:RAW? 'R0031'"), "\"a\"\"b?;?\"");
    EXPECT_EQ(client.query("DIAG:TEMP?;VOLT?;VOLT9?;:ROSC:SOUR?;:STAT:QUES:COND?"),
              "35.2;6.75;-5;INT;0");
    onUnits([](sim::SimHidPlatform& p) {
        p.unit(1).setStatus("00000001");
        return 0;
    });
    EXPECT_EQ(client.query("STAT:QUES:COND?"), "32");
}

TEST_F(ScpiServer, HostileClientsLoseOnlyTheirOwnConnection) {
    scpi::ServerOptions options;
    options.maxClients = 3;
    options.maxLineBytes = 1024;
    startServer(2, options);
    Client bystander(server->port());
    Client flooder(server->port());
    flooder.send(std::string(2000, 'A'));
    EXPECT_TRUE(flooder.closedByServer());
    EXPECT_TRUE(logHas("a line longer than 1024 bytes"));

    Client garbage(server->port());
    std::string binary;
    for (int i = 1; i < 256; ++i) binary.push_back(static_cast<char>(i == '\n' ? 0 : i));
    EXPECT_EQ(errorCodeAfter(garbage, binary), "-102,");
    EXPECT_EQ(bystander.query("*IDN?").substr(0, 5), "QUOR,");

    Client third(server->port());
    Client refused(server->port());
    EXPECT_TRUE(refused.closedByServer());
    EXPECT_TRUE(logHas("refused"));
    EXPECT_EQ(third.query("*OPC?"), "1");
}

// A client that connects again and again while the server is full: each refusal is a line the
// client causes, kept to a burst and a rate per address, and counted once it stops.
TEST_F(ScpiServer, RefusedConnectionsLogABurstAndTheirCount) {
    scpi::ServerOptions options;
    options.maxClients = 1;
    startServer(1, options);
    Client holder(server->port());
    EXPECT_EQ(holder.query("*OPC?"), "1");
    constexpr int kRefused = 200;
    const auto began = std::chrono::steady_clock::now();
    for (int k = 0; k < kRefused; ++k) {
        Client refused(server->port());
        EXPECT_TRUE(refused.closedByServer());
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    const auto refusals = [this] {
        std::lock_guard lock(logMutex);
        return std::count_if(log.begin(), log.end(), [](const std::string& line) {
            return line.find(" refused: already 1 clients") != std::string::npos;
        });
    };
    // The limiter's own bound: its burst, and its rate for as long as the flood went on.
    EXPECT_LE(refusals(), 20 + 5 * (took.count() + 1)) << "in " << took.count() << " s";
    EXPECT_LT(refusals(), kRefused);
    std::this_thread::sleep_for(1100ms);
    Client last(server->port());  // carries the count of the quieted flood
    EXPECT_TRUE(last.closedByServer());
    std::lock_guard lock(logMutex);
    const auto told = std::find_if(log.begin(), log.end(), [](const std::string& line) {
        return line.find("more lines from 127.0.0.1 dropped") != std::string::npos;
    });
    ASSERT_NE(told, log.end());
    EXPECT_EQ(told->find("[scpi] warning: "), 0u) << *told;
}

// Each connection logs when it comes and goes; a client that connects again and again gets a
// burst of those lines and then a few a second, as a refused one does.
TEST_F(ScpiServer, ConnectionsOpenedAgainAndAgainLogABurstAndTheirCount) {
    startServer(1);
    constexpr int kConnections = 200;
    const auto began = std::chrono::steady_clock::now();
    for (int k = 0; k < kConnections; ++k) {
        Client client(server->port());
        EXPECT_EQ(client.query("*OPC?"), "1");
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    std::this_thread::sleep_for(100ms);  // the last one's closing line
    std::lock_guard lock(logMutex);
    const auto lines = std::count_if(log.begin(), log.end(), [](const std::string& line) {
        return line.find(" connected") != std::string::npos ||
               line.find(" closed: ") != std::string::npos;
    });
    EXPECT_LE(lines, 20 + 5 * (took.count() + 1)) << "in " << took.count() << " s";
}

TEST_F(ScpiServer, IdleConnectionsAreClosed) {
    scpi::ServerOptions options;
    options.idleTimeout = std::chrono::seconds(1);
    startServer(1, options);
    Client idle(server->port());
    EXPECT_TRUE(idle.closedByServer(3000ms));
    EXPECT_TRUE(logHas("idle for 1 s"));
    Client fresh(server->port());
    EXPECT_EQ(fresh.query("*OPC?"), "1");
}

}  // namespace

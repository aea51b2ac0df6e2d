// What scripts written for any SCPI signal generator expect of the server: Hz, the status
// subsystem, the instrument's state shared by its connections, settings during sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "serverfixture.h"

namespace {

using namespace std::chrono_literals;

class ScpiConventions : public ServerFixture {
  protected:
    static std::string errorAfter(Client& client, const std::string& line) {
        client.send(line);
        return client.query("SYST:ERR?");
    }
    static std::string codeAfter(Client& client, const std::string& line) {
        const std::string error = errorAfter(client, line);
        return error.substr(0, error.find(','));
    }
    std::vector<std::string> frequencyCommandsOf(int unit) {
        auto sent = commandsOf(unit);
        sent.erase(std::remove_if(sent.begin(), sent.end(),
                                  [](const std::string& c) { return c.rfind('F', 0) != 0; }),
                   sent.end());
        return sent;
    }
};

TEST_F(ScpiConventions, HzIsTheBasicUnitBothWays) {
    startServer();
    Client client(server->port());
    const struct {
        const char* set;
        const char* command;  // what the unit received
        const char* answer;   // FREQ?
    } cases[] = {
        {"FREQ 2.4E9", "F2400", "2.4E+09"},
        {"FREQ 2400000000", "F2400", "2.4E+09"},
        {"FREQ 2450 MAHZ", "F2450", "2.45E+09"},
        {"FREQ 2460 MHZ", "F2460", "2.46E+09"},
        {"FREQ 2470000 KHZ", "F2470", "2.47E+09"},
        {"FREQ 2.48 GHZ", "F2480", "2.48E+09"},
        {"FREQ 2490000001 HZ", "F2490.000001", "2.490000001E+09"},
        {"FREQ:FIX 3E9", "F3000", "3E+09"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorAfter(client, c.set), "0,\"No error\"") << c.set;
        EXPECT_EQ(commandsOf(1).back(), c.command) << c.set;
        EXPECT_EQ(client.query("FREQ?"), c.answer) << c.set;
    }
    client.send("FREQ:STAR 2.1E9;STOP 2.3E9;STEP 1E8");
    EXPECT_EQ(client.query("FREQ:STAR?;STOP?;STEP?;CENT?;SPAN?;:SWE:POIN?"),
              "2.1E+09;2.3E+09;1E+08;2.2E+09;2E+08;3");
    EXPECT_EQ(codeAfter(client, "FREQ 2000"), "-222");  // 2 kHz
}

// Tools that open one connection per command (lxi scpi) read the error their last command left.
TEST_F(ScpiConventions, ErrorsAndStatusBelongToTheUnitNotTheConnection) {
    startServer();
    {
        Client first(server->port());
        first.send("*ESE 32;FREQ:BOGUS 1");
        EXPECT_EQ(first.query("*OPC?"), "1");
    }
    Client second(server->port());
    EXPECT_EQ(second.query("*ESE?;*STB?"), "32;36");
    EXPECT_EQ(second.query("SYST:ERR?"), "-113,\"Undefined header;FREQ:BOGUS\"");
    {
        Client third(server->port());
        third.send("INST:NSEL 2;:FREQ 1");  // unit 2's queue
        EXPECT_EQ(third.query("*OPC?"), "1");
    }
    EXPECT_EQ(second.query("SYST:ERR:COUN?"), "0");
    EXPECT_EQ(second.query("INST:NSEL 2;:SYST:ERR:COUN?;:SYST:ERR:ALL?;:SYST:ERR:ALL?"),
              "1;-222,\"Data out of range;1E+00 is outside 5E+08 to 6E+09\";0,\"No error\"");
}

TEST_F(ScpiConventions, OperationAndQuestionableRegistersSummariseInTheStatusByte) {
    startServer();
    Client client(server->port());
    client.send("STAT:OPER:ENAB 8;:STAT:QUES:ENAB 32;*SRE 136");
    EXPECT_EQ(client.query("STAT:OPER:ENAB?;:STAT:QUES:ENAB?;:STAT:OPER:COND?;*STB?"), "8;32;0;0");
    client.send("LIST:FREQ 2.1E9,2.2E9;:SWE:DWEL 1 S;:FREQ:MODE LIST;:INIT");
    // Sweeping: OPERation bit 3, its summary (128) and the master summary (64).
    EXPECT_EQ(client.query("STAT:OPER:COND?;*STB?"), "8;192");
    EXPECT_EQ(client.query("ABOR;*OPC?;:STAT:OPER:COND?"), "1;0");
    EXPECT_EQ(client.query("*STB?;:STAT:OPER?;:STAT:OPER?;*STB?"), "192;8;0;0");

    onUnits([](sim::SimHidPlatform& p) {
        p.unit(1).setStatus("00000001");  // the YIG loop unlocked
        return 0;
    });
    EXPECT_EQ(client.query("STAT:QUES:COND?;*STB?"), "32;72");
    EXPECT_EQ(client.query("STAT:QUES?;:STAT:QUES?"), "32;0");
    client.send("STAT:PRES");
    EXPECT_EQ(client.query("STAT:OPER:ENAB?;:STAT:QUES:ENAB?;:SYST:ERR?"), "0;0;0,\"No error\"");
}

// The transition filters of both register sets choose which changes of a condition latch: every
// rise and no fall until set, and again after STAT:PRES; each unit has its own.
TEST_F(ScpiConventions, TransitionFiltersChooseWhichConditionChangesLatch) {
    startServer();
    Client client(server->port());
    for (const char* set : {"OPER", "QUES"}) {
        const std::string path = std::string("STAT:") + set;
        EXPECT_EQ(client.query(path + ":PTR?;NTR?"), "32767;0") << set;
        EXPECT_EQ(client.query(path + ":PTR 40000;:SYST:ERR?").substr(0, 5), "-222,") << set;
    }
    // A bus-armed sweep runs from INIT to ABOR: its rise and its fall, each seen once.
    client.send("LIST:FREQ 2.1E9,2.2E9;:FREQ:MODE LIST;:TRIG:SOUR BUS");
    client.send("STAT:OPER:PTR 0;NTR 8");
    EXPECT_EQ(client.query("STAT:OPER:PTR?;NTR?;:INST:NSEL 2;:STAT:OPER:PTR?;:INST:NSEL 1"),
              "0;8;32767");
    EXPECT_EQ(client.query("INIT;:STAT:OPER:COND?;:STAT:OPER?"), "8;0");
    EXPECT_EQ(client.query("ABOR;:STAT:OPER:COND?;:STAT:OPER?;:STAT:OPER?"), "0;8;0");

    onUnits([](sim::SimHidPlatform& p) {
        p.unit(1).setStatus("00000001");  // the YIG loop unlocked
        return 0;
    });
    client.send("STAT:QUES:PTR 0;NTR 32");
    EXPECT_EQ(client.query("STAT:QUES:COND?;:STAT:QUES?"), "32;0");
    onUnits([](sim::SimHidPlatform& p) {
        p.unit(1).setStatus("00000011");  // locked again
        return 0;
    });
    EXPECT_EQ(client.query("STAT:QUES:COND?;:STAT:QUES?"), "0;32");

    client.send("STAT:PRES");
    EXPECT_EQ(client.query("STAT:OPER:PTR?;NTR?;:STAT:QUES:PTR?;NTR?"), "32767;0;32767;0");
    EXPECT_EQ(client.query("INIT;:STAT:OPER?;:ABOR;:STAT:OPER:COND?;:STAT:OPER?"), "8;0;0");
}

TEST_F(ScpiConventions, QueueOverflowSetsTheDeviceErrorBit) {
    startServer();
    Client client(server->port());
    std::string line = "*CLS";
    for (int i = 0; i < 40; ++i) line += ";BOGUS";
    client.send(line);
    EXPECT_EQ(client.query("SYST:ERR:COUN?;*ESR?"), "32;40");  // command error and device error
}

// A unit that is gone answers nothing as if it were healthy; one that refuses a command says so.
TEST_F(ScpiConventions, GoneOrRefusingUnitsNeverLookHealthy) {
    startServer();
    Client client(server->port());
    EXPECT_EQ(codeAfter(client, "*RCL 42"), "-200");  // memory 42 was never saved
    EXPECT_EQ(client.query("FREQ? MAX"), "2E+10");    // the range, read before the unit goes
    unplug(1);
    for (const char* query : {"STAT:QUES:COND?", "STAT:QUES?", "ROSC:SOUR?", "OUTP?", "*OPT?",
                              "POW?", "DIAG:TEMP?", "DIAG:RAW? 'R0001'"}) {
        EXPECT_EQ(client.query(query), scpi::CommandSet::kNotANumber) << query;
        EXPECT_EQ(client.query("SYST:ERR:ALL?"), "-240,\"Hardware error;unit 1 is gone\"") << query;
    }
    // Nothing starts on a gone unit, nor is it shown sweeping.
    for (const char* start : {"FREQ:MODE SWE;:INIT", "INIT:CONT ON"}) {
        EXPECT_EQ(client.query(std::string(start) + ";:STAT:OPER:COND?;:INIT:CONT?"), "0;0")
            << start;
        EXPECT_EQ(client.query("SYST:ERR:ALL?"), "-240,\"Hardware error;unit 1 is gone\"") << start;
    }
}

// A setting the running sweep would overwrite or ignore is refused; the level and the output
// are the unit's and go between the steps.
TEST_F(ScpiConventions, SettingsWhileASweepRunsAreRefusedNotLost) {
    startServer();
    Client starter(server->port());
    starter.send(
        "FREQ:STAR 2 GHZ;STOP 2.1 GHZ;STEP 1 MHZ;:SWE:DWEL 1 MS;:FREQ:MODE SWE;:INIT:CONT ON");
    EXPECT_EQ(starter.query("INIT:CONT?"), "1");
    Client client(server->port());
    for (const char* line : {"FREQ 5 GHZ", "FREQ:STOP 3 GHZ", "FREQ:STAR 2.05 GHZ",
                             "FREQ:STEP 2 MHZ", "FREQ:CENT 3 GHZ", "FREQ:SPAN 1 GHZ", "SWE:POIN 11",
                             "SWE:DWEL 2 MS", "LIST:FREQ 3E9", "FREQ:MODE CW", "*RCL 1"}) {
        EXPECT_EQ(errorAfter(client, line),
                  "-221,\"Settings conflict;a sweep is running; ABORt it first\"")
            << line;
    }
    EXPECT_EQ(errorAfter(client, "POW -5;:OUTP OFF"), "0,\"No error\"");
    EXPECT_EQ(client.query("FREQ:STOP?;:SWE:DWEL?"), "2.1E+09;0.001");
    const auto sent = frequencyCommandsOf(1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "F5000"), 0);
    EXPECT_EQ(client.query("INIT:CONT OFF;:ABOR;*OPC?"), "1");
}

// SCPI's ABORt resets the sweep; continuous initiation stays on and starts it again.
TEST_F(ScpiConventions, AbortKeepsContinuousInitiationArmed) {
    startServer();
    Client client(server->port());
    client.send("FREQ:STAR 2 GHZ;STOP 2.1 GHZ;STEP 1 MHZ;:SWE:DWEL 1 MS;:FREQ:MODE SWE");
    client.send("INIT:CONT ON");
    EXPECT_EQ(client.query("ABOR;:INIT:CONT?;:SYST:ERR?"), "1;0,\"No error\"");
    const auto before = commandsOf(1).size();
    std::this_thread::sleep_for(50ms);
    EXPECT_GT(commandsOf(1).size(), before);
    EXPECT_EQ(client.query("INIT:CONT OFF;:ABOR;:INIT:CONT?;*OPC?"), "0;1");

    // ON that cannot start passes is refused as INIT is, and stays off.
    for (const char* mode : {"FREQ:MODE CW", "FREQ:MODE LIST"}) {
        EXPECT_EQ(client.query(std::string(mode) + ";:INIT:CONT ON;:INIT:CONT?"), "0") << mode;
        EXPECT_EQ(client.query("SYST:ERR?").substr(0, 5), "-221,") << mode;
    }
    EXPECT_EQ(client.query("FREQ:MODE SWE;:STAT:OPER:COND?"), "0");
}

// *CLS and *RST cancel a pending *OPC; during one sweep only one *OPC is ever pending, however
// many a client sends.
TEST_F(ScpiConventions, PendingOperationCompleteIsOneAndCancellable) {
    startServer();
    Client client(server->port());
    client.send("LIST:FREQ 2.1E9,2.2E9;:SWE:DWEL 100 MS;:FREQ:MODE LIST");
    EXPECT_EQ(client.query("INIT;*OPC;*CLS;*OPC?;*ESR?"), "1;0");
    EXPECT_EQ(client.query("INIT;*OPC;*RST;*OPC?;*ESR?"), "1;0");
    client.send("LIST:FREQ 2.1E9,2.2E9;:SWE:DWEL 100 MS;:FREQ:MODE LIST");
    EXPECT_EQ(client.query("INIT;*OPC;*OPC?;*ESR?;*ESR?"), "1;1;0");

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
    // Each *OPC once took a waiting task of its own: 100 000 of them held about 100 MB. (The
    // address sanitizer keeps freed memory a while, so its builds cannot see this.)
    auto residentBytes = [] {
        std::ifstream statm("/proc/self/statm");
        long pages = 0;
        long resident = 0;
        statm >> pages >> resident;
        return resident * 4096L;
    };
    client.send("SWE:DWEL 10 S;:INIT");
    const long before = residentBytes();
    std::string line = "*OPC";
    for (int i = 1; i < 2000; ++i) line += ";*OPC";
    for (int i = 0; i < 50; ++i) client.send(line);
    EXPECT_EQ(client.query("*ESR?"), "0");
    EXPECT_LT(residentBytes() - before, 30L * 1024 * 1024);
    EXPECT_EQ(client.query("ABOR;*OPC?;*ESR?"), "1;1");
#endif
}

// A pending *OPC and the event it sets are its client's: another client's *CLS or *RST on the
// same unit clears the unit's queue and registers, not the first client's wait.
TEST_F(ScpiConventions, AnotherClientsClearLeavesAPendingOperationComplete) {
    startServer();
    Client waiting(server->port());
    Client other(server->port());
    waiting.send("LIST:FREQ 2.1E9,2.2E9;:SWE:DWEL 100 MS;:FREQ:MODE LIST");
    EXPECT_EQ(waiting.query("INIT;*OPC;*ESE 1;*STB?"), "0");  // pending yet
    EXPECT_EQ(other.query("*CLS;*ESR?"), "0");
    // Once the sweep ends the event is set for the client that asked, and for it alone.
    EXPECT_EQ(waiting.query("*OPC?;*STB?;*ESR?;*ESR?"), "1;32;1;0");
    EXPECT_EQ(other.query("*ESR?"), "0");

    // *RST ends the sweep: the other client's *OPC is complete, its own is cancelled.
    waiting.send("*ESE 0;:INIT");
    EXPECT_EQ(waiting.query("*OPC;*ESR?"), "0");
    EXPECT_EQ(other.query("*OPC;*RST;*OPC?;*ESR?"), "1;0");
    EXPECT_EQ(waiting.query("*ESR?"), "1");
}

TEST_F(ScpiConventions, NumericSettingsTakeAndAnswerMinMaxAndDefault) {
    startServer();
    Client client(server->port());
    const struct {
        const char* query;
        const char* answer;
    } cases[] = {
        {"FREQ? MIN;FREQ? MAX;FREQ? DEF", "2E+09;2E+10;2E+09"},
        {"FREQ:STAR? MIN;STAR? MAX;STOP? DEF", "2E+09;2E+10;2E+10"},
        {"FREQ:STEP? MIN;STEP? DEF", "1E+00;5E+07"},
        {"FREQ:CENT? DEF;SPAN? MAX", "1.1E+10;1.8E+10"},
        {"SWE:POIN? MIN;POIN? DEF", "2;361"},
        {"SWE:DWEL? MIN;DWEL? MAX;DWEL? DEF", "0.001;3600;0.05"},
        // The level command is bounded by the level control's Lmin and Lmax, not Pmin..Pmax.
        {"POW? MIN;POW? MAX;POW? DEF", "-10;10;-10"},
        {"POW 12;:SYST:ERR?", "-222,\"Data out of range;12 is outside -10 to 10\""},
    };
    for (const auto& c : cases) EXPECT_EQ(client.query(c.query), c.answer) << c.query;
    client.send("FREQ MAX;:FREQ:STAR MIN;STOP DEF;STEP DEF;:SWE:DWEL MIN;:POW MAX");
    EXPECT_EQ(client.query("FREQ?;:FREQ:STAR?;STOP?;STEP?;:SWE:DWEL?;:POW?;:SYST:ERR?"),
              "2E+10;2E+09;2E+10;5E+07;0.001;10;0,\"No error\"");
    client.send("FREQ:SPAN 200 MHZ;CENT 3 GHZ;:SWE:POIN 5");
    EXPECT_EQ(client.query("FREQ:STAR?;STOP?;STEP?;:SWE:STEP?;:SYST:ERR?"),
              "2.9E+09;3.1E+09;5E+07;5E+07;0,\"No error\"");
    EXPECT_EQ(client.query("*OPT?;:INST:NSEL 2;*OPT?"), "LEVEL;0");
}

TEST_F(ScpiConventions, RefreshLooksForUnitsAtMostOnceASecond) {
    startServer();
    Client client(server->port());
    const auto before = link->discoveries();
    const auto sent = std::chrono::steady_clock::now();
    std::string line = "INST:REFR";
    for (int i = 1; i < 20; ++i) line += ";:INST:REFR";
    client.send(line);
    std::this_thread::sleep_for(300ms);
    const auto elapsed = std::chrono::steady_clock::now() - sent;
    const auto allowed = 1 + std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    EXPECT_LE(static_cast<long long>(link->discoveries() - before), allowed);
}

TEST_F(ScpiConventions, ServerWithoutRawRefusesUnitCommands) {
    scpi::ServerOptions options;
    options.allowRaw = false;
    startServer(1, options);
    Client client(server->port());
    EXPECT_EQ(client.query("DIAG:RAW? 'R0001'"), scpi::CommandSet::kNotANumber);
    EXPECT_EQ(client.query("SYST:ERR?"),
              "-203,\"Command protected;DIAG:RAW? is turned off on this server\"");
    EXPECT_EQ(codeAfter(client, "DIAG:RAW 'POWERON'"), "-203");
    EXPECT_EQ(codeAfter(client, "FREQ 3 GHZ"), "0");
}

TEST_F(ScpiConventions, ReadOnlyServerAnswersQueriesAndRefusesChanges) {
    scpi::ServerOptions options;
    options.readOnly = true;
    startServer(1, options);
    Client client(server->port());
    for (const char* line :
         {"FREQ 3 GHZ", "OUTP ON", "*RST", "INIT", "*SAV 1", "*RCL 1", "POW 0", "DIAG:RAW 'R0001'",
          "SYST:PRES", "FREQ:MODE SWE", "LIST:FREQ 3E9", "ABOR"}) {
        EXPECT_EQ(codeAfter(client, line), "-203") << line;
    }
    EXPECT_EQ(client.query("FREQ?;*IDN?").substr(0, 13), "2E+09;QUOR,QU");
    EXPECT_EQ(client.query("*CLS;*ESE 4;*ESE?;:SYST:ERR?"), "4;0,\"No error\"");
    const auto sent = commandsOf(1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "POWERON"), 0);
}

}  // namespace

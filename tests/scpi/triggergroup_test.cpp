#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "serverfixture.h"

namespace {

// Units stepped together: a connection's trigger group, each unit with its own bus-armed sweep
// and its own sweep offset.
class TriggerGroup : public ServerFixture {
  protected:
    std::vector<std::string> commandsSince(int unit, std::size_t from) {
        const auto all = commandsOf(unit);
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }

    // Unit 1 (2 to 20 GHz) a list of two points moved up 10 MHz; unit 2 (0.5 to 6 GHz) a linear
    // pass of three points moved down 100 MHz; both armed for bus triggers.
    void armBoth(Client& client) {
        client.send(
            "INST:NSEL 1;:SWE:OFFS 10 MHZ;:LIST:FREQ 3 GHZ,4 GHZ;:FREQ:MODE LIST;"
            ":TRIG:SOUR BUS;:INIT");
        client.send(
            "INST:NSEL 2;:SWE:OFFS -100 MHZ;:FREQ:STAR 1 GHZ;STOP 1.1 GHZ;STEP 50 MHZ;"
            ":FREQ:MODE SWE;:TRIG:SOUR BUS;:INIT");
        ASSERT_EQ(client.query("SYST:ERR:ALL?;:INST:NSEL 1;:SYST:ERR:ALL?"),
                  "0,\"No error\";0,\"No error\"");
    }
};

// One trigger from another connection steps every armed unit of its group, each through its
// own points with its own offset; a unit whose pass has ended is left alone by the triggers
// after it; the query of the group and its end.
TEST_F(TriggerGroup, OneTriggerStepsEveryArmedUnitWithItsOwnOffset) {
    startServer();
    Client armer(server->port());
    armBoth(armer);
    Client trigger(server->port());
    EXPECT_EQ(trigger.query("TRIG:GRO?"), "NONE");
    trigger.send("TRIG:GRO 2,1,2");
    EXPECT_EQ(trigger.query("TRIG:GRO?"), "2,1");

    const std::vector<std::vector<std::string>> unit1 = {{"F3010"}, {"F4010"}, {}};
    const std::vector<std::vector<std::string>> unit2 = {{"F900"}, {"F950"}, {"F1000"}};
    for (std::size_t k = 0; k < unit1.size(); ++k) {
        SCOPED_TRACE(k);
        const auto before1 = commandsOf(1).size();
        const auto before2 = commandsOf(2).size();
        EXPECT_EQ(trigger.query("*TRG;:SYST:ERR?"), "0,\"No error\"");
        EXPECT_EQ(commandsSince(1, before1), unit1[k]);
        EXPECT_EQ(commandsSince(2, before2), unit2[k]);
    }
    // Both passes are over: nothing of the group is armed.
    const auto ended1 = commandsOf(1).size();
    const auto ended2 = commandsOf(2).size();
    EXPECT_EQ(trigger.query("*TRG;:SYST:ERR?"),
              "-211,\"Trigger ignored;no unit of the trigger group 2,1 is armed for a bus "
              "trigger; TRIG:SOUR BUS and INIT arm one\"");
    EXPECT_EQ(commandsSince(1, ended1), std::vector<std::string>{});
    EXPECT_EQ(commandsSince(2, ended2), std::vector<std::string>{});
    // Without a group a trigger is the selected unit's alone, as before.
    trigger.send("TRIG:GRO NONE");
    EXPECT_EQ(trigger.query("TRIG:GRO?"), "NONE");
    EXPECT_EQ(trigger.query("*TRG;:SYST:ERR?").substr(0, 5), "-211,");
}

// A unit of the group with nothing armed gets nothing from the group's triggers, even the one
// the connection selected; the other connection's group is its own.
TEST_F(TriggerGroup, AUnitOfTheGroupNotArmedIsLeftAlone) {
    startServer();
    Client client(server->port());
    client.send("INST:NSEL 1;:LIST:FREQ 3 GHZ,4 GHZ;:FREQ:MODE LIST;:TRIG:SOUR BUS;:INIT");
    client.send("INST:NSEL 2;:TRIG:GRO 1,2");
    const auto before1 = commandsOf(1).size();
    const auto before2 = commandsOf(2).size();
    EXPECT_EQ(client.query("TRIG;:SYST:ERR?"), "0,\"No error\"");
    EXPECT_EQ(commandsSince(1, before1), std::vector<std::string>{"F3000"});
    EXPECT_EQ(commandsSince(2, before2), std::vector<std::string>{});
    Client other(server->port());
    EXPECT_EQ(other.query("TRIG:GRO?"), "NONE");
    EXPECT_EQ(client.query("INST:NSEL 1;:ABOR;:INST:NSEL 2;*TRG;:SYST:ERR?").substr(0, 5), "-211,");
    EXPECT_EQ(commandsSince(2, before2), std::vector<std::string>{});
}

// A group names units that exist, by number; a wrong one leaves the group as it was.
TEST_F(TriggerGroup, GroupNamesPresentUnitsOnly) {
    startServer();
    Client client(server->port());
    client.send("TRIG:GRO 2");
    const struct {
        const char* line;
        const char* code;
    } refused[] = {{"TRIG:GRO 3", "-222"},   {"TRIG:GRO 1,0", "-222"}, {"TRIG:GRO", "-109"},
                   {"TRIG:GRO 'A'", "-104"}, {"TRIG:GRO ALL", "-224"}, {"TRIG:GRO 1 HZ", "-138"}};
    for (const auto& [line, code] : refused) {
        SCOPED_TRACE(line);
        EXPECT_EQ(client.query(std::string(line) + ";:SYST:ERR?").substr(0, 4), code);
        EXPECT_EQ(client.query("TRIG:GRO?"), "2");
    }
}

// The offset is a setting of the unit with its rule: within the unit's whole range either way,
// refused while the sweep runs, 0 after *RST; each point it moves is checked as a frequency when
// the sweep starts, and one outside the range starts nothing and is named.
TEST_F(TriggerGroup, OffsetPointsAreCheckedWhenTheSweepStarts) {
    startServer();
    Client client(server->port());
    EXPECT_EQ(client.query("SWE:OFFS?;OFFS? MIN;OFFS? MAX;OFFS? DEF"),
              "0E+00;-1.8E+10;1.8E+10;0E+00");
    EXPECT_EQ(client.query("SWE:OFFS 18.1 GHZ;:SYST:ERR?").substr(0, 5), "-222,");

    client.send("SWE:OFFS 1 GHZ;:LIST:FREQ 3 GHZ,19.5 GHZ,4 GHZ;:FREQ:MODE LIST;:TRIG:SOUR BUS");
    const auto before = commandsOf(1).size();
    EXPECT_EQ(client.query("INIT;:STAT:OPER:COND?;:SYST:ERR?"),
              "0;-222,\"Data out of range;list point 2 with the sweep offset of 1000 MHz: 20500 "
              "MHz is above this unit's 20000 MHz\"");
    // A linear pass's last point: 19.9 GHz and 1 GHz above it.
    client.send("FREQ:MODE SWE;:FREQ:STAR 19 GHZ;STOP 19.95 GHZ;STEP 300 MHZ");
    EXPECT_EQ(client.query("INIT;:STAT:OPER:COND?;:SYST:ERR?"),
              "0;-222,\"Data out of range;the last point with the sweep offset of 1000 MHz: "
              "20900 MHz is above this unit's 20000 MHz\"");
    client.send("SWE:OFFS -17.5 GHZ");
    EXPECT_EQ(client.query("INIT;:STAT:OPER:COND?;:SYST:ERR?"),
              "0;-222,\"Data out of range;the first point with the sweep offset of -17500 MHz: "
              "1500 MHz is below this unit's 2000 MHz\"");
    EXPECT_EQ(commandsSince(1, before), std::vector<std::string>{});

    client.send("SWE:OFFS -1 GHZ;:INIT");
    EXPECT_EQ(client.query("SWE:OFFS 0;:SYST:ERR?"),
              "-221,\"Settings conflict;a sweep is running; ABORt it first\"");
    EXPECT_EQ(client.query("*TRG;:FREQ?"), "1.8E+10");
    EXPECT_EQ(client.query("*RST;:SWE:OFFS?"), "0E+00");
}

}  // namespace

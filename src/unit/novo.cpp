/*
 * Supplies the text rows for a unit's NOVO locations, either as a fixed description or as contents
 * read from the unit. Both paths write through the RowList interface, so nothing here depends on
 * how rows are displayed. The description replaces what the list held, whereas a dump adds to it.
 * For a dump, each location number becomes a read command, the reply is trimmed and joined to the
 * number, and the row is shown before the next read starts.
 */
#include "unit/novo.h"

#include "unit/commands.h"

namespace unit {

// clang-format off
const std::array<std::string_view, 67> kNovoMap = {
    "QUOR/VELD NOVO Location List:",
    "Each Location contains 16 ASCII Characters. Use the (R) command to read.",
    "",
    "Address                     Description                     Example()",
    "0 - Model Number (Example = R0) Read Location.",
    "1 - Serial Number ",
    "2 - Xtal Serial Number",
    "3 - Fmin",
    "4 - Fmax",
    "5 - Current Internal Reference Frequency Setting - MHz",
    "6 - RF min - dBm",
    "7 - RF max - dBm",
    "8 - Temp min - Deg. C",
    "9 - Temp max - Deg. C",
    "10 - Highest Temp reached - Deg. C",
    "11 - NOVO State - Locked/Unlocked",
    "12 - Firmware Version & date",
    "13 - Unit Health Status - Good or Self test failure information",
    "14 - Unit Calibration Status - Yes/No",
    "15 - Self Test Results - Pass/Fail",
    "16 - Current Output Frequency setting - MHz",
    "17 - Internal Xtal Setting - Int or Ext or ExtXtal",
    "18 - Xtal DAC cal # (Hex)",
    "19 - Coarse DAC Fmin cal # (Hex)",
    "20 - Coarse DAC Fmax cal # (Hex)",
    "21 - Current Coarse DAC setting (Hex)",
    "22 - Current Fine DAC interpolated setting (Hex)",
    "23 - Current Loop Gain (CP) setting, 0-31 (Dec)",
    "24 - Current Microwave Divider (DV) setting, 1, 2 ,4 ,8 (Dec)",
    "25 - Current Reference divider setting (R#) (1-16383)",
    "26 - Coarse Cal status; Yes / No",
    "27 - Fine Cal status; Yes / No",
    "28 - Xtal Cal status; Yes / No / N/A",
    "29 - External reference freq. In MHz for the 100 MHz PLL (ExtXtal mode)",
    "30 - Current loop gain (LG) setting; 0-127 (Dec)",
    "31 - Customer part number, if shown on P.O. (123-45-6789), Shown on unit label as PN:",
    "32 - Frequency resolution in MHz (or Step Size) 0.001 = 1.0 kHz",
    "33 - Spurious Spec., in dBc (-60)",
    "34 - Harmonics Spec., in dBc (-12)",
    "35 - Phase Noise Spec. @ 100 Hz Offset, in dBc/Hz (-85)",
    "36 - Phase Noise Spec. @ 1 kHz Offset, in dBc/Hz (-90)",
    "37 - Phase Noise Spec. @ 10 kHz Offset, in dBc/Hz (-100)",
    "38 - Phase Noise Spec. @ 100 kHz Offset, in dBc/Hz (-120)",
    "39 - Phase Noise Spec. @ 1 MHz Offset, in dBc/Hz (-140)",
    "40 - Switching Speed Spec., any step, in mS (5.0)",
    "41 - +15V Supply current Max, in mA (750)",
    "42 - +5V Supply current Max, in mA (300)",
    "43 - Level Control Option installed? Yes / No",
    "44 - Level Control Maximum Power Limit, in dB (10.0)",
    "45 - Level Control Minimum Power Limit, in dB (-10.0)",
    "46 - Level Control Cal Point Frequency Step (Cal data taken every - ? MHz) (50.0) MHz",
    "47 - Level Control Cal Point Level step (Cal data taken every - ___ dB) (1.0)",
    "48 - Current RF Level Setting, in dBm (9.5)",
    "49 - Current Level DAC setting (Hex #, ASCII char's) (AF61)",
    "50 - Level Control CAL Status (Is Level option calibrated) Yes / No",
    "51 - Level Flatness Spec. in +/- dB, (2.0)",
    "52 - ",
    "53 - ",
    "54 - ",
    "55 - ",
    "56 - ",
    "57 - ",
    "58 - HOBB Sales (Job) number 18-0024",
    "59 - HOBB Product Outline Drawing # and Revision 181-003 G",
    "60 - Power State Status (Will read ON or OFF). On power-up will default to ON! Status of the POWERON and POWEROFF commands.",
    "200-299 - Saved frequency locations used buy the MR and MS commands, 0 = 200...",
    "1000-2047 = Calibration Data",
};

// The row count is part of the type and must match the extern declaration in the header. A surplus
// row does not compile, but a missing one would, leaving an empty view that shows as a blank last
// row.
const std::array<std::string_view, 4> kNovoDumpHeader = {
    "Current NOVO Location (0-60) and Data for this unit.",
    "For detailed info about each location, see Help - NOVO Location List.",
    "",
    "NOVO Address    Data",
};
// clang-format on

std::string dumpRow(int location, std::string_view reply) {
    // The same helper builds the read command, so location 5 is asked for with "R0005" and
    // labelled "0005".
    std::string row = locationText(location);
    row += kDumpGap;
    // A blank or empty reply adds nothing, so the row is then just the number and the gap.
    row += trimmedReply(reply);
    return row;
}

void fillNovoMap(RowList& rows) {
    // Clearing first keeps repeated calls from stacking copies of the map.
    rows.clearRows();
    for (const std::string_view row : kNovoMap) rows.addRow(row);
    rows.showRows();
}

void dumpNovo(RowList& rows, usb::Exchanger& exchanger, core::EventPump& pump) {
    pump.processPendingEvents();
    // There is no clearRows before this, so a second dump puts another header and set of rows
    // below the first.
    for (const std::string_view row : kNovoDumpHeader) rows.addRow(row);
    for (int location = kFirstDumpLocation; location <= kLastDumpLocation; ++location) {
        // The exchange's outcome is not tested, so a failed read still gets its row and the rows
        // stay in step with the locations. addRow is handed a view of a temporary string, which is
        // gone after this statement; an implementation that keeps the row has to copy it.
        rows.addRow(dumpRow(location, exchanger.exchange(readLocationCommand(location)).text));
        // Called inside the loop so that the list grows as replies arrive; after the loop, the
        // dump would appear only once the last location was read.
        rows.showRows();
    }
}

}  // namespace unit

#include "forms/layouttable.h"

#include <array>

namespace forms {

namespace {

using K = ControlKind;

// Caption labels sit 240 twips above their field and are 255 high; unit labels ("MHz", "dBm")
// share the caption row and reach to the field's right edge.
constexpr std::array kLayout = {
    // Unit area, top row
    ControlEntry{"lblChooseUnit", K::Label, "Choose Unit #", "", 240, 120, 1095, 255},
    ControlEntry{"cboUnitNumber", K::ComboBox, "",
                 "Select from a list of Units connected to this PC", 240, 360, 1935, 315},
    ControlEntry{"lblUnitsConnected", K::Label, "Units Connected:", "", 2280, 120, 1455, 255},
    ControlEntry{"txtUnitsConnected", K::TextBox, "", "", 2280, 360, 495, 285},
    ControlEntry{"chkRefreshUnits", K::CheckBox, "Refresh", "", 3120, 360, 855, 255},
    ControlEntry{"lblUnitInfo", K::Label, "Unit Info:", "", 5520, 480, 735, 255},
    ControlEntry{"chkUpdateInfo", K::CheckBox, "Update Info.", "", 6360, 480, 1215, 255},

    // Unit information, first row
    ControlEntry{"lblModel", K::Label, "Model:", "", 240, 840, 1455, 255},
    ControlEntry{"txtModel", K::TextBox, "", "", 240, 1080, 1455, 285},
    ControlEntry{"lblSN", K::Label, "SN:", "", 1920, 840, 855, 255},
    ControlEntry{"txtSN", K::TextBox, "", "", 1920, 1080, 855, 285},
    ControlEntry{"lblFmin", K::Label, "Fmin:", "", 3000, 840, 1080, 255},
    ControlEntry{"lblFminUnit", K::Label, "MHz", "", 4080, 840, 375, 255},
    ControlEntry{"txtFmin", K::TextBox, "", "", 3000, 1080, 1455, 285},
    ControlEntry{"lblFmax", K::Label, "Fmax:", "", 4680, 840, 1080, 255},
    ControlEntry{"lblFmaxUnit", K::Label, "MHz", "", 5760, 840, 375, 255},
    ControlEntry{"txtFmax", K::TextBox, "", "", 4680, 1080, 1455, 285},
    ControlEntry{"lblPmin", K::Label, "Pmin", "", 6360, 840, 480, 255},
    ControlEntry{"lblPminUnit", K::Label, "dBm", "", 6840, 840, 375, 255},
    ControlEntry{"txtPmin", K::TextBox, "", "", 6360, 1080, 855, 285},
    ControlEntry{"lblPmax", K::Label, "Pmax", "", 7440, 840, 480, 255},
    ControlEntry{"lblPmaxUnit", K::Label, "dBm", "", 7920, 840, 375, 255},
    ControlEntry{"txtPmax", K::TextBox, "", "", 7440, 1080, 855, 285},
    ControlEntry{"lblRefFreq", K::Label, "Internal Ref Freq:", "", 8520, 600, 1095, 375},
    ControlEntry{"lblRefFreqUnit", K::Label, "MHz", "", 9240, 840, 375, 255},
    ControlEntry{"txtRefFreq", K::TextBox, "", "", 8520, 1080, 1095, 285},
    ControlEntry{"lblTemp", K::Label, "Unit Temp.", "", 9840, 840, 855, 255},
    ControlEntry{"txtTemp", K::TextBox, "", "", 9840, 1080, 855, 285},
    ControlEntry{"lblHealth", K::Label, "Health:", "", 10920, 840, 1335, 255},
    ControlEntry{"txtHealth", K::TextBox, "", "", 10920, 1080, 1335, 285},

    // Unit information, second row
    ControlEntry{"lblCurrentFreq", K::Label, "Frequency: MHz", "", 240, 1560, 1215, 255},
    ControlEntry{"txtCurrentFreq", K::TextBox, "", "", 240, 1800, 1215, 285},
    ControlEntry{"Label21", K::Label, "RF Level: dBm", "", 1680, 1560, 1095, 255},
    ControlEntry{"txtCurrentRFlevel", K::TextBox, "", "", 1680, 1800, 1095, 285},
    ControlEntry{"Label25", K::Label, "Lmin:", "", 3840, 1560, 480, 255},
    ControlEntry{"Label22", K::Label, "dBm", "", 4320, 1560, 375, 255},
    ControlEntry{"txtLmin", K::TextBox, "", "", 3840, 1800, 855, 285},
    ControlEntry{"Label24", K::Label, "Lmax:", "", 4920, 1560, 480, 255},
    ControlEntry{"Label23", K::Label, "dBm", "", 5400, 1560, 375, 255},
    ControlEntry{"txtLmax", K::TextBox, "", "", 4920, 1800, 855, 285},
    ControlEntry{"lblPLLstatus", K::Label, "PLL Lock Status:", "", 6000, 1560, 1455, 255},
    ControlEntry{"txtPLLstatus", K::TextBox, "", "", 6000, 1800, 1455, 285},
    ControlEntry{"lblExtRefFreq", K::Label, "100 MHz PLL Ref.", "", 7680, 1560, 1335, 255},
    ControlEntry{"txtExtRefFreq", K::TextBox, "", "", 7680, 1800, 1335, 285},
    ControlEntry{"lblFirmware", K::Label, "Firmware Version:", "", 9240, 1560, 1455, 255},
    ControlEntry{"txtFirmware", K::TextBox, "", "", 9240, 1800, 1455, 285},
    ControlEntry{"lblNOVOstate", K::Label, "NOVO State:", "", 10920, 1560, 1335, 255},
    ControlEntry{"txtNOVOstate", K::TextBox, "", "", 10920, 1800, 1335, 285},

    ControlEntry{"Line1", K::Line, "", "", 120, 2280, 12240, 30},

    // Sweep area
    ControlEntry{"lblSweepMode", K::Label, "Sweep Mode:", "", 240, 2400, 1095, 255},
    ControlEntry{"lblStartFreq", K::Label, "Start Freq:       MHz", "", 240, 2760, 1455, 255},
    ControlEntry{"txtStartFreq", K::TextBox, "", "", 240, 3000, 1455, 285},
    ControlEntry{"lblStopFreq", K::Label, "Stop Freq:       MHz", "", 1920, 2760, 1455, 255},
    ControlEntry{"txtStopFreq", K::TextBox, "", "", 1920, 3000, 1455, 285},
    ControlEntry{"lblStepSize", K::Label, "Step Size:       MHz", "", 3600, 2760, 1455, 255},
    ControlEntry{"txtStepSize", K::TextBox, "", "", 3600, 3000, 1455, 285},
    ControlEntry{"Label19", K::Label, "(Min. = 20 mS)", "", 5280, 2520, 1095, 255},
    ControlEntry{"lblDwellTime", K::Label, "Dwell Time:  mS", "", 5280, 2760, 1215, 255},
    ControlEntry{"txtDwellTime", K::TextBox, "", "", 5280, 3000, 1095, 285},
    ControlEntry{"fraSweepMode", K::Frame, "Sweep Mode:", "", 5520, 3360, 4575, 615},
    ControlEntry{"optAutoSweep", K::Option, "Auto Sweep", "", 120, 240, 1215, 255, "fraSweepMode"},
    ControlEntry{"optSingleSweep", K::Option, "Single Sweep", "", 1440, 240, 1335, 255,
                 "fraSweepMode"},
    ControlEntry{"optManualSweep", K::Option, "Manual Sweep", "", 2880, 240, 1455, 255,
                 "fraSweepMode"},
    ControlEntry{"cmdRunSweep", K::Button, "Run", "", 240, 3480, 735, 375},
    ControlEntry{"cmdStopSweep", K::Button, "Stop", "", 1200, 3480, 735, 375},
    ControlEntry{"cmdResetSweep", K::Button, "Reset", "", 2160, 3480, 735, 375},
    ControlEntry{"cmdStepUp", K::Button, "Step Up", "", 3120, 3480, 975, 255},
    ControlEntry{"cmdStepDown", K::Button, "Step Down", "", 4320, 3480, 975, 255},
    ControlEntry{"lblListMode", K::Label, "Frequency List Mode:", "", 10320, 3240, 1935, 255},
    ControlEntry{"chkListMode", K::CheckBox, "List Mode", "", 10320, 3480, 1095, 255},
    ControlEntry{"cmdEditList", K::Button, "Edit List", "", 11520, 3480, 735, 375},

    ControlEntry{"Line2", K::Line, "", "", 120, 4080, 12240, 30},

    // Console area and bottom row
    ControlEntry{"lblASCII", K::Label, "ASCII", "", 1800, 4200, 495, 255},
    ControlEntry{"lblRecv", K::Label, "ASCII Char's Received (If requested)", "", 6480, 4200, 2655,
                 255},
    ControlEntry{"cmdCommand", K::Button, "Send &Command",
                 "Press Send Command or the Enter key to transmit the settings to the synthesizer",
                 240, 4320, 1215, 495},
    ControlEntry{"cboCommand", K::ComboBox, "", "Enter the desired command to be sent", 1680, 4440,
                 4455, 315},
    ControlEntry{"txtRecv", K::TextBox, "", "", 6480, 4440, 5775, 285},
    ControlEntry{"lblExample", K::Label, "Example: F4500.100", "", 1680, 4800, 1575, 255},
    ControlEntry{"lblInterface", K::Label, "Interface Type", "", 240, 4920, 1215, 255},
    ControlEntry{"optUSB", K::Option, "USB", "", 240, 5160, 735, 255},
    ControlEntry{"optLPT1", K::Option, "LPT1", "", 1080, 5160, 735, 255},
    ControlEntry{"cmdSelfTest", K::Button, "Run Self Test", "", 2040, 5160, 1215, 255},
    ControlEntry{"txtSelfTest", K::TextBox, "", "", 3360, 5160, 735, 285},
    ControlEntry{"cmdexit", K::Button, "&Exit", "Press EXIT or the Escape key to end the program",
                 11640, 5040, 615, 375},
};

constexpr std::array<std::string_view, 43> kTabOrder = {
    "cmdCommand",        "cboCommand",     "cmdexit",           "optLPT1",
    "txtRecv",           "optUSB",         "txtTemp",           "cmdSelfTest",
    "txtNOVOstate",      "chkUpdateInfo",  "txtModel",          "txtSN",
    "txtFmin",           "txtFmax",        "txtPmin",           "txtRefFreq",
    "txtFirmware",       "txtHealth",      "txtPmax",           "txtStartFreq",
    "txtStopFreq",       "txtStepSize",    "txtDwellTime",      "cmdRunSweep",
    "cmdStopSweep",      "cmdResetSweep",  "txtSelfTest",       "cmdStepUp",
    "cmdStepDown",       "chkListMode",    "cmdEditList",       "txtCurrentFreq",
    "optAutoSweep",      "optSingleSweep", "optManualSweep",    "txtPLLstatus",
    "txtExtRefFreq",     "cboUnitNumber",  "txtUnitsConnected", "chkRefreshUnits",
    "txtCurrentRFlevel", "txtLmax",        "txtLmin",
};

}  // namespace

std::span<const ControlEntry> mainWindowLayout() {
    return kLayout;
}

std::span<const std::string_view> mainWindowTabOrder() {
    return kTabOrder;
}

}  // namespace forms

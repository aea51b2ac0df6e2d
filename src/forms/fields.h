#pragma once

#include <cstdint>
#include <string>

namespace forms {

// The controls of the main window that the window's unit information, command and sweep code read
// and write, named as the window names them, except the form's numbered labels, named for what they
// show (lblDwellMinimum is the widget "Label19", lblRFlevel "Label21", lblLminUnit "Label22",
// lblLmaxUnit "Label23", lblLmax "Label24", lblLmin "Label25"; forms/widgetfields.cpp maps each
// control to its widget's objectName).
enum class Control {
    cboUnitNumber,
    txtUnitsConnected,
    chkRefreshUnits,
    chkUpdateInfo,
    txtModel,
    txtSN,
    txtFmin,
    txtFmax,
    txtPmin,
    txtPmax,
    txtRefFreq,
    txtTemp,
    txtHealth,
    txtCurrentFreq,
    txtCurrentRFlevel,
    txtLmin,
    txtLmax,
    txtPLLstatus,
    txtExtRefFreq,
    lblExtRefFreq,
    txtFirmware,
    txtNOVOstate,
    lblDwellMinimum,
    lblRFlevel,
    lblLminUnit,
    lblLmaxUnit,
    lblLmax,
    lblLmin,
    txtStartFreq,
    txtStopFreq,
    txtStepSize,
    txtDwellTime,
    optAutoSweep,
    optSingleSweep,
    optManualSweep,
    cmdRunSweep,
    cmdStopSweep,
    cmdResetSweep,
    cmdStepUp,
    cmdStepDown,
    chkListMode,
    cmdEditList,
    cmdCommand,
    cboCommand,
    txtRecv,
    optUSB,
    optLPT1,
    cmdSelfTest,
    txtSelfTest,
    cmdexit,
};

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kGreen{0, 128, 0};
inline constexpr Rgb kDarkRed{128, 0, 0};

// The window's fields as its unit information, command and sweep code see them, without Qt. The
// window implements it with its widgets; tests implement it with plain values.
class Fields {
  public:
    virtual ~Fields() = default;

    virtual std::string text(Control c) const = 0;
    // Text fields show the visible text: callers pass the visible reply, never NUL characters.
    virtual void setText(Control c, const std::string& text) = 0;
    virtual bool isVisible(Control c) const = 0;
    virtual void setVisible(Control c, bool visible) = 0;
    virtual Rgb textColor(Control c) const = 0;
    virtual void setTextColor(Control c, Rgb color) = 0;
    // Check boxes and option buttons. Changing the state raises the control's handling exactly
    // as the operator's click would (and nothing when the state does not change).
    virtual bool isChecked(Control c) const = 0;
    virtual void setChecked(Control c, bool checked) = 0;
    virtual void selectText(Control c, int start, int length) = 0;
    // The status line under the client area: what the program reports beyond the fields.
    virtual void showStatus(const std::string& message) = 0;
};

}  // namespace forms

#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "usb/hidplatform.h"
#include "usb/wiretrace.h"

namespace usb {

// A HID platform that passes everything to another one and writes every report written and read
// into a wire trace. It hands the trace to the link (wireTrace()), which adds its decisions.
// Without tracing nothing of this is in the way: the link talks to the platform itself.
class TracingPlatform : public HidPlatform {
  public:
    TracingPlatform(HidPlatform& inner, std::shared_ptr<WireTrace> trace);

    // A trace into the named file (TraceFile), headed by title; throws TraceFileError.
    static std::unique_ptr<TracingPlatform> toFile(HidPlatform& inner, const std::string& fileName,
                                                   std::string_view title);

    std::vector<std::string> enumerate() override { return m_inner.enumerate(); }
    std::vector<HidInterfaceInfo> enumerateInterfaces() override {
        return m_inner.enumerateInterfaces();
    }
    std::unique_ptr<HidDevice> open(const std::string& path, OpenError* error) override;
    core::Clock& clock() override { return m_inner.clock(); }
    WireTrace* wireTrace() override { return m_trace.get(); }

  private:
    HidPlatform& m_inner;
    std::shared_ptr<WireTrace> m_trace;  // shared with the open devices, which may outlive this
};

// The trace file a program was asked for: the --trace option's, else the environment variable's
// (QUOR_TRACE, nullptr when unset); none when neither names one.
std::optional<std::string> chosenTraceFile(const std::optional<std::string>& option,
                                           const char* environmentValue);

inline constexpr const char* kTraceVariable = "QUOR_TRACE";

}  // namespace usb

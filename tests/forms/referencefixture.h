#pragma once

#include <gtest/gtest.h>

#include <QListWidget>
#include <QStringList>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "forms/printing.h"
#include "forms/qteventpump.h"
#include "forms/referencewindows.h"
#include "sim/simhidplatform.h"
#include "unit/windowexchange.h"
#include "usb/usblink.h"

namespace forms::test {

// What the operator was asked after a failed print, and how the test answers.
struct PromptLog {
    bool acceptPdf = false;
    QString fileName;
    QStringList problems;
    QStringList suggestions;
    QStringList told;
};

class RecordingPrompts : public Printing::Prompts {
  public:
    explicit RecordingPrompts(PromptLog& log) : m_log(log) {}
    bool offerPdf(QWidget*, const QString& problem) override {
        m_log.problems << problem;
        return m_log.acceptPdf;
    }
    QString pdfFileName(QWidget*, const QString& suggested) override {
        m_log.suggestions << suggested;
        return m_log.fileName;
    }
    void tell(QWidget*, const QString& message) override { m_log.told << message; }

  private:
    PromptLog& m_log;
};

class ReferenceFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        platform.setDefaultLatency(std::chrono::microseconds(0));
        exchange.setUsbChosen(true);
        refs = std::make_unique<ReferenceWindows>(nullptr,
                                                  std::make_unique<RecordingPrompts>(prompts));
    }

    void connectUnit(std::map<int, std::string> locations = {}) {
        sim::UnitConfig config;
        config.locations = std::move(locations);
        platform.addUnit(config);
        link.findUnits();
    }

    void dump() { refs->onPrintNovoTriggered(exchange, pump); }

    static QStringList rows(const QListWidget* list) {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
        return texts;
    }

    sim::SimHidPlatform platform;
    usb::UsbLink link{platform};
    unit::WindowExchange exchange{link};
    QtEventPump pump;
    PromptLog prompts;
    std::unique_ptr<ReferenceWindows> refs;
};

}  // namespace forms::test

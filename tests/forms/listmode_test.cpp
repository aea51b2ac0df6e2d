#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "sweep/freqlist.h"
#include "sweepcontrolsfixture.h"
#include "unit/commands.h"

namespace forms::test {
namespace {

namespace fs = std::filesystem;
using sweep::ListFile;

// A directory that did not exist before, below the temporary directory.
fs::path freshDirectory() {
    std::random_device random;
    for (;;) {
        const fs::path dir = fs::temp_directory_path() / ("sweeplist-" + std::to_string(random()));
        if (fs::create_directory(dir)) return dir;
    }
}

// Works inside a fresh directory of its own, where the list files are created.
class ListMode : public SweepFixture {
  public:
    ListMode() : m_previous(fs::current_path()) {
        m_dir = freshDirectory();
        fs::create_directory(m_dir / "inner");
        fs::current_path(m_dir / "inner");
        setText(Control::txtStartFreq, "2000.000000");
    }
    ~ListMode() override {
        fs::current_path(m_previous);
        fs::remove_all(m_dir);
    }

    static void writeList(const std::string& content,
                          const std::string& name = "4711FreqList.txt") {
        std::ofstream(name, std::ios::binary) << content;
    }
    static std::string readBack(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void enterListMode(Control mode) {
        fields.setChecked(Control::chkListMode, true);
        fields.setMode(mode);
        clearSent();
    }

    fs::path m_dir;

  private:
    fs::path m_previous;
};

TEST(ListFileName, SerialNumberStaysAPlainName) {
    const std::pair<const char*, const char*> cases[] = {
        {"4711", "4711FreqList.txt"},
        {"../x", ".._xFreqList.txt"},
        {"..", "..FreqList.txt"},
        {".", ".FreqList.txt"},
        {"a:b", "a_bFreqList.txt"},
        {"C:\\dir\\f", "C__dir_fFreqList.txt"},
        {"\\\\.\\COM1", "__._COM1FreqList.txt"},
        {"/etc/x", "_etc_xFreqList.txt"},
        {"x*?\"<>|", "x______FreqList.txt"},
        {"a\tb\x7f\x85", "a_b__FreqList.txt"},
        // Blanks and dots at either end stay: an existing list file must still be found.
        {" 4711", " 4711FreqList.txt"},
        {"4711.", "4711.FreqList.txt"},
        {" 12 .", " 12 .FreqList.txt"},
        {"1.5", "1.5FreqList.txt"},
        {"", "FreqList.txt"},
        // A byte above 0x7F is a Latin-1 character, named in UTF-8 like any file name here.
        {"4711\xE9",
         "4711\xC3\xA9"
         "FreqList.txt"},
        {"\xA0x\xFF",
         "\xC2\xA0x\xC3\xBF"
         "FreqList.txt"},
    };
    for (const auto& [serial, name] : cases) {
        EXPECT_EQ(sweep::listFileName(serial), name) << serial;
        EXPECT_FALSE(fs::path(sweep::listFileName(serial)).has_parent_path()) << serial;
    }
}

TEST_F(ListMode, FileContentRules) {
    struct Case {
        const char* content;
        std::vector<double> frequencies;
        std::vector<std::uint64_t> skippedLines;
    };
    const Case cases[] = {
        {"2000\n2100\n2200\n", {2000, 2100, 2200}, {}},
        {"2000,2100,2200", {2000, 2100, 2200}, {}},
        {"2000\r\n2100\r\n\r\n\r\n", {2000, 2100}, {}},
        {" 2000 \n\t\"2100\" , \" 2200\"\n\n", {2000, 2100, 2200}, {}},
        {"2000\nabc\n2100,x,2200\n\"\"\"\n", {2000, 2100, 2200}, {2, 3, 4}},
        {"\xEF\xBB\xBF"
         "2000\n",
         {2000},
         {}},
        {"1e3\n-5\n+7.25\n", {1000, -5, 7.25}, {}},
        {"nan\ninf\n12 13\n", {}, {1, 2, 3}},
        {"", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        writeList(c.content);
        const sweep::ListLoad load = sweep::readFrequencyList("4711FreqList.txt");
        EXPECT_TRUE(load.opened());
        EXPECT_EQ(load.frequencies, c.frequencies);
        EXPECT_EQ(load.skippedLines, c.skippedLines);
    }
    EXPECT_FALSE(sweep::readFrequencyList("none.txt").opened());
}

TEST(ListParser, ByteOrderMarkMayArriveInPieces) {
    const std::pair<std::vector<std::string_view>, std::vector<double>> cases[] = {
        {{"\xEF", "\xBB",
          "\xBF"
          "2000\n"},
         {2000}},
        {{"\xEF\xBB", "2000\n"}, {}},  // a broken mark is content: the line is skipped
        {{"\xEF"}, {}},
        {{"20", "00,21", "00"}, {2000, 2100}},
    };
    for (const auto& [pieces, frequencies] : cases) {
        sweep::ListParser parser;
        for (auto piece : pieces) parser.feed(piece);
        const sweep::ListLoad load = parser.finish();
        EXPECT_EQ(load.frequencies, frequencies);
        EXPECT_EQ(load.skippedItems, frequencies.empty() ? 1U : 0U);
    }
}

TEST_F(ListMode, CheckingCreatesTheFileOnceAndStops) {
    fields.texts[Control::txtSN] = "../x";
    fields.setChecked(Control::chkListMode, true);
    EXPECT_TRUE(fs::exists(".._xFreqList.txt"));
    EXPECT_FALSE(fs::exists("../xFreqList.txt"));
    EXPECT_EQ(readBack(".._xFreqList.txt"), "");
    EXPECT_EQ(commands(), (std::vector<std::string>{"F2000", "F2000"}));  // Stop from Auto
    EXPECT_TRUE(fields.isChecked(Control::optManualSweep));

    writeList("2000\n", ".._xFreqList.txt");
    fields.setChecked(Control::chkListMode, false);
    EXPECT_EQ(startUps, 1);
    fields.setChecked(Control::chkListMode, true);
    EXPECT_EQ(readBack(".._xFreqList.txt"), "2000\n");
}

TEST_F(ListMode, SingleListSweepSendsEntriesThenFmin) {
    writeList("2000\n2100\n2050.5\n");
    enterListMode(Control::optSingleSweep);
    std::string shownAt45;
    pump.at(Ms(45), [&] { shownAt45 = fields.text(Control::txtCurrentFreq); });
    controls.run();

    const std::vector<Sent> expected = {
        {Ms(0), "F2000"}, {Ms(20), "F2100"}, {Ms(40), "F2050.5"}, {Ms(60), "F2000.000"}};
    EXPECT_EQ(sent(), expected);
    EXPECT_EQ(shownAt45, "2050.500000");
    EXPECT_EQ(fields.text(Control::txtCurrentFreq), "2000.000000");
    for (Control c : {Control::txtStartFreq, Control::txtStopFreq, Control::txtStepSize}) {
        EXPECT_EQ(fields.text(c), "N/A");
    }

    // Out of list mode, Run first brings back what the three fields held before the list sweep.
    fields.checked[Control::chkListMode] = false;
    controls.run();
    EXPECT_EQ(fields.text(Control::txtStartFreq), "2000.000000");
    EXPECT_EQ(fields.text(Control::txtStopFreq), "2100.000000");
    EXPECT_EQ(fields.text(Control::txtStepSize), "50.000000");
}

TEST_F(ListMode, AutoReadsTheFileBeforeEachPass) {
    writeList("2000\n2100\n");
    enterListMode(Control::optAutoSweep);
    pump.at(Ms(30), [] { writeList("3000\n"); });
    pump.at(Ms(70), [this] { controls.stop(); });
    controls.run();
    const std::vector<Sent> expected = {{Ms(0), "F2000"},  {Ms(20), "F2100"}, {Ms(40), "F3000"},
                                        {Ms(60), "F3000"}, {Ms(70), "F3000"}, {Ms(70), "F3000"}};
    EXPECT_EQ(sent(), expected);
    EXPECT_EQ(pump.elapsed(), Ms(70)) << "Stop ends the sweep at once";
}

TEST_F(ListMode, EmptyList) {
    writeList("\n\n");
    enterListMode(Control::optSingleSweep);
    controls.run();
    EXPECT_EQ(commands(), std::vector<std::string>{"F2000.000"});
    EXPECT_NE(fields.lastStatus().find("empty"), std::string::npos);

    clearSent();
    fields.setMode(Control::optAutoSweep);
    controls.setCurrentFrequency(2000);
    const auto start = pump.elapsed();
    pump.at(start + Ms(100), [this] { controls.stop(); });
    pump.waits = 0;
    controls.run();
    EXPECT_EQ(commands(), (std::vector<std::string>{"F2000", "F2000"}));
    EXPECT_LE(pump.elapsed() - start, Ms(120));
    EXPECT_LE(pump.waits, 6);

    clearSent();  // Manual Sweep is selected now; index 0 was not filled by the latest load
    controls.reset();
    controls.stepUp();
    EXPECT_EQ(commands(), std::vector<std::string>{"F2000"});  // only the Stop of the step
    EXPECT_NE(fields.lastStatus().find("empty"), std::string::npos);
}

TEST_F(ListMode, ListSteps) {
    using Setup = std::function<void(ListMode&)>;
    const Setup finishedPass = [](ListMode& t) {
        t.fields.setMode(Control::optSingleSweep);
        t.controls.run();
    };
    const Setup stoppedOnEntry2 = [](ListMode& t) {
        t.fields.setMode(Control::optSingleSweep);
        t.pump.at(t.pump.elapsed() + Ms(45), [&t] { t.controls.stop(); });
        t.controls.run();
    };
    const Setup onEntry0 = [](ListMode& t) {
        t.controls.stepUp();
        t.controls.reset();
    };
    const Setup onLastEntry = [](ListMode& t) {
        for (int i = 0; i < 3; ++i) t.controls.stepUp();
    };
    const Setup shortened = [=](ListMode& t) {
        onLastEntry(t);
        writeList("2000\n2100\n");
    };
    struct Case {
        const char* name;
        Setup setup;
        bool up;
        const char* expected;
    };
    const Case cases[] = {
        {"finished pass, up", finishedPass, true, "F2300"},
        {"finished pass, down", finishedPass, false, "F2300"},
        {"stopped on entry 2, up", stoppedOnEntry2, true, "F2300"},
        {"stopped on entry 2, down", stoppedOnEntry2, false, "F2100"},
        {"entry 0, down", onEntry0, false, "F2000"},
        {"last entry, up", onLastEntry, true, "F2300"},
        {"file became shorter", shortened, true, "F2100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeList("2000\n2100\n2200\n2300\n");
        enterListMode(Control::optManualSweep);
        controls.reset();  // the list's entry 0, as at the start of every case
        c.setup(*this);
        clearSent();
        const double before = controls.currentFrequency();
        c.up ? controls.stepUp() : controls.stepDown();
        ASSERT_FALSE(sent().empty());
        EXPECT_EQ(commands().back(), c.expected);
        // A list step re-sends the present frequency through Stop before the entry.
        EXPECT_EQ(commands().front(), unit::frequencyCommand(before));
        EXPECT_TRUE(fields.isChecked(Control::optManualSweep));
        fields.setChecked(Control::chkListMode, false);
    }
}

TEST_F(ListMode, RunInManualOnlyReloads) {
    writeList("3000\n3100\n");
    enterListMode(Control::optManualSweep);
    controls.setCurrentFrequency(2500);
    controls.run();
    EXPECT_EQ(commands(), (std::vector<std::string>{"F2500", "F2500"}));
    // The list was read: Reset, which reads no file, goes to its first entry.
    writeList("9999\n");
    clearSent();
    controls.reset();
    EXPECT_EQ(commands(), std::vector<std::string>{"F3000"});
}

TEST_F(ListMode, ResetGoesToEntry0) {
    writeList("2000\n2100\n2200\n");
    enterListMode(Control::optSingleSweep);
    controls.run();  // leaves Start showing "N/A"
    const std::pair<Control, std::vector<std::string>> cases[] = {
        {Control::optAutoSweep, {"F2000"}},
        {Control::optSingleSweep, {"F2000"}},
        {Control::optManualSweep, {"F2000"}},
    };
    for (const auto& [mode, expected] : cases) {
        writeList("9999\n");  // Reset does not read the file
        fields.setMode(mode);
        clearSent();
        controls.reset();
        EXPECT_EQ(commands(), expected);
    }
    EXPECT_EQ(refreshes, 0);
}

TEST_F(ListMode, LongAndMalformedFilesAreReported) {
    std::string longList;
    for (int i = 0; i < 1200; ++i) longList += std::to_string(2000 + i) + "\n";
    writeList(longList);
    enterListMode(Control::optSingleSweep);
    setText(Control::txtDwellTime, "0");
    controls.run();
    ASSERT_EQ(sent().size(), 1002u);
    EXPECT_EQ(commands()[1000], "F3000");
    EXPECT_NE(fields.lastStatus().find("199"), std::string::npos) << fields.lastStatus();

    writeList("2000\n\nhello\n2100\n");
    clearSent();
    controls.run();
    EXPECT_EQ(commands(), (std::vector<std::string>{"F2000", "F2100", "F2000.000"}));
    EXPECT_NE(fields.lastStatus().find("line 3"), std::string::npos) << fields.lastStatus();

    // A unit keeps 16 characters of a command: a fraction is rounded to fit, a frequency whose
    // whole megahertz do not fit is skipped like any malformed line.
    std::string bad = "100000000000000000000\n12345.1234567891\n";
    for (int i = 0; i < 2000; ++i) bad += "x\n";
    writeList(bad);
    clearSent();
    controls.run();
    EXPECT_EQ(commands(), (std::vector<std::string>{"F12345.123456789", "F2000.000"}));
    EXPECT_EQ(fields.lastStatus(),
              "Frequency list 4711FreqList.txt: lines 1, 3, 4, 5, 6 and 1996 more skipped (not a "
              "frequency); line 2 lies outside 1900 to 4100 MHz (this unit's range widened by "
              "100 MHz) and is sent as written; correct it with Edit List.");

    // Notepad's "Unicode": the status line names the encoding rather than lines skipped.
    writeList(std::string("\xFF\xFE\x32\x00\x31\x00\x30\x00\x30\x00\r\x00\n\x00", 14));
    clearSent();
    controls.run();
    EXPECT_EQ(fields.lastStatus(),
              "Frequency list 4711FreqList.txt: UTF-16 (little-endian) text, not read: save it as "
              "UTF-8 or ANSI.");
}

// Entries beyond Fmin - 100 .. Fmax + 100 MHz (1900 to 4100 here) go out as the file says, and
// the status line names their lines at each load, without holding up the sweep.
TEST_F(ListMode, EntriesBeyondTheUnitsRangeAreSentAndTheirLinesNamed) {
    writeList("1900\n99999\n\n4100,4100.0000001\n1899.9999\n4100.000000000004\n");
    enterListMode(Control::optAutoSweep);
    setText(Control::txtDwellTime, "10");
    pump.at(Ms(115), [this] { controls.stop(); });  // in the last dwell of the second pass
    controls.run();
    const std::vector<std::string> pass = {"F1900",         "F99999",     "F4100",
                                           "F4100.0000001", "F1899.9999", "F4100"};
    std::vector<std::string> twice = pass;
    twice.insert(twice.end(), pass.begin(), pass.end());
    std::vector<std::string> sentFirst = commands();
    ASSERT_GE(sentFirst.size(), twice.size());
    sentFirst.resize(twice.size());
    EXPECT_EQ(sentFirst, twice) << "both passes sent every entry";
    const std::string report =
        "Frequency list 4711FreqList.txt: lines 2, 4 and 5 lie outside 1900 to 4100 MHz (this "
        "unit's range widened by 100 MHz) and are sent as written; correct them with Edit List.";
    EXPECT_EQ(std::count(fields.statuses.begin(), fields.statuses.end(), report), 2)
        << "once for each pass's reading of the file";

    // A list step reads the file too, and says so again; a list within range says nothing.
    fields.statuses.clear();
    controls.stepUp();
    EXPECT_EQ(fields.statuses, std::vector<std::string>{report});
    writeList("2000\n4000\n");
    fields.statuses.clear();
    controls.stepUp();
    EXPECT_TRUE(fields.statuses.empty()) << fields.statuses.front();

    // Without a unit's limits there is nothing to tell.
    writeList("99999\n");
    setText(Control::txtFmin, "");
    setText(Control::txtFmax, "");
    controls.stepUp();
    EXPECT_TRUE(fields.statuses.empty()) << fields.statuses.front();
    EXPECT_EQ(commands().back(), "F99999");
}

// What another user of the folder may leave under the list's name. Checking List Mode must not
// create, follow or block on any of them; a load reads none of them and says why; Edit List
// opens no editor on them.
// Pipes, links to devices and hard links planted the POSIX way.
#ifndef _WIN32
TEST_F(ListMode, PlantedFilesAreNeitherFollowedNorRead) {
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* status;  // after a load; nullptr: read as a list
        bool editorOpens;
    };
    const std::string refused =
        "The frequency list 4711FreqList.txt is not a plain file (a link, pipe, device or folder) "
        "and was not used. Replace it with a text file.";
    const std::string oversize =
        "The frequency list 4711FreqList.txt holds 1048577 bytes, more than the 1048576 a list "
        "may have, and was not read. Keep at most 1001 frequencies in it.";
    const Case cases[] = {
        {"pipe", [] { ASSERT_EQ(mkfifo("4711FreqList.txt", 0600), 0); }, refused.c_str(), false},
        {"link to a file elsewhere",
         [] {
             writeList("2000\n", "../target");
             fs::create_symlink("../target", "4711FreqList.txt");
         },
         refused.c_str(), false},
        {"dangling link", [] { fs::create_symlink("../created", "4711FreqList.txt"); },
         refused.c_str(), false},
        {"link to /dev/zero", [] { fs::create_symlink("/dev/zero", "4711FreqList.txt"); },
         refused.c_str(), false},
        {"folder", [] { fs::create_directory("4711FreqList.txt"); }, refused.c_str(), false},
        {"oversize", [] { writeList(std::string(ListFile::kMaxBytes + 1, '\n')); },
         oversize.c_str(), true},
        // Read like any list; the console never writes to it.
        {"hard link to a file elsewhere",
         [] {
             writeList("2000\n", "../target");
             fs::create_hard_link("../target", "4711FreqList.txt");
         },
         nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("4711FreqList.txt");
        fs::remove("../target");
        c.plant();
        fields.statuses.clear();
        editorFiles.clear();
        fields.setChecked(Control::chkListMode, false);
        fields.setChecked(Control::chkListMode, true);
        EXPECT_FALSE(fs::exists("../created"));
        EXPECT_EQ(fs::exists("../target") ? readBack("../target") : "2000\n", "2000\n");
        if (c.status == refused.c_str()) {
            EXPECT_EQ(fields.lastStatus(), refused);
        }

        fields.setMode(Control::optSingleSweep);
        clearSent();
        controls.run();
        if (c.status != nullptr) {
            EXPECT_TRUE(sent().empty());
            EXPECT_EQ(fields.lastStatus(), c.status);
        } else {
            EXPECT_EQ(commands(), (std::vector<std::string>{"F2000", "F2000.000"}));
        }
        controls.editList();
        EXPECT_EQ(editorFiles.size(), c.editorOpens ? 1U : 0U);
    }
}
#endif

TEST_F(ListMode, MissingFileSendsNothingFromTheList) {
    writeList("2000\n");
    enterListMode(Control::optSingleSweep);
    fields.texts[Control::txtSN] = "4712";  // another unit chosen since List Mode was checked
    controls.run();
    EXPECT_TRUE(sent().empty());
    EXPECT_NE(fields.lastStatus().find("4712FreqList.txt"), std::string::npos);
    EXPECT_NE(fields.lastStatus().find("Edit List"), std::string::npos);

    fields.statuses.clear();
    // Switching to Manual sends once and the reload's Stop once; no entry follows.
    controls.stepUp();
    EXPECT_EQ(commands(), (std::vector<std::string>{"F2000", "F2000"}));
    EXPECT_NE(fields.lastStatus().find("4712FreqList.txt"), std::string::npos);
}

TEST_F(ListMode, EditListCreatesTheFileAndReportsAFailedStart) {
    controls.editList();
    EXPECT_EQ(editorFiles, std::vector<std::string>{"4711FreqList.txt"});
    EXPECT_TRUE(fs::exists("4711FreqList.txt"));
    EXPECT_TRUE(fields.statuses.empty());

    editorStarts = false;
    controls.editList();
    EXPECT_NE(fields.lastStatus().find("editor"), std::string::npos);
    EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace forms::test

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace scpi {

// One parameter of a program message unit, as written by the client.
struct Parameter {
    enum class Kind { Numeric, Character, String };
    Kind kind = Kind::Numeric;
    double value = 0.0;  // Numeric: the number as written, before any suffix
    std::string suffix;  // Numeric: the unit suffix in upper case ("MHZ"), empty when none
    std::string text;    // Character: upper case ("MAX"); String: the contents, quotes undone
};

// One mnemonic of a header with its numeric suffix ("SOUR1" gives SOUR and 1).
struct HeaderNode {
    std::string mnemonic;  // upper case
    std::optional<int> suffix;
};

// One command or query with its header resolved against the compound-header path.
struct ProgramUnit {
    bool common = false;  // "*IDN?": nodes holds the one mnemonic without the star
    bool query = false;
    std::vector<HeaderNode> nodes;
    std::vector<Parameter> parameters;
    std::string header;  // the header as the client wrote it, for error texts
};

struct ParseError {
    int code = 0;
    std::string detail;
    bool query = false;  // what the fault keeps from running asks a question: it is answered
                         // as one failed query
};

// What reading a message cost, so a test or a fuzzer can tell that it grows with the line's length
// and no faster.
struct ParseWork {
    std::size_t nodesCopied = 0;  // mnemonics taken over from the path of a compound header
    std::size_t bytesHeld = 0;    // heap bytes the message holds: units, nodes, parameters, texts
};

// A program message (one line): the units read before the first error, then that error, if any.
// A unit with a syntax error ends the message: nothing after it runs.
struct ProgramMessage {
    std::vector<ProgramUnit> units;
    std::optional<ParseError> error;
    ParseWork work;
};

}  // namespace scpi

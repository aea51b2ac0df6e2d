#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scpi/message.h"

namespace scpi {

// The headers an instrument knows, written as SCPI documents them: "[SOURce#]:FREQuency[:CW]?".
// Upper-case letters are the short form, the whole word the long form; either matches, in any
// letter case, and nothing in between does. "[...]" marks an optional node; "#" a node that takes
// a numeric suffix; a final "?" a query. Common commands are written "*IDN?".
class CommandTree {
  public:
    struct Match {
        int id = -1;
        std::vector<int>
            suffixes;  // the suffix of each "#" node, in order; 1 when none was written
        bool suffixOnPlainNode = false;  // a suffix on a node that takes none
    };

    // Adds a header; id is returned by match(). Patterns are tried in the order added.
    void add(std::string_view pattern, int id);
    std::optional<Match> match(const ProgramUnit& unit) const;

  private:
    struct Node {
        std::string longForm;   // upper case
        std::string shortForm;  // upper case
        bool optional = false;
        bool numbered = false;
    };
    struct Entry {
        std::vector<Node> nodes;
        bool common = false;
        bool query = false;
        int id = -1;
    };

    static bool matches(const Node& node, const HeaderNode& header);
    static bool walk(const std::vector<Node>& pattern, std::size_t i,
                     const std::vector<HeaderNode>& header, std::size_t j, Match& match);

    std::vector<Entry> m_entries;
};

}  // namespace scpi

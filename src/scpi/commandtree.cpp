/*
 * Turns header patterns into lists of nodes and finds the first one that fits a parsed header.
 * Patterns are split once, when added; matching then walks pattern and header side by side,
 * backtracking over optional nodes. The id given with the pattern comes back with the collected
 * suffixes, so a handler can index them by "#" position.
 */
#include "scpi/commandtree.h"

#include <cctype>

namespace scpi {

namespace {

std::string upperCase(std::string_view text) {
    std::string result;
    for (char c : text)
        result.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return result;
}

}  // namespace

void CommandTree::add(std::string_view pattern, int id) {
    Entry entry;
    entry.id = id;
    if (!pattern.empty() && pattern.back() == '?') {
        entry.query = true;
        pattern.remove_suffix(1);
    }
    if (!pattern.empty() && pattern.front() == '*') {
        entry.common = true;
        pattern.remove_prefix(1);
    }
    // Split on ':' that are outside brackets; "[:CW]" and "[SOURce]:" both mark CW/SOURce optional.
    std::string word;
    bool optional = false;
    auto flush = [&] {
        // Adjacent delimiters, as in "[:CW]", leave an empty word, which must not become a node.
        if (word.empty()) return;
        Node node;
        if (word.back() == '#') {
            node.numbered = true;
            word.pop_back();
        }
        node.longForm = upperCase(word);
        for (char c : word) {
            if (std::isupper(static_cast<unsigned char>(c))) node.shortForm.push_back(c);
        }
        // A pattern word without capitals has no short form of its own; an empty one would match
        // an empty mnemonic.
        if (node.shortForm.empty()) node.shortForm = node.longForm;
        node.optional = optional;
        entry.nodes.push_back(std::move(node));
        word.clear();
    };
    for (char c : pattern) {
        if (c == '[') {
            flush();
            optional = true;
        } else if (c == ']') {
            flush();
            optional = false;
        } else if (c == ':') {
            flush();
        } else {
            word.push_back(c);
        }
    }
    flush();
    m_entries.push_back(std::move(entry));
}

// The comparison is exact and the stored forms are upper case, so the header's mnemonic must be
// too.
bool CommandTree::matches(const Node& node, const HeaderNode& header) {
    return header.mnemonic == node.shortForm || header.mnemonic == node.longForm;
}

bool CommandTree::walk(const std::vector<Node>& pattern, std::size_t i,
                       const std::vector<HeaderNode>& header, std::size_t j, Match& match) {
    // Success needs both sides used up; leftover header nodes reject the pattern.
    if (i == pattern.size()) return j == header.size();
    const Node& node = pattern[i];
    if (j < header.size() && matches(node, header[j])) {
        const std::size_t suffixesBefore = match.suffixes.size();
        const bool plainBefore = match.suffixOnPlainNode;
        if (node.numbered) {
            match.suffixes.push_back(header[j].suffix.value_or(1));
        } else if (header[j].suffix) {
            match.suffixOnPlainNode = true;
        }
        if (walk(pattern, i + 1, header, j + 1, match)) return true;
        // Undo what this branch recorded before trying to skip the node.
        match.suffixes.resize(suffixesBefore);
        match.suffixOnPlainNode = plainBefore;
    }
    if (!node.optional) return false;
    // A skipped "#" node still fills its place: "FREQ" against "[SOURce#]:FREQuency[:CW]" gives
    // suffixes {1}.
    if (node.numbered) match.suffixes.push_back(1);
    if (walk(pattern, i + 1, header, j, match)) return true;
    if (node.numbered) match.suffixes.pop_back();
    return false;
}

std::optional<CommandTree::Match> CommandTree::match(const ProgramUnit& unit) const {
    for (const Entry& entry : m_entries) {
        if (entry.common != unit.common || entry.query != unit.query) continue;
        Match match;
        match.id = entry.id;
        if (walk(entry.nodes, 0, unit.nodes, 0, match)) return match;
    }
    return std::nullopt;
}

}  // namespace scpi

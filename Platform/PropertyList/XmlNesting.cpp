/*
 * Walks the XML once from left to right, without recursion or a tree, and answers whether its
 * arrays and dictionaries stay within a depth limit. run() skips white space and hands each '<' to
 * markup(), which checks one whole construct and moves at_ past it. Opening tags are pushed on
 * open_ and close() pops them, with depth_ counting the containers among them. The first thing
 * that cannot be followed ends the scan with false.
 */
#include "Platform/PropertyList/XmlNesting.h"

#include <array>
#include <vector>

namespace Platform::PropertyList {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The tags whose content is text up to their own closing tag.
bool isLeaf(std::string_view name) {
    static constexpr std::array<std::string_view, 8> leaves = {"key",  "string", "integer", "real",
                                                               "true", "false",  "data",    "date"};
    for (const auto leaf : leaves)
        if (name == leaf) return true;
    return false;
}

bool isContainer(std::string_view name) { return name == "array" || name == "dict"; }

class Scan {
public:
    Scan(std::string_view xml, std::size_t maxDepth) : xml_(xml), maxDepth_(maxDepth) {}

    bool run() {
        if (xml_.find('\0') != std::string_view::npos) return false;
        while (true) {
            while (at_ < xml_.size() && isSpace(xml_[at_]))
                ++at_;
            if (at_ == xml_.size()) return true;
            if (xml_[at_] != '<' || !markup()) return false;
        }
    }

private:
    // Where `what` starts at or after `from`, or npos.
    std::size_t find(std::string_view what, std::size_t from) const { return xml_.find(what, from); }

    // The first '>' from `from`, with every double quote before it closed and
    // no '<' before it, so libplist's quote-skipping search ends there too.
    std::size_t tagEnd(std::size_t from) const {
        // Counting quotes up to the first '>' shows whether it lies inside an attribute value. In
        // <plist version="1.0"> two quotes come before it, so its index is returned; in <plist
        // a=">"> only one does, so the answer is npos.
        std::size_t quotes = 0;
        for (std::size_t i = from; i < xml_.size(); ++i) {
            if (xml_[i] == '<') return std::string_view::npos;
            if (xml_[i] == '"') ++quotes;
            if (xml_[i] == '>') return quotes % 2 == 0 ? i : std::string_view::npos;
        }
        return std::string_view::npos;
    }

    bool markup() {
        const std::size_t open = at_;
        if (open + 1 >= xml_.size()) return false;
        const char next = xml_[open + 1];
        if (next == '?') {  // a processing instruction, such as the XML declaration
            const std::size_t end = find("?>", open + 1);
            if (end == std::string_view::npos) return false;
            std::size_t quotes = 0;
            for (std::size_t i = open; i < end; ++i)
                quotes += xml_[i] == '"';
            if (quotes % 2 != 0) return false;
            at_ = end + 2;
            return true;
        }
        if (next == '!') {
            if (xml_.substr(open + 1, 3) == "!--") {
                // The search starts after the four characters of "<!--", so in "<!-->" the opening
                // dashes cannot also serve as the closing ones.
                const std::size_t end = find("-->", open + 4);
                if (end == std::string_view::npos) return false;
                at_ = end + 3;
                return true;
            }
            if (xml_.substr(open + 1, 8) == "!DOCTYPE") {
                const std::size_t end = tagEnd(open + 9);
                if (end == std::string_view::npos || xml_.substr(open, end - open).find('[') != std::string_view::npos)
                    return false;
                at_ = end + 1;
                return true;
            }
            return false;
        }
        // A tag: its name runs to white space, '<' or '>'.
        std::size_t nameEnd = open + 1;
        while (nameEnd < xml_.size() && !isSpace(xml_[nameEnd]) && xml_[nameEnd] != '<' && xml_[nameEnd] != '>')
            ++nameEnd;
        const std::size_t end = tagEnd(nameEnd);
        if (end == std::string_view::npos) return false;
        at_ = end + 1;
        std::string_view name = xml_.substr(open + 1, nameEnd - open - 1);
        // In "<true/>" the name was read as "true/" and loses its slash below; in "<dict />" white
        // space already ended the name, and only this test sees the slash.
        const bool empty = xml_[end - 1] == '/';
        if (empty && name.ends_with('/')) name.remove_suffix(1);
        if (name.starts_with('/')) return close(name.substr(1));
        if (name == "plist" || isContainer(name)) {
            if (empty) return isContainer(name);
            open_.push_back(name);
            // A plist element is pushed but not counted. With a maxDepth of 1,
            // <plist><dict><array> brings depth_ to 1 at dict and to 2 at array, which is refused.
            if (isContainer(name) && ++depth_ > maxDepth_) return false;
            return true;
        }
        if (!isLeaf(name)) return false;
        if (empty) return true;
        // Text up to its own closing tag, with no markup in between.
        const std::size_t textEnd = xml_.find('<', at_);
        if (textEnd == std::string_view::npos || xml_.substr(textEnd + 1, 1) != "/") return false;
        std::size_t closeEnd = textEnd + 2 + name.size();
        // The '/' found above keeps textEnd + 2 within the text, where substr cannot throw. White
        // space is allowed after the name only, so "</key >" closes a key and "</ key>" does not.
        if (xml_.substr(textEnd + 2, name.size()) != name) return false;
        while (closeEnd < xml_.size() && isSpace(xml_[closeEnd]))
            ++closeEnd;
        if (closeEnd >= xml_.size() || xml_[closeEnd] != '>') return false;
        at_ = closeEnd + 1;
        return true;
    }

    bool close(std::string_view name) {
        // The emptiness test must come first, since back() on an empty vector is undefined. A
        // close has to match the innermost open tag, so "<dict><array></dict>" fails here.
        if (open_.empty() || open_.back() != name) return false;
        open_.pop_back();
        // Cannot drop below zero: a container on open_ was counted when it was pushed.
        if (isContainer(name)) --depth_;
        return true;
    }

    std::string_view xml_;
    std::size_t maxDepth_;
    std::size_t at_ = 0;
    std::size_t depth_ = 0;
    // Views into xml_, not copies, so the caller's text must outlive the scan.
    std::vector<std::string_view> open_;
};

}  // namespace

bool xmlNestsWithin(std::string_view xml, std::size_t maxDepth) { return Scan(xml, maxDepth).run(); }

}  // namespace Platform::PropertyList

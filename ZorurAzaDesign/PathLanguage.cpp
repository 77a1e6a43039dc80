/*
 * Turns path text into a VectorPath in one pass. Characters gather in a token, finished tokens
 * become numbers, and the numbers wait until the next command letter or the end of the text, when
 * apply draws them with the letter that stood before them. Each command is thus drawn one letter
 * late, which is why the loop is followed by one more finishToken and apply.
 */
#include "ZorurAzaDesign/PathLanguage.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace ZorurAzaDesign {

namespace {

// A whole token as a decimal number, by the C locale's rules whatever the
// process locale is; an empty, partial or non-finite token gives nothing.
bool parseNumber(std::string_view token, double& out) {
    // from_chars takes a leading minus but no plus.
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    if (token.empty()) return false;
    const auto* end = token.data() + token.size();
    const auto [stop, error] = std::from_chars(token.data(), end, out, std::chars_format::general);
    return error == std::errc() && stop == end && std::isfinite(out);
}

void apply(char command, const std::vector<double>& n, VectorPath& path) {
    switch (command) {
        case 'M':
            if (n.size() < 2) return;
            // Ends a subpath left open by a missing Z; after a Z this does nothing.
            path.close();
            path.moveTo({n[0], n[1]});
            // Pairs after the first are lines: "M0 0 5 5" moves to (0, 0) and draws to (5, 5).
            for (std::size_t i = 2; i + 1 < n.size(); i += 2)
                path.lineTo({n[i], n[i + 1]});
            return;
        case 'L':
            for (std::size_t i = 0; i + 1 < n.size(); i += 2)
                path.lineTo({n[i], n[i + 1]});
            return;
        case 'Q':
            for (std::size_t i = 0; i + 3 < n.size(); i += 4)
                path.quadTo({n[i], n[i + 1]}, {n[i + 2], n[i + 3]});
            return;
        case 'Z':
            path.close();
            return;
        default:
            return;
    }
}

}  // namespace

VectorPath parsePathLanguage(std::string_view text) {
    VectorPath path;
    std::vector<double> numbers;
    std::string token;
    // Numbers before the first letter count as a move's.
    char command = 'M';
    const auto finishToken = [&] {
        double value = 0;
        if (parseNumber(token, value)) numbers.push_back(value);
        token.clear();
    };
    for (const char c : text) {
        if (c == 'M' || c == 'L' || c == 'Q' || c == 'Z') {
            finishToken();
            apply(command, numbers, path);
            numbers.clear();
            command = c;
        } else if (c == ' ' || c == ',') {
            finishToken();
        } else if (c == '-') {
            // A minus starts a new number without a separator: "10-5" gives 10 and -5.
            finishToken();
            token.push_back(c);
        } else {
            token.push_back(c);
        }
    }
    finishToken();
    apply(command, numbers, path);
    path.close();
    return path;
}

}  // namespace ZorurAzaDesign

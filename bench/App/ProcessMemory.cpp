/*
 * Sums the page counts that Linux reports for a process, either over the whole process or split by
 * mapped file. Both entry points open a file under /proc and feed it line by line to the same
 * counter, which adds to what is already there. The split also watches for header lines, since
 * each one decides where the counter lines after it go.
 */
#include "bench/App/ProcessMemory.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bench {

namespace {

// Adds one "Name:   123 kB" line of smaps to `memory`; other lines are left.
void count(const std::string& line, ProcessMemory& memory) {
    std::istringstream fields(line);
    std::string name;
    double kib = 0;
    // A line whose second field is no number is dropped here: a header such as "7f00-7f10 r--p
    // ..." fails at "r--p", so the total needs no header test.
    if (!(fields >> name >> kib)) return;
    if (name == "Rss:")
        memory.residentKiB += kib;
    else if (name == "Pss:")
        memory.proportionalKiB += kib;
    else if (name == "Private_Clean:")
        memory.privateKiB += kib;
    else if (name == "Private_Dirty:") {
        // Dirty pages go into both sums, so privateDirtyKiB is a part of privateKiB and the two
        // must not be added.
        memory.privateKiB += kib;
        memory.privateDirtyKiB += kib;
    }
}

std::ifstream open(pid_t pid, const char* file) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    if (!in) throw std::runtime_error(std::string("bench: cannot read ") + file + " of " + std::to_string(pid));
    return in;
}

// A mapping's header line: "start-end perms offset dev inode [path]".
bool isHeader(const std::string& line, std::string& name) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode;
    // "Rss: 123 kB" has too few fields to pass. A long "VmFlags:" line has enough, and is turned
    // away because its first field has no hyphen.
    if (!(fields >> range >> perms >> offset >> device >> inode) || range.find('-') == std::string::npos) return false;
    std::string path;
    // The rest of the line is taken whole, so a path with spaces stays in one piece.
    std::getline(fields >> std::ws, path);
    if (path.empty())
        name = "[anon]";
    else if (path.front() == '[')
        name = path.substr(0, path.find(']') + 1);
    else
        name = std::filesystem::path(path).filename().string();
    return true;
}

}  // namespace

ProcessMemory ProcessMemory::of(pid_t pid) {
    auto in = open(pid, "smaps_rollup");
    ProcessMemory memory;
    for (std::string line; std::getline(in, line);)
        count(line, memory);
    return memory;
}

std::map<std::string, ProcessMemory> ProcessMemory::byMapping(pid_t pid) {
    auto in = open(pid, "smaps");
    std::map<std::string, ProcessMemory> mappings;
    ProcessMemory* current = nullptr;
    for (std::string line, name; std::getline(in, line);) {
        // Mappings with the same name share one entry and add up, as a library's several segments
        // do. The pointer stays valid because std::map does not move its elements on insertion.
        if (isHeader(line, name))
            current = &mappings[name];
        else if (current)
            count(line, *current);
    }
    return mappings;
}

}  // namespace bench

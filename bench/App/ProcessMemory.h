#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace bench {

// What a process holds, in KiB, as the kernel counts it. Resident pages of a
// shared library count in full for every program that touched them; the
// proportional share (PSS) divides each page among the programs mapping it,
// and private pages are those no other process maps: what ending the
// program would give back.
struct ProcessMemory {
    double residentKiB = 0;
    double proportionalKiB = 0;
    double privateKiB = 0;
    // The private pages the program wrote (heap, stacks, relocated data):
    // unlike a library's clean pages, no other program could share them,
    // whatever else runs on the machine.
    double privateDirtyKiB = 0;

    // From /proc/PID/smaps_rollup. Throws std::runtime_error when it cannot
    // be read.
    static ProcessMemory of(pid_t pid);

    // The same, per mapped file from /proc/PID/smaps, by file name;
    // anonymous maps under "[anon]", the heap under "[heap]".
    static std::map<std::string, ProcessMemory> byMapping(pid_t pid);
};

}  // namespace bench

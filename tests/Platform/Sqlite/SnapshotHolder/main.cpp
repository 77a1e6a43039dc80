// Holds a snapshot in a process of its own, as another running helper would.
//   snapshot_holder <database> <place>: makes the snapshot, prints "held"
//   on a line, and keeps it until its standard input ends

#include "Platform/Sqlite/DatabaseSnapshots.h"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: snapshot_holder <database> <place>\n";
        return 2;
    }
    try {
        const Platform::DatabaseSnapshot snapshot(argv[1], argv[2]);
        std::cout << "held" << std::endl;
        std::string ignored;
        while (std::getline(std::cin, ignored)) {
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "snapshot_holder: " << error.what() << '\n';
        return 1;
    }
}

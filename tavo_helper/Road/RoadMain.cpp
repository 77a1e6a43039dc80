// tavo-road: runs a voice note's road without windows (see Road.h). The
// e-mailed code is read from standard input.

#include "Platform/Async/Offload.h"
#include "Platform/Async/RunLoop.h"
#include "Platform/Async/Spawn.h"
#include "tavo_helper/Road/Road.h"

#include <iostream>
#include <string>

// Parses the options, copies the process environment into them, then runs the road as a task on a
// run loop in the main thread. A second task joins the first and stops the loop, so both must be
// spawned before loop.run(), and the result is read after it returns. The exit status is 2 for bad
// arguments, 1 for a failed road and 0 otherwise.
extern char** environ;

int main(int argc, char** argv) {
    tavo_helper::Road::Options options;
    try {
        options = tavo_helper::Road::parse(argc, argv);
    } catch (const std::exception& problem) {
        std::cerr << "tavo-road: " << problem.what() << "\n"
                  << "usage: tavo-road --server URL --anon-key KEY --email ADDRESS --support DIR --core PATH "
                     "--sound FILE [--speed X] [--core-log FILE]\n";
        return 2;
    }
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        // Splits at the first '=', so "A=b=c" gives A the value "b=c"; an entry without one is
        // skipped.
        if (equals != std::string::npos) options.environment[text.substr(0, equals)] = text.substr(equals + 1);
    }

    Platform::RunLoop loop;
    auto readCode = []() -> Platform::Task<std::string> {
        // getline blocks until a line arrives, so it is handed to offload instead of being called
        // in the coroutine; at end of input the code is an empty string.
        auto read = [] {
            std::string line;
            std::getline(std::cin, line);
            return line;
        };
        co_return co_await Platform::offload(std::move(read));
    };
    auto road = Platform::spawn(loop, tavo_helper::Road::run(loop, options, readCode, std::cout));
    // The handle and the loop are parameters, not captures: a coroutine keeps its parameters in
    // its frame, while captures would die with this temporary lambda.
    auto ended =
        Platform::spawn(loop, [](Platform::JoinHandle<void> road, Platform::RunLoop& loop) -> Platform::Task<void> {
            try {
                co_await road.join();
            } catch (const std::exception&) {
                // Read from the handle below.
            }
            loop.stop();
        }(road, loop));
    loop.run();
    try {
        road.result();
    } catch (const std::exception& failure) {
        std::cerr << "tavo-road: " << failure.what() << std::endl;
        return 1;
    }
    return 0;
}

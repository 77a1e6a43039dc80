#pragma once

#include "Platform/Async/ManualExecutor.h"
#include "Platform/Async/Spawn.h"
#include "tavo_helper/Core/HelperCore.h"
#include "tests/Support/RunTask.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace TestSupport {

using Json = nlohmann::json;
using namespace std::chrono_literals;

inline const std::filesystem::path standInCore = TAVO_BINARY_DIR "/standins/core/tavo-helper-core";

// One request or call answer as the stand-in core logged it.
struct Logged {
    int pid;
    Json message;
};

// A bridge to the real stand-in core, on virtual time.
class CoreFixture : public ::testing::Test {
protected:
    void TearDown() override { core.reset(); }

    // Makes the bridge; `environment` tells the stand-in how to behave.
    void makeCore(std::vector<std::pair<std::string, std::string>> environment = {},
                  std::shared_ptr<ZorurAzaOrganize::LanguageModelProvider> model = nullptr) {
        environment.emplace_back("TAVO_CORE_LOG", (folder / "log").string());
        core =
            tavo_helper::HelperCore::make(executor, tavo_helper::HelperCore::Options{standInCore, environment, model});
    }

    template <class T>
    T run(Platform::Task<T> task) {
        return runToEnd(executor, std::move(task));
    }

    // The failure a task ends with.
    template <class T>
    tavo_helper::HelperCore::Failure failureOf(Platform::JoinHandle<T>& handle) {
        EXPECT_TRUE(executor.runUntil([&] { return handle.isDone(); }));
        try {
            handle.result();
        } catch (const tavo_helper::HelperCore::Failure& failure) {
            return failure;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "another failure: " << other.what();
        }
        ADD_FAILURE() << "no failure";
        return tavo_helper::HelperCore::Failure("none");
    }

    std::vector<Logged> log() const {
        std::vector<Logged> entries;
        std::ifstream in(folder / "log");
        for (std::string line; std::getline(in, line);) {
            auto space = line.find(' ');
            entries.push_back({std::stoi(line.substr(0, space)), Json::parse(line.substr(space + 1))});
        }
        return entries;
    }
    // The ops of the logged requests, "<op>" or "answer <call>" for answers.
    std::vector<std::string> loggedOps() const {
        std::vector<std::string> ops;
        for (auto& entry : log())
            ops.push_back(entry.message.contains("op") ? entry.message["op"].get<std::string>()
                                                       : "answer " + entry.message["call"].dump());
        return ops;
    }
    // Waits until the stand-in has logged the request with this id (it logs
    // on reading, before it answers or hangs).
    void waitForLogged(std::int64_t id) const {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (auto& entry : log())
                if (entry.message.contains("id") && entry.message["id"] == id) return;
            std::this_thread::sleep_for(1ms);
        }
        ADD_FAILURE() << "request " << id << " never reached the core";
    }

    // Feeds an answer line as if the core had written it.
    void answer(const Json& message) {
        const auto line = message.dump() + "\n";
        core->receive(Platform::asBytes(line));
    }

    Platform::ManualExecutor executor;
    TemporaryFolder privateFolder{"core-test"};
    std::filesystem::path folder = privateFolder.path();
    std::shared_ptr<tavo_helper::HelperCore> core;
};

}  // namespace TestSupport

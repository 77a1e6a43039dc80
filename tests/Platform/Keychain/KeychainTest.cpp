/*
 * Holds the Secret Service keychain and the in-memory one to a single contract: each parameterised
 * test runs once per backend, on a keychain that the fixture builds just before it. The tests
 * address items through queries made from the fixture's service name, write, read back through an
 * equal query, and remove what they wrote at the end. The plain tests below cover what is not
 * shared: failures injected into the memory keychain, the wording of errors, and the answer when
 * no session bus can be reached. That last case starts this same test binary again as a child and
 * judges it by its exit status.
 */
#include "Platform/Keychain/MemoryKeychain.h"
#include "Platform/Keychain/SecretServiceKeychain.h"
#include "Platform/Process/RunProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Platform::Keychain;
using Platform::KeychainError;
using Platform::KeychainItem;
using Platform::KeychainQuery;

// The same contract holds for the Secret Service and for its twin.
class KeychainContract : public testing::TestWithParam<std::string> {
protected:
    // The parameter chooses the backend: "secret-service" gives the real one, and any other string
    // falls to the memory keychain. A third backend therefore needs a branch here as well as a
    // value in the instantiation below.
    void SetUp() override {
        if (GetParam() == "secret-service") {
            keychain = std::make_unique<Platform::SecretServiceKeychain>();
        } else {
            keychain = std::make_unique<Platform::MemoryKeychain>();
        }
        // Each test has items of its own, so leftovers of another cannot pass it.
        service = "tavo.test." + std::string(testing::UnitTest::GetInstance()->current_test_info()->name());
        // gtest names a parameterised test "Test/Parameter", so a name ending in "Nothing/Memory"
        // becomes "Nothing.Memory". Because the parameter is part of the name, the two backends
        // also get different service names.
        for (auto& slash : service) {
            if (slash == '/') slash = '.';
        }
    }

    std::unique_ptr<Keychain> keychain;
    std::string service;
};

TEST_P(KeychainContract, AMissingItemReadsAsNoneAndRemovesAsNothing) {
    KeychainQuery query{service, "nobody", std::nullopt};
    EXPECT_EQ(keychain->read(query), std::nullopt);
    // Removing what is not there counts as done, so callers need not read first to find out
    // whether an item exists.
    EXPECT_NO_THROW(keychain->remove(query));
}

TEST_P(KeychainContract, WritesReadsReplacesAndRemovesBinaryData) {
    KeychainQuery query{service, "session", std::nullopt};
    // The data begins with a zero byte and holds another one further in, so code that treated it
    // as a C string would return nothing at all. 0xff can never occur in UTF-8, which rules out
    // storage as plain text.
    KeychainItem first{{0x00, 0xff, 0x10, 0x00, 0x7f}, std::nullopt};
    keychain->write(query, first);
    EXPECT_EQ(keychain->read(query), first);

    KeychainItem second{Platform::toBytes("{\"a\":1}"), "grant-1"};
    // The query is the same as before, so this must replace both the data and the comment, which
    // was none until now.
    keychain->write(query, second);
    EXPECT_EQ(keychain->read(query), second);

    // A comment can be taken away again.
    KeychainItem third{Platform::toBytes("x"), std::nullopt};
    keychain->write(query, third);
    EXPECT_EQ(keychain->read(query), third);

    // One removal has to be enough after three writes: had a write added an item instead of
    // replacing it, an older one could still be read here.
    keychain->remove(query);
    EXPECT_EQ(keychain->read(query), std::nullopt);
}

TEST_P(KeychainContract, ServiceAccountAndAccessGroupEachNameADifferentItem) {
    KeychainQuery plain{service, "a", std::nullopt};
    // Differs from the plain query in the access group alone. A query without a group must mean
    // "the item that has none", not "whatever the group is", or the two would overwrite or answer
    // for each other.
    KeychainQuery grouped{service, "a", "TEAM.group"};
    KeychainQuery otherAccount{service, "b", std::nullopt};
    KeychainQuery otherService{service + ".other", "a", std::nullopt};
    keychain->write(plain, {Platform::toBytes("plain"), std::nullopt});
    keychain->write(grouped, {Platform::toBytes("grouped"), std::nullopt});
    keychain->write(otherAccount, {Platform::toBytes("b"), std::nullopt});
    keychain->write(otherService, {Platform::toBytes("other"), std::nullopt});

    EXPECT_EQ(keychain->read(plain)->data, Platform::toBytes("plain"));
    EXPECT_EQ(keychain->read(grouped)->data, Platform::toBytes("grouped"));
    EXPECT_EQ(keychain->read(otherAccount)->data, Platform::toBytes("b"));
    EXPECT_EQ(keychain->read(otherService)->data, Platform::toBytes("other"));

    // The narrower item goes first: the plain one shares its service and account and must survive
    // the removal.
    keychain->remove(grouped);
    EXPECT_EQ(keychain->read(grouped), std::nullopt);
    EXPECT_EQ(keychain->read(plain)->data, Platform::toBytes("plain"));
    for (const auto& query : {plain, otherAccount, otherService})
        keychain->remove(query);
}

TEST_P(KeychainContract, ConcurrentWritersLeaveOneWholeItem) {
    KeychainQuery query{service, "race", std::nullopt};
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 4; ++writer) {
        // The writer's number is captured by value, because the loop changes it while earlier
        // threads are already running. The keychain and the query are shared by reference and
        // outlive the threads, which are joined below.
        writers.emplace_back([&, writer] {
            for (int round = 0; round < 5; ++round) {
                keychain->write(query, {Platform::toBytes("writer-" + std::to_string(writer)), std::nullopt});
            }
        });
    }
    // All 20 writes, 5 from each of 4 threads, must be over before the read, and a std::thread
    // destroyed while still joinable would terminate the process.
    for (auto& writer : writers)
        writer.join();
    auto item = keychain->read(query);
    ASSERT_TRUE(item);
    std::string text = Platform::toString(item->data);
    // Which thread writes last is left open, so only the common prefix is checked.
    EXPECT_TRUE(text.starts_with("writer-")) << text;
    keychain->remove(query);
    EXPECT_EQ(keychain->read(query), std::nullopt) << "a write left a second item behind";
}

// The values are the strings that SetUp compares with. The lambda supplies separate names for the
// tests, since gtest accepts only letters, digits and underscores there and "secret-service" has a
// hyphen.
INSTANTIATE_TEST_SUITE_P(Keychains, KeychainContract, testing::Values("secret-service", "memory"),
                         [](const auto& info) { return info.param == "secret-service" ? "SecretService" : "Memory"; });

TEST(MemoryKeychain, AFailureLeavesTheStoredItemsInPlace) {
    Platform::MemoryKeychain keychain;
    KeychainQuery query{"s", "a", std::nullopt};
    keychain.write(query, {Platform::toBytes("kept"), std::nullopt});
    // The failure stays in force for every call until it is taken back with nullopt: the write and
    // the read after it both throw.
    keychain.failWith(KeychainError::unavailable());
    EXPECT_THROW(keychain.write(query, {Platform::toBytes("new"), std::nullopt}), KeychainError);
    EXPECT_THROW(keychain.read(query), KeychainError);
    keychain.failWith(std::nullopt);
    // Reading "kept" rather than "new" shows that the refused write had changed nothing before it
    // threw.
    EXPECT_EQ(keychain.read(query)->data, Platform::toBytes("kept"));
}

TEST(KeychainError, DescribesItself) {
    EXPECT_STREQ(KeychainError::unavailable().what(), "the keychain is unavailable");
    KeychainError failure = KeychainError::failure(2, "no such collection");
    EXPECT_EQ(failure.kind(), KeychainError::Kind::failure);
    EXPECT_STREQ(failure.what(), "the keychain answered 2: no such collection");
}

// Runs only inside the child that the next test starts: a fresh process,
// whose bus address leads nowhere.
TEST(SecretServiceKeychain, ProbeWithoutABus) {
    // Only the presence of the variable matters, not its value. In an ordinary run it is unset and
    // the test is skipped.
    if (!std::getenv("TAVO_KEYCHAIN_PROBE")) GTEST_SKIP() << "runs only as the child of the next test";
    try {
        // Construction stands inside the try as well, so the error may come from connecting or
        // from the first read; both count as unavailable.
        Platform::SecretServiceKeychain keychain;
        keychain.read({"s", "a", std::nullopt});
        FAIL() << "read a keychain without a bus";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.kind(), KeychainError::Kind::unavailable) << error.what();
    }
}

TEST(SecretServiceKeychain, IsUnavailableWithoutASessionBus) {
    // A new process rather than a fork: this one already holds a bus
    // connection with threads of its own.
    Platform::LaunchOptions probe;
    // The link names the running test program, so the child is this same binary with a filter that
    // leaves one test to run.
    probe.executable = std::filesystem::read_symlink("/proc/self/exe");
    // The filter repeats the suite and test name of the probe above, so renaming that test means
    // changing this string too.
    probe.arguments = {"--gtest_filter=SecretServiceKeychain.ProbeWithoutABus"};
    probe.environment = {{"TAVO_KEYCHAIN_PROBE", "1"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
    Platform::ProcessResult result;
    ASSERT_NO_THROW(result = Platform::runProcess(probe));
    // Checked before the code, because for a child ended by a signal the code is the signal's
    // number. The child's own output is attached, since its failed expectations are printed only
    // there.
    ASSERT_FALSE(result.status.signalled) << result.output << result.errors;
    EXPECT_EQ(result.status.code, 0) << result.output << result.errors;
}

}  // namespace

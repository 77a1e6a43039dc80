#include <gtest/gtest.h>

#include <future>
#include <stop_token>
#include <thread>

#include "Platform/Speech/Channel.h"

namespace Platform {
namespace {

// A bounded channel holds no more than its capacity: the producer waits for
// room, and goes on when the consumer takes a value, ends the channel, or the
// producer is asked to stop.
TEST(Channel, aBoundedProducerWaitsForRoomAndIsLetGoByTheConsumer) {
    Channel<int> channel(2);
    ASSERT_TRUE(channel.send(1));
    ASSERT_TRUE(channel.send(2));

    auto third = std::async(std::launch::async, [&] { return channel.send(3); });
    EXPECT_EQ(third.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "sent past the capacity";
    EXPECT_EQ(channel.receive(), 1);
    EXPECT_TRUE(third.get());
    EXPECT_EQ(channel.receive(), 2);
    EXPECT_EQ(channel.receive(), 3);

    // A consumer that stops taking values ends the channel: the waiting
    // producer goes on, its value dropped.
    ASSERT_TRUE(channel.send(4));
    ASSERT_TRUE(channel.send(5));
    auto dropped = std::async(std::launch::async, [&] { return channel.send(6); });
    channel.finish();
    EXPECT_FALSE(dropped.get());

    // A stop request ends the wait too.
    Channel<int> full(1);
    ASSERT_TRUE(full.send(1));
    std::stop_source stop;
    auto stopped = std::async(std::launch::async, [&] { return full.send(2, stop.get_token()); });
    stop.request_stop();
    EXPECT_FALSE(stopped.get());
    EXPECT_EQ(full.receive(), 1);
    full.finish();
    EXPECT_EQ(full.receive(), std::nullopt) << "a value sent while stopped was queued";
}

TEST(Channel, unboundedByDefault) {
    Channel<int> channel;
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(channel.send(i));
    channel.finish();
    int taken = 0;
    while (channel.receive())
        ++taken;
    EXPECT_EQ(taken, 10000);
}

}  // namespace
}  // namespace Platform

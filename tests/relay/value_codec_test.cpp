/*
 * Checks that values survive encoding and decoding unchanged, that the decoder refuses input over
 * its limits or cut short, and that a running relay drops undecodable messages. The last two tests
 * share corpus(), whose inputs come from a folder, so adding a file there extends both. One
 * injects the inputs as a client's traffic and the other sends them from the server, and each
 * compares a drop counter with the number of inputs. A corpus file must therefore be malformed in
 * both directions.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "relay/wire/codec.h"
#include "relay_harness.h"

namespace kh::relay {
namespace {

TEST(ValueCodec, EveryTypeRoundTripsWithItsExactType) {
  const std::vector<Value> cases = {
      Value(),
      Value(true),
      Value(std::int32_t{-7}),
      Value(std::int32_t{INT32_MIN}),
      Value(std::int64_t{5'000'000'000}),
      Value(std::int64_t{INT64_MIN}),
      Value(0.25f),
      Value(-1e300),
      Value("Veldmoor"),
      Value(Bytes{0, 255, 7}),
      Value(Vector2{1, -2}),
      Value(Vector3{1, 2, 3}),
      Value(Quaternion{0, 0.5f, 0, 0.5f}),
      Value(PlayerRef{3}),
      Value(ValueArray{Value(Vector3{1, 2, 3}), Value(Quaternion{}), Value(std::int32_t{1003}),
                       Value(std::int32_t{1})}),
      Value(Dictionary{{Value(std::int32_t{1}), Value("a")}, {Value("b"), Value(ValueArray{})}}),
  };
  for (const Value& v : cases) {
    Value decoded;
    ASSERT_TRUE(decodeValue(encodeValue(v), decoded)) << valueTypeName(v.type());
    // Compared apart from the value, so the test does not rely on equality telling an int 1 from a
    // long 1.
    EXPECT_EQ(decoded.type(), v.type());
    EXPECT_EQ(decoded, v) << valueTypeName(v.type());
  }
}

TEST(ValueCodec, ReadsOfAnotherTypeGiveTheFallback) {
  // Getters do not convert, even where nothing would be lost: an int 3 reads as 0.0f through
  // asFloat() and as 0 through asLong().
  const Value i(std::int32_t{3});
  EXPECT_EQ(i.asFloat(), 0.0f);
  EXPECT_EQ(i.asLong(), 0);
  EXPECT_EQ(i.asInt(), 3);
  EXPECT_EQ(Value(3.0f).asInt(), 0);
  EXPECT_FALSE(Value(std::int32_t{1}).asBool());
}

TEST(ValueCodec, LimitsStopHugeOrDeepInput) {
  CodecLimits limits;
  limits.maxContainerElements = 4;
  limits.maxDepth = 3;
  ValueArray wide(5, Value(std::int32_t{1}));
  Value out;
  EXPECT_FALSE(decodeValue(encodeValue(Value(wide)), out, limits));
  Value deep(ValueArray{});
  // Each pass wraps the previous array in a new one, so five passes around the first array give
  // six levels against a maxDepth of 3.
  for (int i = 0; i < 5; ++i) deep = Value(ValueArray{deep});
  EXPECT_FALSE(decodeValue(encodeValue(deep), out, limits));
  // Truncation anywhere fails cleanly.
  const auto bytes = encodeValue(Value(ValueArray{Value("abc"), Value(std::int64_t{1} << 40)}));
  for (std::size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(decodeValue(std::span(bytes.data(), n), out)) << n;
}

std::vector<std::vector<std::uint8_t>> corpus() {
  std::vector<std::vector<std::uint8_t>> inputs;
  const auto folder = std::filesystem::path(KEYHOUSE_SOURCE_DIR) / "tests/relay/corpus";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return inputs;
}

TEST(MalformedCorpus, IsDroppedAndCountedWhileOthersCarryOn) {
  testing::Harness h;
  auto& a = h.connectedPeer("a");
  auto& b = h.connectedPeer("b");
  auto& attacker = h.connectedPeer("x");
  // The room must exist before the others join, hence the step in between. The join order also
  // matters: the RPC checks below expect the creator as sender 1 and the last to join as sender 3.
  a.client->createRoom("r", testing::gameRoomOptions(0));
  h.step();
  b.client->joinRoom("r");
  attacker.client->joinRoom("r");
  h.step();
  ASSERT_TRUE(b.client->inRoom());
  ASSERT_TRUE(attacker.client->inRoom());

  const auto inputs = corpus();
  // With an empty folder the counter comparison below would hold as 0 == 0 and prove nothing.
  ASSERT_GT(inputs.size(), 20u);
  const auto before = h.core.stats();
  for (const auto& bytes : inputs) {
    Value ignored;
    decodeValue(bytes, ignored);  // must not crash
    h.network.injectFromClient(attacker.link->id(), bytes);
  }
  h.step();
  const auto after = h.core.stats();
  EXPECT_EQ(after.droppedMalformed - before.droppedMalformed, inputs.size());
  EXPECT_EQ(after.refused, before.refused);

  // The room goes on for everybody, the sender of the garbage included.
  a.client->rpc(1001, "RPC_Throw", RpcTarget::Others, {Value(Vector3{1, 2, 3})});
  attacker.client->rpc(3001, "RPC_TrapDamage", RpcTarget::Others);
  h.step();
  EXPECT_TRUE(b.recorder.saw("rpc 1001 RPC_Throw from 1"));
  EXPECT_TRUE(b.recorder.saw("rpc 3001 RPC_TrapDamage from 3"));
  EXPECT_EQ(b.client->currentRoom()->playerCount(), 3);
}

TEST(MalformedCorpus, BadServerMessagesAreDroppedByTheClient) {
  testing::Harness h;
  auto& a = h.connectedPeer("a");
  a.client->createRoom("r", testing::gameRoomOptions(0));
  h.step();
  const auto inputs = corpus();
  for (const auto& bytes : inputs) h.network.server().send(a.link->id(), bytes, Delivery::Reliable);
  h.step();
  EXPECT_EQ(a.client->droppedMessages(), inputs.size());
  EXPECT_TRUE(a.client->inRoom());
}

}  // namespace
}  // namespace kh::relay

#include "relay/transport/datagram_batch.h"

#include <dlfcn.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace kh::relay {

namespace {

// Socket numbers a batch can serve; a server opens its socket among the first few.
constexpr int kTableSize = 4096;
std::array<std::atomic<DatagramBatch*>, kTableSize> batches{};

DatagramBatch* batchFor(ENetSocket socket) {
  if (socket < 0 || socket >= kTableSize) return nullptr;
  return batches[static_cast<std::size_t>(socket)].load(std::memory_order_acquire);
}

using SendFunction = int (*)(ENetSocket, const ENetAddress*, const ENetBuffer*, size_t);
using ReceiveFunction = int (*)(ENetSocket, ENetAddress*, ENetBuffer*, size_t);

// ENet's own definition, the next one after this program's in the lookup order; null when there
// is none but this one (which would call itself for ever).
template <typename Function>
Function enetsOwn(const char* name, Function self) {
  auto found = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
  return found == self ? nullptr : found;
}

void toSockaddr(const ENetAddress& from, sockaddr_storage& to) {
  std::memset(&to, 0, sizeof to);
  auto& v4 = reinterpret_cast<sockaddr_in&>(to);
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = from.host;  // both in network order
  v4.sin_port = htons(from.port);
}

bool fromSockaddr(const sockaddr_storage& from, ENetAddress& to) {
  if (from.ss_family != AF_INET) return false;
  const auto& v4 = reinterpret_cast<const sockaddr_in&>(from);
  to.host = v4.sin_addr.s_addr;
  to.port = ntohs(v4.sin_port);
  return true;
}

}  // namespace

DatagramBatch::DatagramBatch(int socket)
    : socket_(socket), out_(new Slot[kBatch]), in_(new Slot[kBatch]) {
  if (socket < 0 || socket >= kTableSize) return;
  DatagramBatch* expected = nullptr;
  registered_ = batches[static_cast<std::size_t>(socket)].compare_exchange_strong(
      expected, this, std::memory_order_acq_rel);
}

DatagramBatch::~DatagramBatch() {
  if (!registered_) return;
  sendQueued();
  batches[static_cast<std::size_t>(socket_)].store(nullptr, std::memory_order_release);
}

bool DatagramBatch::active() {
  // The definition every caller outside this program reaches, ENet included.
  static const bool ours =
      dlsym(RTLD_DEFAULT, "enet_socket_send") == reinterpret_cast<void*>(&enet_socket_send) &&
      dlsym(RTLD_DEFAULT, "enet_socket_receive") == reinterpret_cast<void*>(&enet_socket_receive);
  return ours;
}

int DatagramBatch::queue(const void* address, const void* buffers, std::size_t bufferCount) {
  const auto* enetBuffers = static_cast<const ENetBuffer*>(buffers);
  std::size_t length = 0;
  for (std::size_t i = 0; i < bufferCount; ++i) length += enetBuffers[i].dataLength;
  if (length > kMaxDatagramBytes) return -1;  // ENet never builds one this big
  if (queued_ == kBatch) sendQueued();
  Slot& slot = out_[queued_];
  toSockaddr(*static_cast<const ENetAddress*>(address), slot.address);
  std::size_t offset = 0;
  for (std::size_t i = 0; i < bufferCount; ++i) {
    std::memcpy(slot.bytes.data() + offset, enetBuffers[i].data, enetBuffers[i].dataLength);
    offset += enetBuffers[i].dataLength;
  }
  outLength_[queued_] = length;
  ++queued_;
  return static_cast<int>(length);
}

void DatagramBatch::sendQueued() {
  std::array<mmsghdr, kBatch> messages{};
  std::array<iovec, kBatch> vectors{};
  for (std::size_t i = 0; i < queued_; ++i) {
    vectors[i] = {out_[i].bytes.data(), outLength_[i]};
    messages[i].msg_hdr.msg_name = &out_[i].address;
    messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  std::size_t sent = 0;
  while (sent < queued_) {
    const int result = sendmmsg(socket_, messages.data() + sent,
                                static_cast<unsigned>(queued_ - sent), MSG_NOSIGNAL);
    if (result > 0) {
      ++counters_.sendCalls;
      counters_.datagramsSent += static_cast<std::uint64_t>(result);
      sent += static_cast<std::size_t>(result);
      continue;
    }
    if (result < 0 && errno == EINTR) continue;
    if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
      // The socket buffer is full: UDP would lose these too; ENet resends what is reliable.
      counters_.sendDropped += queued_ - sent;
      break;
    }
    // This one datagram cannot go (no route to it, say); the rest still may.
    ++counters_.sendDropped;
    ++sent;
  }
  queued_ = 0;
}

bool DatagramBatch::refill() {
  // ENet reads after it has sent: what it queued goes out first.
  if (queued_ > 0) sendQueued();
  std::array<mmsghdr, kBatch> messages{};
  std::array<iovec, kBatch> vectors{};
  for (std::size_t i = 0; i < kBatch; ++i) {
    vectors[i] = {in_[i].bytes.data(), in_[i].bytes.size()};
    messages[i].msg_hdr.msg_name = &in_[i].address;
    messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  int result = -1;
  do {
    result = recvmmsg(socket_, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
  } while (result < 0 && errno == EINTR);
  nextReceived_ = 0;
  received_ = 0;
  if (result <= 0) return false;
  ++counters_.receiveCalls;
  for (int i = 0; i < result; ++i) {
    const mmsghdr& message = messages[static_cast<std::size_t>(i)];
    if ((message.msg_hdr.msg_flags & MSG_TRUNC) != 0) {
      ++counters_.receiveDropped;
      inLength_[static_cast<std::size_t>(i)] = 0;
      continue;
    }
    inLength_[static_cast<std::size_t>(i)] = message.msg_len;
    ++counters_.datagramsReceived;
  }
  received_ = static_cast<std::size_t>(result);
  return true;
}

int DatagramBatch::take(void* address, void* buffers, std::size_t bufferCount) {
  while (true) {
    if (nextReceived_ == received_ && !refill()) return 0;
    const std::size_t index = nextReceived_++;
    const std::size_t length = inLength_[index];
    if (length == 0) continue;  // truncated, or an empty datagram that carries nothing for ENet
    ENetAddress from{};
    if (!fromSockaddr(in_[index].address, from)) continue;
    // ENet hands over one buffer of its largest datagram; fill its buffers in order all the same.
    auto* enetBuffers = static_cast<ENetBuffer*>(buffers);
    std::size_t capacity = 0;
    for (std::size_t i = 0; i < bufferCount; ++i) capacity += enetBuffers[i].dataLength;
    if (length > capacity) {
      ++counters_.receiveDropped;
      continue;
    }
    std::size_t offset = 0;
    for (std::size_t i = 0; i < bufferCount && offset < length; ++i) {
      const std::size_t part = std::min(enetBuffers[i].dataLength, length - offset);
      std::memcpy(enetBuffers[i].data, in_[index].bytes.data() + offset, part);
      offset += part;
    }
    if (address != nullptr) *static_cast<ENetAddress*>(address) = from;
    return static_cast<int>(length);
  }
}

}  // namespace kh::relay

// ENet's datagram functions. ENet calls these instead of its own when the program exports them
// (the transport library's link options do); they pass every socket without a batch on to
// ENet's own definitions.
extern "C" int enet_socket_send(ENetSocket socket, const ENetAddress* address,
                                const ENetBuffer* buffers, size_t bufferCount) {
  if (address != nullptr) {
    if (kh::relay::DatagramBatch* batch = kh::relay::batchFor(socket)) {
      return batch->queue(address, buffers, bufferCount);
    }
  }
  static const auto own =
      kh::relay::enetsOwn<kh::relay::SendFunction>("enet_socket_send", &enet_socket_send);
  return own == nullptr ? -1 : own(socket, address, buffers, bufferCount);
}

extern "C" int enet_socket_receive(ENetSocket socket, ENetAddress* address, ENetBuffer* buffers,
                                   size_t bufferCount) {
  if (kh::relay::DatagramBatch* batch = kh::relay::batchFor(socket)) {
    return batch->take(address, buffers, bufferCount);
  }
  static const auto own =
      kh::relay::enetsOwn<kh::relay::ReceiveFunction>("enet_socket_receive", &enet_socket_receive);
  return own == nullptr ? -1 : own(socket, address, buffers, bufferCount);
}

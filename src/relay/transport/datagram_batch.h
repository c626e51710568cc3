#pragma once
// Batched datagram I/O for one ENet host's socket.
//
// ENet sends and reads one datagram per system call. On a server with thousands of peers the
// system calls are most of its time, and a call's fixed part (entry, exit, socket lookup) is a
// large share of each. This library defines ENet's two datagram functions, enet_socket_send and
// enet_socket_receive, itself; ENet calls them through the dynamic linker, which finds a
// program's own exported definitions first. For a socket with a DatagramBatch they queue the
// outgoing datagrams (one sendmmsg for up to kBatch of them) and hand out incoming ones read
// kBatch at a time with recvmmsg. Every other socket goes straight to ENet's own functions.
//
// When the definitions are not the ones ENet reaches (a program linked without exporting them),
// ENet does its own I/O on the socket and the batch stays empty: everything still works, one
// call per datagram. active() tells which.
//
// One thread drives a batch: the one that drives its ENet host.

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kh::relay {

struct DatagramBatchCounters {
  std::uint64_t sendCalls = 0;      // sendmmsg calls
  std::uint64_t datagramsSent = 0;  // through sendmmsg
  std::uint64_t sendDropped = 0;    // the kernel refused them (buffer full, no route)
  std::uint64_t receiveCalls = 0;   // recvmmsg calls that returned datagrams
  std::uint64_t datagramsReceived = 0;
  std::uint64_t receiveDropped = 0;  // truncated: longer than ENet's largest datagram
};

class DatagramBatch {
 public:
  static constexpr std::size_t kBatch = 64;
  // Large enough for ENet's largest datagram.
  static constexpr std::size_t kMaxDatagramBytes = 4096;

  // Serves this socket from now on; false from registered() when the socket's number is out of
  // the table's range or already served, and then ENet does its own I/O on it.
  explicit DatagramBatch(int socket);
  // Sends what is still queued, then leaves the socket to ENet.
  ~DatagramBatch();
  DatagramBatch(const DatagramBatch&) = delete;
  DatagramBatch& operator=(const DatagramBatch&) = delete;

  bool registered() const { return registered_; }
  // Whether ENet's datagram calls reach this library in this program.
  static bool active();

  // Sends every queued datagram, in the order ENet queued them.
  void sendQueued();
  // Datagrams read from the socket that ENet has not taken yet.
  bool hasReceived() const { return nextReceived_ < received_; }
  const DatagramBatchCounters& counters() const { return counters_; }

  // ENet's side, through the hooks: queue one datagram (copying ENet's buffers); take the next
  // received one. The same results as ENet's own: bytes sent or received, 0 when none, -1 on
  // an error.
  int queue(const void* address, const void* buffers, std::size_t bufferCount);
  int take(void* address, void* buffers, std::size_t bufferCount);

 private:
  struct Slot {
    sockaddr_storage address;
    std::array<std::uint8_t, kMaxDatagramBytes> bytes;
  };
  bool refill();

  int socket_ = -1;
  bool registered_ = false;
  std::unique_ptr<Slot[]> out_;
  std::unique_ptr<Slot[]> in_;
  std::size_t queued_ = 0;
  std::size_t received_ = 0;
  std::size_t nextReceived_ = 0;
  std::array<std::size_t, kBatch> outLength_{};
  std::array<std::size_t, kBatch> inLength_{};
  DatagramBatchCounters counters_;
};

}  // namespace kh::relay

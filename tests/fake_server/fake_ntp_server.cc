/*
 * Binds UDP sockets and lets one background thread answer NTP requests as each address's script
 * says, recording datagrams in both directions. HandleRequest answers a request at once, queues it
 * in pending_ with a due time, parks it on its endpoint until the next request there, or drops it.
 * Replies that do go out pass through SendReply, which builds the bytes and runs the script's
 * hooks, and then SendFrom, which picks the source socket. Serve has to come before Start because
 * the thread pairs poll slots with endpoints_ by position. mutex_ guards scripts, queues and
 * records; SendReply, SendFrom and SocketFor expect it to be held already.
 */
#include "fake_server/fake_ntp_server.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace clockhop::testing {
namespace {

// Header offsets (RFC 5905, figure 8).
constexpr std::size_t kHeaderSize = 48;
constexpr std::size_t kOffRootDelay = 4;
constexpr std::size_t kOffRootDispersion = 8;
constexpr std::size_t kOffRefid = 12;
// The four timestamps take 8 bytes each from here on, so the last one, at 40, ends exactly at
// kHeaderSize.
constexpr std::size_t kOffReftime = 16;
constexpr std::size_t kOffOrg = 24;
constexpr std::size_t kOffRec = 32;
constexpr std::size_t kOffXmt = 40;

// Seconds from 1900-01-01 to 1970-01-01.
constexpr std::uint64_t kUnixEpoch = 2208988800u;

// A thread that has nothing to do looks at the stop flag this often.
constexpr int kIdlePollMs = 50;

// Network byte order: 0x00000800 is stored as 00 00 08 00. The caller provides the room.
void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 24);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 16);
  bytes[at + 2] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 3] = static_cast<std::uint8_t>(value);
}

// Seconds come first, then the fraction, 8 bytes in all.
void PutTime(std::vector<std::uint8_t>& bytes, std::size_t at, NtpTime value) {
  Put32(bytes, at, NtpSecondsOf(value));
  Put32(bytes, at + 4, NtpFractionOf(value));
}

NtpTime GetTime(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  // A request too short to hold the field reads as time 0 instead of running past the end; the
  // transmit time at 40 needs 48 bytes.
  if (bytes.size() < at + 8) return 0;
  NtpTime value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = value << 8 | bytes[at + i];
  return value;
}

// The numeric text of either family (no port, no interface).
std::string AddressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text,
              sizeof text);
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text,
              sizeof text);
  }
  // Still empty for a family other than the two above.
  return text;
}

std::uint16_t PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// The size of the family's own structure, not of sockaddr_storage, is what bind and sendto are
// given.
socklen_t LengthOf(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// A dotted quad, or an IPv6 address with an interface where it has one
// ("fe80::1%lo"), with the port.
bool ParseAddress(const std::string& text, std::uint16_t port, sockaddr_storage& address) {
  address = {};
  sockaddr_in inet{};
  if (inet_pton(AF_INET, text.c_str(), &inet.sin_addr) == 1) {
    inet.sin_family = AF_INET;
    inet.sin_port = htons(port);
    std::memcpy(&address, &inet, sizeof inet);
    return true;
  }
  sockaddr_in6 inet6{};
  const std::size_t percent = text.find('%');
  // Without a percent sign the position is npos and substr returns the whole text, so one call
  // serves both forms.
  if (inet_pton(AF_INET6, text.substr(0, percent).c_str(), &inet6.sin6_addr) != 1) return false;
  if (percent != std::string::npos) {
    inet6.sin6_scope_id = if_nametoindex(text.substr(percent + 1).c_str());
    // Index 0 means that no such interface exists, so the address is refused rather than used
    // without its scope.
    if (inet6.sin6_scope_id == 0) return false;
  }
  inet6.sin6_family = AF_INET6;
  inet6.sin6_port = htons(port);
  std::memcpy(&address, &inet6, sizeof inet6);
  return true;
}

// A UDP socket bound to `local`; IPv6 ones only for IPv6. -1 with errno.
int BoundSocket(const sockaddr_storage& local, int flags) {
  const int fd = socket(local.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | flags, 0);
  if (fd < 0) return -1;
  const int on = 1;
  // IPV6_V6ONLY only takes effect when set before bind.
  if ((local.ss_family == AF_INET6 &&
       setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) ||
      bind(fd, reinterpret_cast<const sockaddr*>(&local), LengthOf(local)) != 0) {
    // Saved across close, which may overwrite it, because callers build their message from errno.
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Delays are measured on the monotonic clock, so setting the wall clock neither shortens nor
// stretches them.
std::int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Turns a scripted time source into a timestamp: a base picked by kind, plus the offset. A raw
// value is returned as it stands, without the offset.
NtpTime Resolve(const TimeSource& source, NtpTime now, NtpTime arrival, NtpTime request_xmt) {
  NtpTime base = 0;
  switch (source.kind) {
    case TimeSource::Kind::kClock:
      base = now;
      break;
    case TimeSource::Kind::kArrival:
      base = arrival;
      break;
    case TimeSource::Kind::kRequestXmt:
      base = request_xmt;
      break;
    case TimeSource::Kind::kRaw:
      return source.raw;
  }
  // A negative offset works through the wrap-around: -1 becomes 2^64 - 1, and adding that
  // subtracts one.
  return base + static_cast<std::uint64_t>(source.offset);  // modulo 2^64
}

// An empty address selects every datagram. The order of recording is kept.
std::vector<Datagram> ServedBy(const std::vector<Datagram>& datagrams, const std::string& address) {
  std::vector<Datagram> result;
  for (const auto& datagram : datagrams) {
    if (address.empty() || datagram.served_address == address) result.push_back(datagram);
  }
  return result;
}

NtpTime NtpTimeOf(const timespec& time) {
  const std::uint64_t seconds = static_cast<std::uint64_t>(time.tv_sec) + kUnixEpoch;
  // Scales nanoseconds to units of 2^-32 s: 500000000 becomes 0x80000000, half a second. tv_nsec
  // is below 2^30, so the shifted value stays under 2^62 and cannot overflow.
  const std::uint64_t fraction = (static_cast<std::uint64_t>(time.tv_nsec) << 32) / 1000000000u;
  // The cast keeps the low 32 bits of the seconds, which is how NTP time wraps from one era to the
  // next.
  return MakeNtpTime(static_cast<std::uint32_t>(seconds), static_cast<std::uint32_t>(fraction));
}

// The kernel's receive stamp of a datagram (SCM_TIMESTAMPNS), 0 when none.
NtpTime KernelStampOf(msghdr& message) {
  for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr;
       entry = CMSG_NXTHDR(&message, entry)) {
    // Other control messages, and ones too short to hold a timespec, are passed over.
    if (entry->cmsg_level != SOL_SOCKET || entry->cmsg_type != SCM_TIMESTAMPNS ||
        entry->cmsg_len < CMSG_LEN(sizeof(timespec)))
      continue;
    timespec time{};
    // Copied out because control data need not be aligned for a timespec.
    std::memcpy(&time, CMSG_DATA(entry), sizeof time);
    return NtpTimeOf(time);
  }
  return 0;
}

}  // namespace

// Reads the wall clock, on the same scale as the kernel's receive stamps, so the two can replace
// each other as arrival times.
NtpTime NtpClockNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return NtpTimeOf(now);
}

std::array<std::uint8_t, 4> RefidAddress(const std::string& dotted_quad) {
  in_addr address{};
  std::array<std::uint8_t, 4> refid{};
  if (inet_pton(AF_INET, dotted_quad.c_str(), &address) == 1)
    std::memcpy(refid.data(), &address, 4);
  return refid;
}

// Pads with zero bytes and cuts after four characters: GPS becomes 47 50 53 00.
std::array<std::uint8_t, 4> RefidText(const std::string& text) {
  std::array<std::uint8_t, 4> refid{};
  for (std::size_t i = 0; i < refid.size() && i < text.size(); ++i)
    refid[i] = static_cast<std::uint8_t>(text[i]);
  return refid;
}

ReplyScript ReplyScript::Primary(const std::string& refid_text) {
  ReplyScript script;
  script.stratum = 1;
  script.refid = RefidText(refid_text);
  script.root_dispersion = 0x0000002B;
  return script;
}

// The refid carries the upstream's IPv4 address, which is what leads a client to the next server.
// An IPv6 upstream leaves it zero.
ReplyScript ReplyScript::Synchronised(const std::string& upstream, int stratum) {
  ReplyScript script;
  script.stratum = stratum;
  script.refid = RefidAddress(upstream);
  script.root_delay = 0x00000800;
  script.root_dispersion = 0x00000400;
  return script;
}

std::string HopAddress(int n) {
  return "192.0.2." + std::to_string(n);
}
std::string HopName(int n) {
  return "hop" + std::to_string(n) + ".clockhop.test";
}

// Script for position i, counted from 0. In a chain of three, position 0 points to chain[1] at
// stratum 3, position 1 to chain[2] at stratum 2, and position 2 gets `last` unchanged.
ReplyScript ChainScript(const std::vector<std::string>& chain, std::size_t i,
                        const ReplyScript& last) {
  if (i + 1 >= chain.size()) return last;
  const std::size_t hops_to_last = chain.size() - 1 - i;
  // Capped at 15 because NTP uses stratum 16 for an unsynchronised server; long chains therefore
  // repeat 15 at their start.
  return ReplyScript::Synchronised(chain[i + 1],
                                   static_cast<int>(std::min<std::size_t>(15, hops_to_last + 1)));
}

// Here n counts from 1, so hop n sits at chain[n - 1] and has the address HopAddress(n).
ReplyScript ChainScript(int n, int length, const ReplyScript& last) {
  std::vector<std::string> chain;
  for (int k = 1; k <= length; ++k) chain.push_back(HopAddress(k));
  return ChainScript(chain, static_cast<std::size_t>(n - 1), last);
}

std::vector<std::uint8_t> FakeNtpServer::BuildReply(const ReplyScript& script,
                                                    const std::vector<std::uint8_t>& request,
                                                    NtpTime arrival, NtpTime now) {
  // Room for the header and for any padding up front: the length is only ever
  // cut down afterwards, so the header is never moved by a reallocation.
  std::vector<std::uint8_t> bytes(std::max(kHeaderSize, script.length), 0);
  // The masks keep an oversized value from spilling into its neighbour's bits. Leap 0, version 4
  // and mode 4 give 0x24.
  bytes[0] = static_cast<std::uint8_t>((script.leap & 3) << 6 | (script.version & 7) << 3 |
                                       (script.mode & 7));
  bytes[1] = static_cast<std::uint8_t>(script.stratum);
  bytes[2] = static_cast<std::uint8_t>(script.poll);
  bytes[3] = static_cast<std::uint8_t>(script.precision);
  Put32(bytes, kOffRootDelay, script.root_delay);
  Put32(bytes, kOffRootDispersion, script.root_dispersion);
  std::copy(script.refid.begin(), script.refid.end(), bytes.begin() + kOffRefid);
  // Taken from the request so that a script can echo it, for instance as the origin time a client
  // checks.
  const NtpTime request_xmt = GetTime(request, kOffXmt);
  // All four timestamps resolve against the same now and arrival, so their differences depend on
  // the script alone.
  PutTime(bytes, kOffReftime, Resolve(script.reftime, now, arrival, request_xmt));
  PutTime(bytes, kOffOrg, Resolve(script.org, now, arrival, request_xmt));
  PutTime(bytes, kOffRec, Resolve(script.rec, now, arrival, request_xmt));
  PutTime(bytes, kOffXmt, Resolve(script.xmt, now, arrival, request_xmt));
  // This may cut into the header: a length of 20 leaves only the first 20 of 48 bytes. Padding
  // beyond the header stays zero.
  bytes.resize(script.length);
  return bytes;
}

struct FakeNtpServer::Endpoint {
  std::string address;
  std::uint16_t port = 123;
  int fd = -1;
  ReplyScript script;
  // Counts requests since Serve and provides the index into the script's per-request lists.
  int request_count = 0;
  // Pending is only declared at this point; std::vector accepts that as long as the type is
  // complete before the member is used.
  std::vector<Pending> held;
};

// A reply waiting for its time (a delay) or for the next request (held).
struct FakeNtpServer::Pending {
  // On the scale of SteadyMs. It stays 0 for replies that are held or sent at once.
  std::int64_t due_ms = 0;
  std::string served;
  // A copy, so SetScript does not alter a reply that is already waiting.
  ReplyScript script;
  std::vector<std::uint8_t> request;
  // Kept from the receipt, while the time of sending is read only when the reply leaves.
  NtpTime arrival = 0;
  int index = 0;  // of the request answered, from 0
  sockaddr_storage to{};
};

FakeNtpServer::FakeNtpServer() {
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

FakeNtpServer::~FakeNtpServer() {
  // The thread has to be gone before the descriptors it polls and sends on are closed.
  Stop();
  for (auto& endpoint : endpoints_) close(endpoint->fd);
  // SocketFor stores only sockets it opened itself here, never an endpoint's, so no descriptor is
  // closed twice.
  for (auto& [key, fd] : send_sockets_) close(fd);
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool FakeNtpServer::Serve(const std::string& address, const ReplyScript& script,
                          std::uint16_t port) {
  std::lock_guard lock(mutex_);
  // Run uses endpoints_ without the lock when it dispatches, so the list must not grow while the
  // thread exists.
  if (thread_.joinable()) {
    error_ = "Serve after Start";
    return false;
  }
  sockaddr_storage local{};
  if (!ParseAddress(address, port, local)) {
    error_ = "not an address: " + address;
    return false;
  }
  // Non-blocking, because a datagram announced by poll can still be gone at the read, and a
  // blocked read would stall every address.
  const int fd = BoundSocket(local, SOCK_NONBLOCK);
  if (fd < 0) {
    error_ = "bind " + address + ": " + std::strerror(errno);
    return false;
  }
  const int on = 1;
  // The socket option is set here alone, from the script given to Serve.
  if (script.kernel_arrival_time &&
      setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
    error_ = std::string("SO_TIMESTAMPNS: ") + std::strerror(errno);
    close(fd);
    return false;
  }
  auto endpoint = std::make_unique<Endpoint>();
  endpoint->address = address;
  endpoint->port = port;
  endpoint->fd = fd;
  endpoint->script = script;
  endpoints_.push_back(std::move(endpoint));
  return true;
}

// Replaces the script of every endpoint with this address, whatever its port. The request count
// goes on, so first_answers and first_delays_ms of the new script are indexed from Serve, not from
// this call.
void FakeNtpServer::SetScript(const std::string& address, const ReplyScript& script) {
  std::lock_guard lock(mutex_);
  for (auto& endpoint : endpoints_) {
    if (endpoint->address == address) endpoint->script = script;
  }
}

bool FakeNtpServer::Start() {
  std::lock_guard lock(mutex_);
  if (wake_fd_ < 0) {
    error_ = "no eventfd";
    return false;
  }
  if (thread_.joinable()) return true;
  // Cleared so that the server can be started again after Stop.
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void FakeNtpServer::Stop() {
  // mutex_ is not taken here: the thread may need it to finish its round, and joining with it held
  // would deadlock.
  if (!thread_.joinable()) return;
  // Set before the wake-up, so the woken thread finds it.
  stop_ = true;
  const std::uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof one) < 0) {
    // The thread sees the flag at its next idle poll anyway.
  }
  thread_.join();
}

std::vector<Datagram> FakeNtpServer::Requests(const std::string& address) const {
  std::lock_guard lock(mutex_);
  // Returns copies, which stay valid while the thread goes on recording.
  return ServedBy(received_, address);
}

std::vector<Datagram> FakeNtpServer::Sent(const std::string& address) const {
  std::lock_guard lock(mutex_);
  return ServedBy(sent_, address);
}

bool FakeNtpServer::WaitForRequests(const std::string& address, std::size_t count,
                                    int timeout_ms) const {
  std::unique_lock lock(mutex_);
  // Counts everything received so far, not just what comes after the call, so it returns at once
  // when enough has arrived. False means the time ran out first.
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return static_cast<std::size_t>(
               std::count_if(received_.begin(), received_.end(), [&](const Datagram& d) {
                 return address.empty() || d.served_address == address;
               })) >= count;
  });
}

std::string FakeNtpServer::Error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void FakeNtpServer::Run() {
  while (!stop_) {
    std::vector<pollfd> fds;
    fds.push_back({wake_fd_, POLLIN, 0});
    int wait_ms = kIdlePollMs;
    {
      // Released before poll, so tests can read records or change scripts while the thread sleeps.
      std::lock_guard lock(mutex_);
      for (const auto& endpoint : endpoints_) fds.push_back({endpoint->fd, POLLIN, 0});
      const std::int64_t now = SteadyMs();
      for (const auto& pending : pending_) {
        // Each pass can only shorten the wait: a reply due in 20 ms gives 20, one due in 300 ms
        // leaves the idle 50, and an overdue one gives 0.
        wait_ms = static_cast<int>(std::clamp<std::int64_t>(pending.due_ms - now, 0, wait_ms));
      }
    }
    if (poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) break;
    // Looked at again after the sleep, so no request is handled once Stop has woken the thread.
    if (stop_) break;
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) != 0) HandleRequest(*endpoints_[i - 1]);
    }
    // Taken only after the loop, since HandleRequest locks the same non-recursive mutex itself.
    std::lock_guard lock(mutex_);
    const std::int64_t now = SteadyMs();
    std::vector<Pending> due;
    // Replies not yet due move to the front and stay queued. The partition is stable, so those
    // that are due leave in the order they were queued.
    auto split = std::stable_partition(pending_.begin(), pending_.end(),
                                       [now](const Pending& p) { return p.due_ms > now; });
    std::move(split, pending_.end(), std::back_inserter(due));
    pending_.erase(split, pending_.end());
    for (const auto& reply : due) SendReply(reply);
  }
}

void FakeNtpServer::HandleRequest(Endpoint& endpoint) {
  std::vector<std::uint8_t> bytes(2048);
  sockaddr_storage peer{};
  iovec part{bytes.data(), bytes.size()};
  // Aligned for cmsghdr because the CMSG macros read headers straight out of this buffer.
  alignas(cmsghdr) unsigned char control[128];
  msghdr message{};
  message.msg_name = &peer;
  message.msg_namelen = sizeof peer;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t length = recvmsg(endpoint.fd, &message, 0);
  // Read right after the datagram and before the lock, so waiting for a test thread does not make
  // the arrival look late. A kernel stamp, when there is one, replaces it.
  NtpTime arrival = NtpClockNow();
  if (length < 0) return;
  if (const NtpTime stamp = KernelStampOf(message); stamp != 0) arrival = stamp;
  bytes.resize(static_cast<std::size_t>(length));

  std::lock_guard lock(mutex_);
  Datagram datagram;
  datagram.bytes = bytes;
  datagram.time = arrival;
  datagram.local_address = endpoint.address;
  datagram.local_port = endpoint.port;
  datagram.peer_address = AddressText(peer);
  datagram.peer_port = PortOf(peer);
  datagram.served_address = endpoint.address;
  received_.push_back(std::move(datagram));
  // Waiters get the mutex only when this function returns, so an immediate reply has already been
  // attempted by the time WaitForRequests succeeds.
  arrived_.notify_all();

  // Held replies go out first, so the client meets them during this attempt.
  std::vector<Pending> held;
  // The swap empties the endpoint's list first, so if the present request is held as well, it
  // waits for the following one.
  held.swap(endpoint.held);
  for (const auto& reply : held) SendReply(reply);

  const ReplyScript& script = endpoint.script;
  const int index = endpoint.request_count++;
  // unsolicited_on_request counts from 1 and index from 0: the value 1 matches the first request,
  // and 0 matches none.
  if (index + 1 == script.unsolicited_on_request) {
    for (const auto& extra : script.unsolicited)
      SendFrom(endpoint.address, extra.from_address, extra.from_port, extra.bytes, peer);
  }
  // With two entries in first_answers, requests 0 and 1 use them and request 2 onwards falls back
  // to script.answer.
  const Answer answer = static_cast<std::size_t>(index) < script.first_answers.size()
                            ? script.first_answers[static_cast<std::size_t>(index)]
                            : script.answer;
  if (answer == Answer::kIgnore) return;
  Pending reply;
  reply.served = endpoint.address;
  reply.script = script;
  reply.request = bytes;
  reply.arrival = arrival;
  reply.index = index;
  reply.to = peer;
  if (answer == Answer::kHold) {
    endpoint.held.push_back(std::move(reply));
  } else if (const int delay_ms = static_cast<std::size_t>(index) < script.first_delays_ms.size()
                                      ? script.first_delays_ms[static_cast<std::size_t>(index)]
                                      : script.delay_ms;
             delay_ms > 0) {
    // Queued rather than slept on, so other requests are served during the delay. Run sends it
    // once the due time has passed.
    reply.due_ms = SteadyMs() + delay_ms;
    pending_.push_back(std::move(reply));
  } else {
    // Both hooks run only for immediate replies and with mutex_ held, so they must not call
    // methods that lock it, such as Requests or SetScript.
    if (script.before_reply) script.before_reply(index);
    SendReply(reply);
    if (script.after_reply) script.after_reply(index);
  }
}

// Builds at the moment of sending: a delayed or held reply carries its original arrival but a
// fresh clock reading.
void FakeNtpServer::SendReply(const Pending& reply) {
  std::vector<std::uint8_t> bytes =
      BuildReply(reply.script, reply.request, reply.arrival, NtpClockNow());
  // The extra datagrams go out ahead of the reply and are derived from its bytes before mutate has
  // changed them.
  if (reply.script.precede) {
    for (const auto& extra : reply.script.precede(bytes, reply.index))
      SendFrom(reply.served, extra.from_address, extra.from_port, extra.bytes, reply.to);
  }
  if (reply.script.mutate) reply.script.mutate(bytes, reply.index);
  SendFrom(reply.served, reply.script.from_address, reply.script.from_port, bytes, reply.to);
}

// Finds a socket bound to the source address and port. An endpoint's own socket comes first,
// because that pair is already bound and a second bind would fail.
int FakeNtpServer::SocketFor(const std::string& address, std::uint16_t port) {
  for (const auto& endpoint : endpoints_) {
    if (endpoint->address == address && endpoint->port == port) return endpoint->fd;
  }
  const auto key = std::make_pair(address, port);
  if (auto found = send_sockets_.find(key); found != send_sockets_.end()) return found->second;
  sockaddr_storage local{};
  if (!ParseAddress(address, port, local)) return -1;
  const int fd = BoundSocket(local, 0);
  if (fd < 0) return -1;
  // Kept for later sends from the same pair. Failures are not stored, so the next send tries
  // again.
  send_sockets_[key] = fd;
  return fd;
}

// An empty from_address means the served one. Failures only land in error_, where the latest
// replaces the one before, and the thread carries on.
void FakeNtpServer::SendFrom(const std::string& served, const std::string& from_address,
                             std::uint16_t from_port, const std::vector<std::uint8_t>& bytes,
                             const sockaddr_storage& to) {
  const std::string& address = from_address.empty() ? served : from_address;
  const int fd = SocketFor(address, from_port);
  if (fd < 0) {
    error_ = "cannot send from " + address + ":" + std::to_string(from_port);
    return;
  }
  Datagram datagram;
  datagram.bytes = bytes;
  // Taken before sendto, so the recorded time is not later than the actual departure.
  datagram.time = NtpClockNow();
  datagram.local_address = address;
  datagram.local_port = from_port;
  datagram.peer_address = AddressText(to);
  datagram.peer_port = PortOf(to);
  datagram.served_address = served;
  if (sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             LengthOf(to)) < 0) {
    error_ = "sendto from " + address + ": " + std::strerror(errno);
    return;
  }
  // Reached only when sendto succeeded, so Sent() lists no failed attempts.
  sent_.push_back(std::move(datagram));
}

}  // namespace clockhop::testing

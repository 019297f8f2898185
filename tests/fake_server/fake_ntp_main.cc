// clockhop_fake_ntp: the fake NTP server as a program, for scripts and
// demonstrations inside a private network namespace.
//
//   tests/rig/netns-run sh -c 'clockhop_fake_ntp -s 10 192.0.2.1=sync:192.0.2.2
//       192.0.2.2=primary:GPS & sleep 0.2; clockhop 192.0.2.1; kill $!; wait'
//   (one line)
//
// Each ADDRESS=REPLY serves one address. REPLY is one of
//   primary[:REFID]            stratum 1 with a refid text (GPS by default)
//   sync:UPSTREAM[:STRATUM]    synchronised to UPSTREAM (stratum 2 by default)
//   silent                     never answers
// followed by any of ",offset_ms=N" (the server's clock ahead by N ms),
// ",delay_ms=N", ",ignore=K" (the first K requests), ",length=N",
// ",from=ADDRESS" and ",port=N" (where replies come from).
//
// It prints "ready" once it serves, then runs until SIGTERM or SIGINT or the
// -s limit (30 s by default, at most 3600), and prints each address's count
// of requests as "ADDRESS requests N" when it stops.
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/private_network.h"
#include "fake_server/fake_ntp_server.h"

namespace {

using clockhop::testing::Answer;
using clockhop::testing::FakeNtpServer;
using clockhop::testing::kNtpSecond;
using clockhop::testing::ReplyScript;
using clockhop::testing::TimeSource;

constexpr long kDefaultSeconds = 30;
constexpr long kMostSeconds = 3600;

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::string::npos;
       at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool ReadNumber(const std::string& text, long& value) {
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0';
}

// One modifier "key=value" applied to `script`; false when it is not one.
bool ApplyModifier(const std::string& modifier, ReplyScript& script) {
  const std::size_t equals = modifier.find('=');
  if (equals == std::string::npos) return false;
  const std::string key = modifier.substr(0, equals);
  const std::string value = modifier.substr(equals + 1);
  if (key == "from") {
    script.from_address = value;
    return true;
  }
  long number = 0;
  if (!ReadNumber(value, number)) return false;
  if (key == "offset_ms") {
    script.rec = TimeSource::Arrival(number * kNtpSecond / 1000);
    script.xmt = TimeSource::Clock(number * kNtpSecond / 1000);
  } else if (key == "delay_ms" && number >= 0) {
    script.delay_ms = static_cast<int>(number);
  } else if (key == "ignore" && number >= 0 && number <= 1000) {
    script.first_answers.assign(static_cast<std::size_t>(number), Answer::kIgnore);
  } else if (key == "length" && number >= 0 && number <= 1024) {
    script.length = static_cast<std::size_t>(number);
  } else if (key == "port" && number > 0 && number < 65536) {
    script.from_port = static_cast<std::uint16_t>(number);
  } else {
    return false;
  }
  return true;
}

bool ParseReply(const std::string& reply, ReplyScript& script) {
  const std::vector<std::string> modifiers = Split(reply, ',');
  const std::vector<std::string> kind = Split(modifiers[0], ':');
  if (kind[0] == "primary" && kind.size() <= 2) {
    script = ReplyScript::Primary(kind.size() == 2 ? kind[1] : "GPS");
  } else if (kind[0] == "sync" && (kind.size() == 2 || kind.size() == 3)) {
    long stratum = 2;
    if (kind.size() == 3 && (!ReadNumber(kind[2], stratum) || stratum < 0 || stratum > 255))
      return false;
    script = ReplyScript::Synchronised(kind[1], static_cast<int>(stratum));
  } else if (kind[0] == "silent" && kind.size() == 1) {
    script = ReplyScript::Primary();
    script.answer = Answer::kIgnore;
  } else {
    return false;
  }
  for (std::size_t i = 1; i < modifiers.size(); ++i) {
    if (!ApplyModifier(modifiers[i], script)) return false;
  }
  return true;
}

int Usage(const char* name) {
  std::fprintf(stderr, "usage: %s [-s seconds] ADDRESS=REPLY...\n", name);
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!clockhop::testing::InsidePrivateNetwork()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], clockhop::testing::kOutsidePrivateNetwork);
    return 1;
  }
  long seconds = kDefaultSeconds;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-s") == 0) {
    if (!ReadNumber(argv[2], seconds) || seconds <= 0 || seconds > kMostSeconds)
      return Usage(argv[0]);
    first = 3;
  }
  if (first >= argc) return Usage(argv[0]);

  // Blocked before the server's thread starts, so only sigtimedwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  FakeNtpServer server;
  std::vector<std::string> addresses;
  for (int i = first; i < argc; ++i) {
    const std::string argument = argv[i];
    const std::size_t equals = argument.find('=');
    ReplyScript script;
    if (equals == std::string::npos || !ParseReply(argument.substr(equals + 1), script)) {
      std::fprintf(stderr, "%s: not ADDRESS=REPLY: %s\n", argv[0], argv[i]);
      return Usage(argv[0]);
    }
    addresses.push_back(argument.substr(0, equals));
    if (!server.Serve(addresses.back(), script)) {
      std::fprintf(stderr, "%s: %s\n", argv[0], server.Error().c_str());
      return 1;
    }
  }
  if (!server.Start()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], server.Error().c_str());
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);

  const timespec limit{static_cast<time_t>(seconds), 0};
  sigtimedwait(&stop_signals, nullptr, &limit);
  server.Stop();
  for (const auto& address : addresses)
    std::printf("%s requests %zu\n", address.c_str(), server.Requests(address).size());
  return 0;
}

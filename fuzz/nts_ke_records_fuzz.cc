// The reader of an NTS key exchange reply over any bytes, fed whole and fed
// again in pieces cut where the input says: TLS hands a reply over in
// pieces of any size, so the verdict, its reason and everything read must
// be the same however it is cut. A reply read as done must hold what the
// client needs: NTPv4, AES-SIV-CMAC-256 and at least one cookie, at most
// eight, each no longer than a cookie may be. An input is one byte giving
// the number of cuts (its low three bits), one byte for each cut (where it
// falls, in steps of the reply's length over 256), then the reply.
#include <cstdint>
#include <cstring>
#include <vector>

#include "exchange/nts_ke_records.h"
#include "fuzz_input.h"

namespace {

using namespace clockhop;
using clockhop::fuzz::Expect;
using clockhop::fuzz::FuzzInput;

void ExpectSameReading(const KeReplyReader& a, const KeReplyReader& b) {
  Expect(a.status() == b.status(), "the verdict depends on the cuts");
  Expect(std::strcmp(a.reason(), b.reason()) == 0, "the reason depends on the cuts");
  const KeReply& x = a.reply();
  const KeReply& y = b.reply();
  Expect(x.next_protocol == y.next_protocol && x.aead == y.aead && x.port == y.port &&
             x.cookies_offered == y.cookies_offered && x.server == y.server,
         "what is read depends on the cuts");
  Expect(x.cookies.count() == y.cookies.count(), "the cookies kept depend on the cuts");
  for (std::size_t i = 0; i < x.cookies.count(); ++i) {
    const auto p = x.cookies.at(i).view();
    const auto q = y.cookies.at(i).view();
    Expect(p.size() == q.size() && std::equal(p.begin(), p.end(), q.begin()),
           "a cookie depends on the cuts");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::size_t cut_count = input.Byte() & 7u;
  std::vector<std::uint8_t> cut_steps;
  for (std::size_t i = 0; i < cut_count; ++i) cut_steps.push_back(input.Byte());
  const std::span<const std::uint8_t> reply(input.Rest(), input.RestSize());

  KeReplyReader whole;
  whole.Feed(reply);

  KeReplyReader pieces;
  std::size_t at = 0;
  for (const std::uint8_t step : cut_steps) {
    const std::size_t cut = reply.size() * step / 256;
    if (cut < at) continue;
    pieces.Feed(reply.subspan(at, cut - at));
    at = cut;
  }
  pieces.Feed(reply.subspan(at));
  ExpectSameReading(whole, pieces);

  const KeReply& read = whole.reply();
  Expect(read.cookies.count() <= kNtsCookieJarSize, "more than eight cookies kept");
  Expect(read.cookies.count() <= read.cookies_offered, "more cookies kept than offered");
  for (std::size_t i = 0; i < read.cookies.count(); ++i)
    Expect(!read.cookies.at(i).empty() && read.cookies.at(i).size() <= kNtsCookieCapacity,
           "a cookie of a length no cookie has");
  Expect(std::memchr(read.server.data(), 0, read.server.size()) != nullptr,
         "the server name is not ended");
  if (whole.status() == KeReplyReader::Status::kDone)
    Expect(read.next_protocol && read.aead && read.cookies.count() > 0,
           "done without NTPv4, AES-SIV-CMAC-256 or a cookie");
  if (whole.status() == KeReplyReader::Status::kFailed)
    Expect(whole.reason()[0] != '\0', "refused without a reason");
  return 0;
}

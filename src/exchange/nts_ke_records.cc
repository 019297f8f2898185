#include "exchange/nts_ke_records.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "exchange/nts_siv.h"

namespace clockhop {
namespace {

const char* ErrorName(std::uint16_t code) {
  switch (code) {
    case 0:
      return "Unrecognized Critical Record";
    case 1:
      return "Bad Request";
    case 2:
      return "Internal Server Error";
    default:
      return "unknown";
  }
}

// Types whose body the reader needs; the rest is passed over.
bool BodyIsRead(std::uint16_t type) {
  return type >= kKeNextProtocol && type <= kKePortNegotiation;
}

}  // namespace

KeReplyReader::Status KeReplyReader::Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(reason_.data(), reason_.size(), format, args);
  va_end(args);
  status_ = Status::kFailed;
  return status_;
}

KeReplyReader::Status KeReplyReader::Feed(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty() && status_ == Status::kMore) {
    if (header_have_ < kKeRecordHeaderSize) {
      const std::size_t take = std::min(kKeRecordHeaderSize - header_have_, bytes.size());
      std::copy_n(bytes.begin(), take, header_.begin() + static_cast<std::ptrdiff_t>(header_have_));
      header_have_ += take;
      bytes = bytes.subspan(take);
      if (header_have_ == kKeRecordHeaderSize && StartRecord() == Status::kMore && length_ == 0)
        (void)EndRecord();
      continue;
    }
    const std::size_t take = std::min(length_ - body_have_, bytes.size());
    if (keep_)
      std::copy_n(bytes.begin(), take, body_.begin() + static_cast<std::ptrdiff_t>(body_have_));
    body_have_ += take;
    bytes = bytes.subspan(take);
    if (body_have_ == length_) (void)EndRecord();
  }
  return status_;
}

KeReplyReader::Status KeReplyReader::StartRecord() {
  const std::uint16_t word = LoadBe16(header_, 0);
  critical_ = (word & kKeCritical) != 0;
  type_ = word & static_cast<std::uint16_t>(~kKeCritical);
  length_ = LoadBe16(header_, 2);
  body_have_ = 0;
  // A record the client does not know may be passed over unless the
  // server marked it critical: then the reply cannot be understood.
  if (!BodyIsRead(type_) && type_ != kKeEndOfMessage && critical_)
    return Fail("unknown critical record type %u", type_);
  keep_ = BodyIsRead(type_) && length_ <= body_.size();
  // A cookie too long to keep is passed over; any other record the client
  // reads must fit, as none of them is that long.
  if (BodyIsRead(type_) && !keep_ && type_ != kKeNewCookie)
    return Fail("record type %u of %zu bytes, longer than any the client reads", type_, length_);
  return status_;
}

KeReplyReader::Status KeReplyReader::EndRecord() {
  header_have_ = 0;
  const std::span<const std::uint8_t> body(body_.data(), keep_ ? length_ : 0);
  switch (type_) {
    case kKeEndOfMessage:
      return EndOfMessage();
    case kKeNextProtocol:
      if (!critical_) return Fail("Next Protocol record not marked critical");
      if (reply_.next_protocol) return Fail("a second Next Protocol record");
      // The server answers with those of the client's protocols it
      // supports: none at all means it has no NTPv4 with NTS.
      if (length_ == 0) return Fail("the server supports none of the protocols asked for");
      if (length_ != 2) return Fail("Next Protocol record of %zu bytes, not one protocol", length_);
      if (LoadBe16(body, 0) != kNextProtocolNtpV4)
        return Fail("the server chose protocol %u, which was not asked for", LoadBe16(body, 0));
      reply_.next_protocol = true;
      return status_;
    case kKeError:
      if (length_ != 2) return Fail("Error record of %zu bytes", length_);
      return Fail("the server sent error %u (%s)", LoadBe16(body, 0), ErrorName(LoadBe16(body, 0)));
    case kKeWarning:
      // No warning codes are defined: one the client cannot understand is
      // not safe to go on past.
      if (length_ != 2) return Fail("Warning record of %zu bytes", length_);
      return Fail("the server sent warning %u", LoadBe16(body, 0));
    case kKeAeadAlgorithm:
      if (reply_.aead) return Fail("a second AEAD Algorithm record");
      if (length_ != 2)
        return Fail("AEAD Algorithm record of %zu bytes, not one algorithm", length_);
      if (LoadBe16(body, 0) != kAeadAesSivCmac256)
        return Fail("the server chose AEAD algorithm %u, which was not asked for",
                    LoadBe16(body, 0));
      reply_.aead = true;
      return status_;
    case kKeNewCookie:
      ++reply_.cookies_offered;
      // Past eight, or too long to keep, a cookie is left unused.
      if (keep_) (void)reply_.cookies.Add(body);
      return status_;
    case kKeServerNegotiation: {
      if (reply_.server[0] != '\0') return Fail("a second NTPv4 Server Negotiation record");
      if (length_ == 0 || length_ >= reply_.server.size())
        return Fail("NTPv4 Server Negotiation record of %zu bytes", length_);
      // A host name or an address: printable ASCII without blanks.
      const auto odd = std::find_if(body.begin(), body.end(),
                                    [](std::uint8_t c) { return c <= 0x20 || c >= 0x7F; });
      if (odd != body.end()) return Fail("the negotiated NTPv4 server holds byte 0x%02x", *odd);
      std::copy(body.begin(), body.end(), reply_.server.begin());
      reply_.server[length_] = '\0';
      return status_;
    }
    case kKePortNegotiation:
      if (reply_.port != 0) return Fail("a second NTPv4 Port Negotiation record");
      if (length_ != 2) return Fail("NTPv4 Port Negotiation record of %zu bytes", length_);
      if (LoadBe16(body, 0) == 0) return Fail("the negotiated NTPv4 port is 0");
      reply_.port = LoadBe16(body, 0);
      return status_;
    default:  // not critical: passed over
      return status_;
  }
}

KeReplyReader::Status KeReplyReader::EndOfMessage() {
  if (!critical_) return Fail("End of Message record not marked critical");
  if (length_ != 0) return Fail("End of Message record of %zu bytes", length_);
  if (!reply_.next_protocol) return Fail("no Next Protocol record");
  if (!reply_.aead) return Fail("no AEAD Algorithm record");
  if (reply_.cookies.count() == 0) return Fail("no cookies");
  status_ = Status::kDone;
  return status_;
}

}  // namespace clockhop

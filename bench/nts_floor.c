/* nts_floor: the least an NTS-authenticated query can do, for the
 * benchmark's floor of one `clockhop -N` hop.
 *
 *   nts_floor -C CAFILE NAME
 *
 * Looks NAME up (IPv4), opens TCP to its NTS-KE port 4460 (TCP_NODELAY),
 * makes a TLS 1.3 handshake offering ALPN "ntske/1" and verifies the
 * server's certificate against CAFILE, for NAME and for a TLS server's
 * purpose; sends the key exchange request (NTPv4, AEAD_AES_SIV_CMAC_256),
 * reads the reply's records to End of Message, exports the two keys
 * (RFC 8915 5.1), then sends one NTPv4 request with a unique identifier,
 * the first cookie and an authenticator sealed with the client-to-server
 * key, and accepts the reply only when it answers that request, echoes the
 * identifier and its authenticator opens with the server-to-client key.
 * Prints "NAME OFFSET_NS" and exits 0; any failure is printed and exits 1.
 * Linked against GnuTLS as any program would be: nothing is retried,
 * nothing released before the exit. */
#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ntp_wire.h"

enum {
  kKePort = 4460,
  kTimeoutMs = 2000,
  kKeyBytes = 32, /* AES-SIV-CMAC-256: two AES-128 keys */
  kAeadAesSivCmac256 = 15,
  kUidBytes = 32,
  kNonceBytes = 16,
  kTagBytes = 16,
  kMaxCookie = 1024,
  /* key exchange record types; the top bit of the type marks a critical one */
  kRecEnd = 0,
  kRecNextProtocol = 1,
  kRecError = 2,
  kRecWarning = 3,
  kRecAead = 4,
  kRecCookie = 5,
  kRecServer = 6,
  kRecPort = 7,
  kCritical = 0x8000,
  /* NTP extension field types */
  kFieldUid = 0x0104,
  kFieldCookie = 0x0204,
  kFieldAuthenticator = 0x0404,
};

static void Die(const char* format, ...) __attribute__((format(printf, 1, 2), noreturn));
static void Die(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fputs("nts_floor: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
  exit(1);
}

static void Check(int result, const char* what) {
  if (result < 0) Die("%s: %s", what, gnutls_strerror(result));
}

static unsigned Be16(const unsigned char* p) {
  return (unsigned)p[0] << 8 | p[1];
}

static void PutBe16(unsigned char* p, unsigned v) {
  p[0] = (unsigned char)(v >> 8);
  p[1] = (unsigned char)v;
}

static void Random(unsigned char* out, size_t size) {
  if (getrandom(out, size, 0) != (ssize_t)size) Die("getrandom failed");
}

/* What the key exchange gives: the NTP server and port, the first cookie,
 * the keys. */
struct KeResult {
  char server[256];
  unsigned port;
  unsigned char cookie[kMaxCookie];
  size_t cookie_size;
  unsigned char c2s[kKeyBytes], s2c[kKeyBytes];
};

/* Reads exactly `size` bytes of the TLS stream. */
static void ReadAll(gnutls_session_t session, unsigned char* out, size_t size) {
  while (size > 0) {
    ssize_t got = gnutls_record_recv(session, out, size);
    if (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED) continue;
    if (got == 0) Die("the server closed the key exchange before End of Message");
    Check((int)got, "gnutls_record_recv");
    out += got;
    size -= (size_t)got;
  }
}

static void ReadReply(gnutls_session_t session, struct KeResult* ke) {
  int protocol = 0, aead = 0;
  for (;;) {
    unsigned char head[4];
    ReadAll(session, head, 4);
    unsigned type = Be16(head) & ~(unsigned)kCritical, length = Be16(head + 2);
    int critical = (Be16(head) & kCritical) != 0;
    unsigned char body[kMaxCookie];
    if (length > sizeof body) Die("record type %u of %u bytes", type, length);
    ReadAll(session, body, length);
    switch (type) {
      case kRecEnd:
        if (!protocol || !aead || ke->cookie_size == 0)
          Die("End of Message without protocol, algorithm or cookie");
        return;
      case kRecNextProtocol:
        if (length != 2 || Be16(body) != 0) Die("the server chose no NTPv4");
        protocol = 1;
        break;
      case kRecError:
        Die("the server sent error %u", length == 2 ? Be16(body) : 65535u);
      case kRecWarning:
        Die("the server sent warning %u", length == 2 ? Be16(body) : 65535u);
      case kRecAead:
        if (length != 2 || Be16(body) != kAeadAesSivCmac256) Die("the server chose another AEAD");
        aead = 1;
        break;
      case kRecCookie:
        if (ke->cookie_size == 0) {
          memcpy(ke->cookie, body, length);
          ke->cookie_size = length;
        }
        break;
      case kRecServer:
        if (length == 0 || length >= sizeof ke->server) Die("a server record of %u bytes", length);
        memcpy(ke->server, body, length);
        ke->server[length] = '\0';
        break;
      case kRecPort:
        if (length != 2) Die("a port record of %u bytes", length);
        ke->port = Be16(body);
        break;
      default:
        if (critical) Die("unknown critical record type %u", type);
    }
  }
}

static void ExportKey(gnutls_session_t session, unsigned direction, unsigned char* key) {
  /* The context: the protocol (0, NTPv4), the AEAD, and the direction. */
  const unsigned char context[5] = {0, 0, 0, kAeadAesSivCmac256, (unsigned char)direction};
  static const char label[] = "EXPORTER-network-time-security";
  Check(gnutls_prf_rfc5705(session, sizeof label - 1, label, sizeof context, (const char*)context,
                           kKeyBytes, (char*)key),
        "gnutls_prf_rfc5705");
}

static void KeyExchange(const char* ca_file, const char* name, const struct sockaddr_in* address,
                        struct KeResult* ke) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Die("socket: %m");
  const int one = 1;
  const struct timeval bound = {kTimeoutMs / 1000, kTimeoutMs % 1000 * 1000};
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  struct sockaddr_in ke_address = *address;
  ke_address.sin_port = htons(kKePort);
  if (connect(fd, (const struct sockaddr*)&ke_address, sizeof ke_address) != 0)
    Die("connect to port %d: %m", kKePort);

  gnutls_certificate_credentials_t credentials;
  Check(gnutls_certificate_allocate_credentials(&credentials), "credentials");
  int anchors = gnutls_certificate_set_x509_trust_file(credentials, ca_file, GNUTLS_X509_FMT_PEM);
  Check(anchors, ca_file);
  if (anchors == 0) Die("no certificate in %s", ca_file);
  gnutls_session_t session;
  Check(gnutls_init(&session, GNUTLS_CLIENT), "gnutls_init");
  Check(gnutls_priority_set_direct(session, "NORMAL:-VERS-ALL:+VERS-TLS1.3", NULL), "priority");
  Check(gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials), "credentials");
  Check(gnutls_server_name_set(session, GNUTLS_NAME_DNS, name, strlen(name)), "server name");
  gnutls_datum_t alpn = {(unsigned char*)"ntske/1", 7};
  Check(gnutls_alpn_set_protocols(session, &alpn, 1, GNUTLS_ALPN_MANDATORY), "alpn");
  /* Verified during the handshake: the chain to the CA, the name, and a
   * certificate for a TLS server. */
  gnutls_typed_vdata_st checks[2] = {
      {GNUTLS_DT_DNS_HOSTNAME, (unsigned char*)name, 0},
      {GNUTLS_DT_KEY_PURPOSE_OID, (unsigned char*)GNUTLS_KP_TLS_WWW_SERVER, 0},
  };
  gnutls_session_set_verify_cert2(session, checks, 2, 0);
  gnutls_transport_set_int(session, fd);
  gnutls_handshake_set_timeout(session, kTimeoutMs);
  int done;
  do {
    done = gnutls_handshake(session);
  } while (done < 0 && !gnutls_error_is_fatal(done));
  if (done == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
    gnutls_datum_t text;
    gnutls_certificate_verification_status_print(gnutls_session_get_verify_cert_status(session),
                                                 GNUTLS_CRT_X509, &text, 0);
    Die("certificate: %s", text.data);
  }
  Check(done, "handshake");
  if (gnutls_protocol_get_version(session) != GNUTLS_TLS1_3) Die("not TLS 1.3");
  gnutls_datum_t agreed;
  if (gnutls_alpn_get_selected_protocol(session, &agreed) < 0 || agreed.size != 7 ||
      memcmp(agreed.data, "ntske/1", 7) != 0)
    Die("the server did not agree to ntske/1");

  unsigned char request[16];
  PutBe16(request + 0, kCritical | kRecNextProtocol);
  PutBe16(request + 2, 2);
  PutBe16(request + 4, 0);
  PutBe16(request + 6, kCritical | kRecAead);
  PutBe16(request + 8, 2);
  PutBe16(request + 10, kAeadAesSivCmac256);
  PutBe16(request + 12, kCritical | kRecEnd);
  PutBe16(request + 14, 0);
  ssize_t sent;
  do {
    sent = gnutls_record_send(session, request, sizeof request);
  } while (sent == GNUTLS_E_AGAIN || sent == GNUTLS_E_INTERRUPTED);
  if (sent != (ssize_t)sizeof request) Check((int)sent, "gnutls_record_send");
  ReadReply(session, ke);
  ExportKey(session, 0, ke->c2s);
  ExportKey(session, 1, ke->s2c);
  gnutls_bye(session, GNUTLS_SHUT_WR);
  close(fd);
}

/* The AES-SIV cipher of `key`, sealing (encrypt) or opening. */
static gnutls_aead_cipher_hd_t Cipher(const unsigned char* key) {
  gnutls_datum_t datum = {(unsigned char*)key, kKeyBytes};
  gnutls_aead_cipher_hd_t cipher;
  Check(gnutls_aead_cipher_init(&cipher, GNUTLS_CIPHER_AES_128_SIV, &datum), "AES-SIV");
  return cipher;
}

static size_t AddField(unsigned char* packet, size_t at, unsigned type, const unsigned char* value,
                       size_t size) {
  size_t length = 4 + ((size + 3) & ~(size_t)3);
  PutBe16(packet + at, type);
  PutBe16(packet + at + 2, (unsigned)length);
  memset(packet + at + 4, 0, length - 4);
  if (value != NULL) memcpy(packet + at + 4, value, size);
  return at + length;
}

/* Checks the reply's fields; returns when it is authentic. */
static void CheckReply(const unsigned char* reply, size_t size, const unsigned char* uid,
                       const unsigned char* s2c) {
  int echoed = 0;
  for (size_t at = kNtpPacketSize; at < size;) {
    if (size - at < 4) Die("a malformed extension field");
    unsigned type = Be16(reply + at), length = Be16(reply + at + 2);
    if (length < 4 || length % 4 != 0 || length > size - at) Die("a malformed extension field");
    const unsigned char* value = reply + at + 4;
    if (type == kFieldUid) {
      if (length - 4 != kUidBytes || memcmp(value, uid, kUidBytes) != 0)
        Die("the unique identifier is not the request's");
      echoed = 1;
    } else if (type == kFieldAuthenticator) {
      if (!echoed) Die("no unique identifier before the authenticator");
      if (at + length != size) Die("fields after the authenticator");
      unsigned nonce_size = Be16(value), sealed_size = Be16(value + 2);
      size_t nonce_room = (nonce_size + 3) & ~3u, sealed_room = (sealed_size + 3) & ~3u;
      if (nonce_size == 0 || sealed_size < kTagBytes || 4 + nonce_room + sealed_room > length - 4)
        Die("an authenticator whose lengths do not fit");
      unsigned char plain[2048];
      size_t plain_size = sizeof plain;
      if (gnutls_aead_cipher_decrypt(Cipher(s2c), value + 4, nonce_size, reply, at, kTagBytes,
                                     value + 4 + nonce_room, sealed_size, plain, &plain_size) < 0)
        Die("the authenticator does not verify");
      return;
    }
    at += length;
  }
  if (reply[1] == 0 && memcmp(reply + kOffsetRefid, "NTSN", 4) == 0)
    Die("NTS NAK: the server took no cookie");
  Die("%s", echoed ? "no authenticator" : "no unique identifier");
}

static void Query(const char* name, const struct sockaddr_in* ke_address,
                  const struct KeResult* ke) {
  struct sockaddr_in to = *ke_address;
  if (ke->server[0] != '\0' && inet_pton(AF_INET, ke->server, &to.sin_addr) != 1)
    Die("the NTP server %s is no IPv4 address", ke->server);
  to.sin_port = htons(ke->port != 0 ? ke->port : kNtpPort);
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, (const struct sockaddr*)&to, sizeof to) != 0) Die("udp: %m");

  unsigned char packet[kNtpPacketSize + 40 + 4 + kMaxCookie + 40];
  memset(packet, 0, kNtpPacketSize);
  packet[0] = 0xE3; /* leap 3 (unsynchronised), version 4, mode 3 (client) */
  unsigned char uid[kUidBytes], nonce[kNonceBytes];
  Random(uid, sizeof uid);
  Random(nonce, sizeof nonce);
  size_t at = AddField(packet, kNtpPacketSize, kFieldUid, uid, sizeof uid);
  at = AddField(packet, at, kFieldCookie, ke->cookie, ke->cookie_size);
  /* The authenticator: nonce and ciphertext lengths, the nonce, and the
   * sealed empty plaintext (its tag), over everything before it. */
  const size_t auth_at = at;
  at = AddField(packet, at, kFieldAuthenticator, NULL, 4 + kNonceBytes + kTagBytes);
  PutBe16(packet + auth_at + 4, kNonceBytes);
  PutBe16(packet + auth_at + 6, kTagBytes);
  memcpy(packet + auth_at + 8, nonce, kNonceBytes);
  uint64_t t1 = NanosToNtp(RealtimeNanos());
  StoreBe64(packet + kOffsetXmt, t1);
  size_t tag_size = kTagBytes;
  Check(gnutls_aead_cipher_encrypt(Cipher(ke->c2s), nonce, kNonceBytes, packet, auth_at, kTagBytes,
                                   "", 0, packet + auth_at + 8 + kNonceBytes, &tag_size),
        "seal");
  if (send(fd, packet, at, 0) != (ssize_t)at) Die("send: %m");
  for (;;) {
    struct pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, kTimeoutMs) != 1) Die("no reply within %d ms", kTimeoutMs);
    unsigned char reply[2048];
    ssize_t n = recv(fd, reply, sizeof reply, 0);
    uint64_t t4 = NanosToNtp(RealtimeNanos());
    if (n < kNtpPacketSize || (reply[0] & 7) != 4 || LoadBe64(reply + kOffsetOrg) != t1) continue;
    CheckReply(reply, (size_t)n, uid, ke->s2c);
    uint64_t t2 = LoadBe64(reply + kOffsetRec), t3 = LoadBe64(reply + kOffsetXmt);
    int64_t offset = ((int64_t)(t2 - t1) + (int64_t)(t3 - t4)) / 2;
    printf("%s %lld\n", name, (long long)NtpDiffNanos(offset));
    return;
  }
}

int main(int argc, char** argv) {
  if (argc != 4 || strcmp(argv[1], "-C") != 0) {
    fputs("usage: nts_floor -C CAFILE NAME\n", stderr);
    return 2;
  }
  const char* name = argv[3];
  struct addrinfo hints = {.ai_family = AF_INET, .ai_socktype = SOCK_STREAM};
  struct addrinfo* found;
  if (getaddrinfo(name, NULL, &hints, &found) != 0) Die("cannot find host %s", name);
  struct sockaddr_in address;
  memcpy(&address, found->ai_addr, sizeof address);
  struct KeResult ke;
  memset(&ke, 0, sizeof ke);
  KeyExchange(argv[2], name, &address, &ke);
  Query(name, &address, &ke);
  return 0;
}

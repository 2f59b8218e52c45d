// The ASCII command protocol of the QF and TW camera families over UDP: command forms,
// the length-checked reading of reply fields, the datagram exchange both families' transports
// are built on, and the "Identify" broadcasts.
//
// Command: '#', address "%02X", code "%02X", fixed-width arguments, CR LF (image requests
// have no end characters). Reply: '#', address, status at 3 (two hex digits), echoed code at
// 5, data from 7. Status 0x01 and 0x11 mean success.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace text {

constexpr uint16_t kQfCommandPort = 1027;
constexpr uint16_t kTwCommandPort = 1025;
constexpr int kBufferSize = 2048;  // command and reply buffers of every caller
constexpr int kNoReply = -1;       // time-out value: send only

// Transport results (the callers compare with kOk).
enum : int {
  kOk = 1,
  kLinkLostTw = 0,
  kFailed = -1,
  kTimeout = -2,
  kSendFailed = -4,
};

// A received reply and its length; every field read checks that its digits lie inside.
class Reply {
 public:
  Reply(const char* text, int length) : text_(text), length_(length < 0 ? 0 : length) {}
  int Length() const { return length_; }
  const char* Text() const { return text_; }
  // Status code (two hex digits at 3); false when the reply is too short.
  bool Status(uint32_t& value) const { return Hex(3, 2, value); }
  // digits (2, 4 or 8) hex digits at offset; false when they are not all there or one is no
  // hexadecimal digit.
  bool Hex(int offset, int digits, uint32_t& value) const;
  // Two decimal digits at offset.
  bool Dec2(int offset, uint32_t& value) const;
  // The text between the last two double quotes, cut to size - 1; false without two quotes.
  bool Quoted(char* out, int size) const;

 private:
  const char* text_;
  int length_;
};

// Echoed command code of a reply (two characters at 5) equals code.
bool EchoIs(const char* reply, int length, const char* code);

// The command code a command text carries, for its trace name: hex2c at 3, or at 0 for texts
// of four characters or less ("54\r\n").
int CommandCode(const char* command);

// One exchange on UDP. sock < 0: a fresh socket is made and closed here, otherwise the given
// one is used (and left open). timeoutUs < 0 only sends. Replies from another sender than
// camera:port are dropped (and do not end the wait). The reply is received into reply
// (size bytes, at most size - 1 of them used) and zero-terminated; *replyLength its length.
// Results: kOk sent (no-reply form) or a reply arrived (replyLength > 0), kFailed socket,
// select or receive error, kTimeout nothing after all tries, kSendFailed a short send.
// Trace lines go out under traceId; twStyle leaves out the final time-out line.
int Exchange(int sock, const char* command, int commandLength, char* reply, int size, int* replyLength,
             const char* cameraIp, uint16_t port, int64_t timeoutUs, int tries, uint32_t traceId,
             bool twStyle);

// Result of a reply under the transport rules: 1 for status 0x01 or 0x11, else the status
// (a reply too short to carry one counts as status 0).
int ReplyResult(const char* reply, int length);

// "54" CR LF to 255.255.255.255:port from a new broadcast socket (adapter 0: any address).
// true when it was sent.
bool Broadcast(uint16_t port, uint32_t adapter = 0);
// The text unchanged to 255.255.255.255:1025 from a socket bound to the adapter (0 or all
// ones: any address). Failures are silent.
void BroadcastCmd(const char* text, uint32_t adapter);

// Formats a command into buf (kBufferSize bytes) and ends it with CR LF unless the text
// already ends with a line feed; a failed format leaves an empty command.
void FormatCommand(char* buf, const char* format, va_list ap);

}  // namespace text

// The numbers the page and the host must agree on. The page's embedding step writes each one into
// the page's kProtocol (kAliveMs as aliveMs), so they are stated here alone: keep every line of
// the form "constexpr int kName = number;", and only what the page reads.
#pragma once

namespace bowpad::phone {

constexpr int kAliveMs = 500;             // the page says it is alive this often
constexpr int kTryAgainCloseCode = 1013;  // the socket's close: another phone got in first
constexpr int kWrongCodeStatus = 403;     // the pairing code is not the host's
constexpr int kPlaceTakenStatus = 409;    // another phone is connected
constexpr int kBusyStatus = 429;          // too many wrong codes of late: ask after Retry-After

}  // namespace bowpad::phone

#pragma once

#include "ZenCodeTextTable.h"

#include <cstdint>

// The library's own socket error codes, raised when an operation does not fit the socket's state.
constexpr int32_t ZENEBOUND = 10000;
constexpr int32_t ZENENOTBOUND = 10001;
constexpr int32_t ZENECLOSED = 10002;
constexpr int32_t ZENENOTCLOSED = 10003;
constexpr int32_t ZENECONNECTED = 10004;
constexpr int32_t ZENENOTCONNECTED = 10005;
constexpr int32_t ZENEINCLOSED = 10006;
constexpr int32_t ZENEOUTCLOSED = 10007;
constexpr int32_t ZENSSLINIT = 10008;
constexpr int32_t ZENSSLNOCIPHER = 10009;
constexpr int32_t ZENSSLHANDSHAKE = 100010;

// Names and texts of socket error codes: the library's own codes, system error numbers (errno, by their names on
// this platform) and resolver codes, searched in order so that the first row of a code wins; a code it does not hold
// gets the row "Unknown".
extern const ZenCodeTextTable ZEN_SOCKET_ERRORS;

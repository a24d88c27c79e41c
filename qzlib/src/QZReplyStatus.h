#pragma once

#include "ZenCodeTextTable.h"

#include <cstdint>

// The status byte of a session-server reply: 0 is success, the others say why the server refused the call.
constexpr uint32_t ZENREPLY_OK = 0;
constexpr uint32_t ZENREPLY_TIMEOUT = 1;
constexpr uint32_t ZENREPLY_BADRESULT = 2;
constexpr uint32_t ZENREPLY_ACCESSDENIED = 3;
constexpr uint32_t ZENREPLY_BADVERSION = 4;
constexpr uint32_t ZENREPLY_BADREQUEST = 5;
constexpr uint32_t ZENREPLY_BADARGTYPE = 6;
constexpr uint32_t ZENREPLY_BADNUMARG = 7;
constexpr uint32_t ZENREPLY_BADPASSWORD = 8;
constexpr uint32_t ZENREPLY_SESSIONACCESSDENIED = 9;
constexpr uint32_t ZENREPLY_USERCANTRCVRDV = 10;
constexpr uint32_t ZENREPLY_UNKNOWNERROR = 11;
constexpr uint32_t ZENREPLY_CONNECTED = 12;
constexpr uint32_t ZENREPLY_NOTYETIMPLEMENTED = 13;
constexpr uint32_t ZENREPLY_USERALREADYEXIST = 14;
constexpr uint32_t ZENREPLY_ALREADYEXIST = 15;
constexpr uint32_t ZENREPLY_BADSTRINGFORMAT = 16;
constexpr uint32_t ZENREPLY_BADARGVALUE = 17;

// Names and texts of the statuses; a status the table does not hold (negative, or 18 and above) gets the last row.
extern const ZenCodeTextTable QZ_REPLY_STATUSES;

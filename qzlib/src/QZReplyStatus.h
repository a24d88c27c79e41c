#pragma once

#include <array>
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

struct QZReplyStatus {
  uint32_t code;
  const char* name;
  const char* text;
};

// In code order: the record at index i has code i.
constexpr std::array<QZReplyStatus, 18> QZ_REPLY_STATUSES = {{
    {ZENREPLY_OK, "ZENREPLY_OK", "No error"},
    {ZENREPLY_TIMEOUT, "ZENREPLY_TIMEOUT", "Reply timed out"},
    {ZENREPLY_BADRESULT, "ZENREPLY_BADRESULT", "Reply with wrong value"},
    {ZENREPLY_ACCESSDENIED, "ZENREPLY_ACCESSDENIED", "Access denied to Zentavia service"},
    {ZENREPLY_BADVERSION, "ZENREPLY_BADVERSION", "Wrong software version, please upgrade it"},
    {ZENREPLY_BADREQUEST, "ZENREPLY_BADREQUEST", "Unknown request"},
    {ZENREPLY_BADARGTYPE, "ZENREPLY_BADARGTYPE", "Wrong arguments type"},
    {ZENREPLY_BADNUMARG, "ZENREPLY_BADNUMARG", "Wrong arguments number"},
    {ZENREPLY_BADPASSWORD, "ZENREPLY_BADPASSWORD", "Wrong password"},
    {ZENREPLY_SESSIONACCESSDENIED, "ZENREPLY_SESSIONACCESSDENIED", "Access to this session is not authorized"},
    {ZENREPLY_USERCANTRCVRDV, "ZENREPLY_USERCANTRCVRDV", "This user can't receive rendez-vous"},
    {ZENREPLY_UNKNOWNERROR, "ZENREPLY_UNKNOWNERROR", "An unknown error occurred"},
    {ZENREPLY_CONNECTED, "ZENREPLY_CONNECTED", "You're already connected"},
    {ZENREPLY_NOTYETIMPLEMENTED, "ZENREPLY_NOTYETIMPLEMENTED", "Feature not yet implemented"},
    {ZENREPLY_USERALREADYEXIST, "ZENREPLY_USERALREADYEXIST", "Username already exists"},
    {ZENREPLY_ALREADYEXIST, "ZENREPLY_ALREADYEXIST", "Name already exists"},
    {ZENREPLY_BADSTRINGFORMAT, "ZENREPLY_BADSTRINGFORMAT", "Forbidden characters detected"},
    {ZENREPLY_BADARGVALUE, "ZENREPLY_BADARGVALUE", "Wrong argument value"},
}};

// The record of a status; a status the table does not hold (negative, or 18 and above) gets the last record.
const QZReplyStatus& replyStatus(int32_t code);

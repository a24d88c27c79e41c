/*
 * Defines the table that gives each session-server status code its name and text, with the rows
 * fixed at compile time and the last one passed separately as the fallback.
 */
#include "QZReplyStatus.h"

#include <iterator>

namespace {

// In code order: the row at index i has code i.
constexpr ZenCodeText kRows[] = {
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
};

// Codes 0 to 17 make 18 rows, so a row added or dropped by itself stops the build. The order of
// the rows is not checked here.
static_assert(std::size(kRows) == 18);

}  // namespace

// constinit makes the compiler refuse run-time initialization, so constructors of other static
// objects already find the table built. The fallback is the row at index 17, so status 18 reads
// "Wrong argument value".
constinit const ZenCodeTextTable QZ_REPLY_STATUSES(kRows, kRows[std::size(kRows) - 1]);

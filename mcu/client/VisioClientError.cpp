/*
 * Builds the table that gives each client error code its symbolic name and a readable text. The
 * client core looks a code up in VISIO_CLIENT_ERRORS when it reports an error, and puts the text
 * both into the message queued for the application and into the log. The rows are constants, so
 * they are ready before the table object is constructed, whatever the order in which the program's
 * globals are initialised.
 */
#include "VisioClientError.h"

namespace {

// Each row holds the code, its name as a string and the text. The text is shown to the user when
// an error is raised without a text of its own, so a change here changes what the application
// displays.
constexpr ZenCodeText kErrors[] = {
    {VISIO_ERROR_NONE, "VISIO_ERROR_NONE", "None"},
    {VISIO_ERROR_NO_CONNECTION, "VISIO_ERROR_NO_CONNECTION", "No connection"},
    {VISIO_ERROR_BAD_VERSION, "VISIO_ERROR_BAD_VERSION", "Bad version"},
    {VISIO_ERROR_BAD_LOGIN, "VISIO_ERROR_BAD_LOGIN", "Bad login or password"},
    {VISIO_ERROR_SERVER_BUSY, "VISIO_ERROR_SERVER_BUSY", "Server busy"},
    {VISIO_ERROR_SET_NUM_VIDEO, "VISIO_ERROR_SET_NUM_VIDEO", "Unable to set num video"},
    {VISIO_ERROR_WAIT_CONNECTION, "VISIO_ERROR_WAIT_CONNECTION", "Unable to wait connecion"},
    {VISIO_ERROR_CONNECT, "VISIO_ERROR_CONNECT", "Unable to connect"},
    {VISIO_ERROR_MEDIA_TYPE_UNDEFINED, "VISIO_ERROR_MEDIA_TYPE_UNDEFINED", "Media type undefined"},
    {VISIO_ERROR_SESSION_PROPERTIES_UNDEFINED, "VISIO_ERROR_SESSION_PROPERTIES_UNDEFINED",
     "Session properties undefined"},
    {VISIO_ERROR_FILTER_NOT_CONNECTED, "VISIO_ERROR_FILTER_NOT_CONNECTED", "Filter not connected"},
    {VISIO_ERROR_BEGIN_COMPRESSION, "VISIO_ERROR_BEGIN_COMPRESSION", "Unable to begin compression"},
    {VISIO_ERROR_COMPRESS, "VISIO_ERROR_COMPRESS", "Unable to compress"},
    {VISIO_ERROR_END_COMPRESSION, "VISIO_ERROR_END_COMPRESSION", "Unable to end compression"},
    {VISIO_ERROR_NOT_IMPLEMENTED, "VISIO_ERROR_NOT_IMPLEMENTED", "Not implemented"},
    {VISIO_ERROR_SESSION_UNDEFINED, "VISIO_ERROR_SESSION_UNDEFINED", "Session undefined"},
    {VISIO_ERROR_JOIN_SESSION, "VISIO_ERROR_JOIN_SESSION", "Unable to join session"},
    {VISIO_ERROR_CREATE_SESSION, "VISIO_ERROR_CREATE_SESSION", "Unable to create session"},
    {VISIO_ERROR_USER_CANT_CALL, "VISIO_ERROR_USER_CANT_CALL", "User can't call"},
    {VISIO_ERROR_ALREADY_IN_SESSION, "VISIO_ERROR_ALREADY_IN_SESSION", "User already in session"},
    {VISIO_ERROR_SELECT_CONTACT, "VISIO_ERROR_SELECT_CONTACT", "Unable to select contact"},
    {VISIO_ERROR_THREAD_NOT_STARTED, "VISIO_ERROR_THREAD_NOT_STARTED", "Thread not started"},
    {VISIO_ERROR_RESTART_THREAD, "VISIO_ERROR_RESTART_THREAD", "Unable to restart thread"},
    {VISIO_ERROR_START_THREAD, "VISIO_ERROR_START_THREAD", "Unable to start thread"},
    {VISIO_ERROR_IMAGE_FORMAT_UNDEFINED, "VISIO_ERROR_IMAGE_FORMAT_UNDEFINED", "Image format undefined"},
    {VISIO_ERROR_INITIALIZE_QZSYSTEM, "VISIO_ERROR_INITIALIZE_QZSYSTEM", "Unable to initialize QZSystem"},
    {VISIO_ERROR_LOAD_PROFILE, "VISIO_ERROR_LOAD_PROFILE", "Unable to load profile"},
    {VISIO_ERROR_SET_NETWORK_TYPE, "VISIO_ERROR_SET_NETWORK_TYPE", "Unable to set network type"},
    {VISIO_ERROR_SET_PORT, "VISIO_ERROR_SET_PORT", "Unable to set port"},
    {VISIO_ERROR_BEGIN_DECOMPRESSION, "VISIO_ERROR_BEGIN_DECOMPRESSION", "Unable to begin decompression"},
    {VISIO_ERROR_DECOMPRESS, "VISIO_ERROR_DECOMPRESS", "Unable to decompress"},
    {VISIO_ERROR_END_DECOMPRESSION, "VISIO_ERROR_END_DECOMPRESSION", "Unable to end decompression"},
};
// Stops the build when a row is added or dropped without a change to this number, as a reminder
// that the codes and the table go together. It checks the count alone, not that each code has its
// row.
static_assert(std::size(kErrors) == 32);

// No caller raises a code outside the table; the row keeps a text for one all the same.
constexpr ZenCodeText kUnknownError = {-1, "VISIO_ERROR_UNKNOWN", "Unknown error"};

}  // namespace

// Takes the row for unknown codes separately, so it is not part of the 32 counted above.
const ZenCodeTextTable VISIO_CLIENT_ERRORS(kErrors, kUnknownError);

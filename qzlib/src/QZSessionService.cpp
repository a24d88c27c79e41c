/*
 * Gives the service record's virtual destructor its one out-of-line definition.
 */
#include "QZSessionService.h"

QZSessionService::~QZSessionService() = default;

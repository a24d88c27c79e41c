/*
 * Builds a user with an atomic status, which one thread may set while another reads.
 */
#include "QZContact.h"

#include <utility>

QZContact::QZContact(uint32_t id, std::string login, int32_t status, uint32_t networkType)
    : QZUser(id, std::move(login)), status(status) {
  SetNetworkType(networkType);
}

QZContact::~QZContact() = default;

void QZContact::SetStatus(int32_t value) { status = value; }

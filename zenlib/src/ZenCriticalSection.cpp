/*
 * Passes both calls to the recursive mutex, blocking while another thread owns it.
 */
#include "ZenCriticalSection.h"

ZenCriticalSection::~ZenCriticalSection() = default;

void ZenCriticalSection::lock() const { mutex.lock(); }

void ZenCriticalSection::unlock() const { mutex.unlock(); }

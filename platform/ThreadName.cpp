/*
 * Sets and reads the calling thread's name through pthreads, cutting it first because Linux
 * refuses longer names.
 */
#include "ThreadName.h"

#include <pthread.h>

namespace platform {

void nameCurrentThread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

std::string currentThreadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

}  // namespace platform

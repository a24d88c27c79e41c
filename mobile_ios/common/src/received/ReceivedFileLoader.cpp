#include "ReceivedFileLoader.h"

#include "ThreadName.h"

#include <algorithm>
#include <utility>

ReceivedFileLoader::ReceivedFileLoader(int threads) {
  for (int index = 0; index < std::max(1, threads); ++index) m_threads.emplace_back([this] { serve(); });
}

ReceivedFileLoader::~ReceivedFileLoader() {
  {
    std::lock_guard guard(m_lock);
    m_closing = true;
    m_waiting.clear();
  }
  m_changed.notify_all();
  for (auto& thread : m_threads) thread.join();
}

void ReceivedFileLoader::load(std::stop_token stop, std::function<void()> work) {
  {
    std::lock_guard guard(m_lock);
    std::erase_if(m_waiting, [](const Waiting& waiting) { return waiting.stop.stop_requested(); });
    m_waiting.push_back({std::move(stop), std::move(work)});
  }
  m_changed.notify_one();
}

size_t ReceivedFileLoader::waiting() const {
  std::lock_guard guard(m_lock);
  return m_waiting.size();
}

bool ReceivedFileLoader::idle() const {
  std::lock_guard guard(m_lock);
  return m_waiting.empty() && m_running == 0;
}

void ReceivedFileLoader::serve() {
  platform::nameCurrentThread("received loader");
  std::unique_lock guard(m_lock);
  for (;;) {
    m_changed.wait(guard, [this] { return m_closing || !m_waiting.empty(); });
    if (m_closing) return;
    Waiting next = std::move(m_waiting.front());
    m_waiting.pop_front();
    if (next.stop.stop_requested()) continue;
    ++m_running;
    guard.unlock();
    next.work();
    // What the load held goes before the next one starts.
    next = {};
    guard.lock();
    --m_running;
  }
}

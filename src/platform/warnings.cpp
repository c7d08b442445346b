#include "platform/warnings.h"

#include <cstdio>

namespace pinchpic {

namespace {

// A file with thousands of damaged blocks must not cost a message each.
constexpr std::size_t kMaxCollected = 100;

void PrintWarning(const std::string& text) {
  std::fprintf(stderr, "Pinchpic: %s\n", text.c_str());
}

TWarningHandler& Handler() {
  static TWarningHandler handler = PrintWarning;
  return handler;
}

thread_local WarningCollector* t_collector = nullptr;

}  // namespace

void SetWarningHandler(TWarningHandler handler) {
  Handler() = handler ? std::move(handler) : TWarningHandler(PrintWarning);
}

void GraphicWarning(const std::string& text) noexcept {
  try {
    if (t_collector) {
      if (t_collector->m_warnings.size() < kMaxCollected) t_collector->m_warnings.push_back(text);
      return;
    }
    Handler()(text);
  } catch (...) {
    // A warning must never stop a load or unwind through library frames.
  }
}

WarningCollector::WarningCollector() : m_outer(t_collector) {
  t_collector = this;
}

WarningCollector::~WarningCollector() {
  t_collector = m_outer;
}

}  // namespace pinchpic

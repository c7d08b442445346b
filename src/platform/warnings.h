// The one route for warnings: recoverable damage found while a file is read
// (a strip that ends early, a bad GIF block, a metafile record that cannot be
// drawn). Warnings never stop a load. Codecs, readers and the metafile player
// call GraphicWarning; the application installs the handler that shows them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pinchpic {

using TWarningHandler = std::function<void(const std::string& text)>;

// Installs the handler; an empty one restores the default, which prints
// "Pinchpic: <text>" on standard error.
void SetWarningHandler(TWarningHandler handler);

// Passes a warning to the innermost WarningCollector of this thread, or else
// to the handler. Never throws: warnings are raised from inside library
// callbacks (libjpeg, zlib) where an exception must not pass.
void GraphicWarning(const std::string& text) noexcept;

// Keeps the warnings raised on this thread while it lives, instead of passing
// them to the handler, so that a caller can report one line per file.
// Collectors nest; the innermost one collects.
class WarningCollector {
 public:
  WarningCollector();
  ~WarningCollector();
  WarningCollector(const WarningCollector&) = delete;
  WarningCollector& operator=(const WarningCollector&) = delete;

  const std::vector<std::string>& Warnings() const { return m_warnings; }

 private:
  friend void GraphicWarning(const std::string& text) noexcept;
  std::vector<std::string> m_warnings;
  WarningCollector* m_outer;
};

}  // namespace pinchpic

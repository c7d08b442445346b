/*
 * Implements the default assignment handshake, the change and progress events and ProgressScope.
 * Assign asks the source's AssignTo; the default AssignTo turns round into the destination's
 * AssignError, so a pair no override handles ends in EConvertError naming both classes.
 * ProgressScope records the count of uncaught exceptions when it is made, so End can tell an
 * ending by an exception from a normal one.
 */
#include "platform/graphic.h"

#include <exception>

#include "platform/exceptions.h"
#include "platform/streams.h"

namespace pinchpic {

void TPersistent::Assign(TPersistent* source) {
  if (source != nullptr) {
    // The source's class decides whether it can copy itself into this one; overrides of AssignTo
    // handle the pairs they know.
    source->AssignTo(this);
    return;
  }
  AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* dest) {
  if (dest == nullptr) throw EConvertError(Fmt(msg::kAssignError, ClassName().c_str(), "nil"));
  // The error then names this object as the source and dest as the target.
  dest->AssignError(this);
}

void TPersistent::AssignError(TPersistent* source) {
  const std::string from = source ? source->ClassName() : "nil";
  throw EConvertError(Fmt(msg::kAssignError, from.c_str(), ClassName().c_str()));
}

void TGraphic::SetTransparent(bool value) {
  // Only a real change fires Changed, so setting the same value again does not mark the graphic
  // modified.
  if (value != m_transparent) {
    m_transparent = value;
    Changed();
  }
}

void TGraphic::StreamRows(TRowSink&) {
  throw EConvertError(Fmt(msg::kAssignError, ClassName().c_str(), "row sink"));
}

void TGraphic::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, TFileMode::fmOpenRead);
  LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName) {
  TFileStream stream(fileName, TFileMode::fmCreate);
  SaveToStream(stream);
}

void TGraphic::SetIncomplete(const std::string& reason) {
  // The first reason is kept; an empty reason becomes "damaged data", so Incomplete still turns
  // true.
  if (m_incompleteReason.empty()) m_incompleteReason = reason.empty() ? "damaged data" : reason;
}

void TGraphic::Changed() {
  m_modified = true;
  if (OnChange) OnChange(this);
}

void TGraphic::Progress(TProgressStage stage, std::uint8_t percentDone, bool redrawNow,
                        const TRect& rect, const std::string& message) {
  if (OnProgress) OnProgress(this, stage, percentDone, redrawNow, rect, message);
}

ProgressScope::ProgressScope(TGraphic* graphic, std::string text, const TRect& rect, Ending ending)
    : m_graphic(graphic),
      m_text(std::move(text)),
      m_ownRect(rect),
      m_rect(&m_ownRect),
      m_ending(ending),
      m_uncaught(std::uncaught_exceptions()) {
  if (m_graphic) m_graphic->Progress(TProgressStage::psStarting, 0, false, *m_rect, m_text);
}

ProgressScope::ProgressScope(TGraphic* graphic, std::string text, TRect* sharedRect, Ending ending)
    : m_graphic(graphic),
      m_text(std::move(text)),
      m_rect(sharedRect),
      m_ending(ending),
      m_uncaught(std::uncaught_exceptions()) {
  if (m_graphic) m_graphic->Progress(TProgressStage::psStarting, 0, false, *m_rect, m_text);
}

void ProgressScope::Running(std::uint8_t percentDone, bool redrawNow) {
  if (!m_graphic) return;
  m_graphic->Progress(TProgressStage::psRunning, percentDone, redrawNow, *m_rect,
                      m_ending == Ending::PercentAndText ? m_text : std::string());
}

void ProgressScope::End() {
  // The flag makes End run once: an explicit End followed by the destructor gives one psEnding.
  if (m_ended) return;
  m_ended = true;
  if (!m_graphic) return;
  if (m_ending == Ending::Plain) {
    m_graphic->Progress(TProgressStage::psEnding, 0, false, *m_rect, "");
    return;
  }
  // A higher count than at construction means the destructor runs while an exception unwinds; for
  // example 0 then and 1 now reports 0 percent.
  const bool failed = std::uncaught_exceptions() > m_uncaught;
  m_graphic->Progress(TProgressStage::psEnding, failed ? 0 : 100, false, *m_rect, m_text);
}

}  // namespace pinchpic

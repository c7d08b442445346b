#include "platform/graphic.h"

#include "platform/exceptions.h"
#include "platform/streams.h"

namespace pinchpic {

void TPersistent::Assign(TPersistent* source) {
  if (source != nullptr) {
    source->AssignTo(this);
    return;
  }
  AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* dest) {
  if (dest == nullptr) throw EConvertError(Fmt(msg::kAssignError, ClassName().c_str(), "nil"));
  dest->AssignError(this);
}

void TPersistent::AssignError(TPersistent* source) {
  const std::string from = source ? source->ClassName() : "nil";
  throw EConvertError(Fmt(msg::kAssignError, from.c_str(), ClassName().c_str()));
}

void TGraphic::SetTransparent(bool value) {
  if (value != m_transparent) {
    m_transparent = value;
    Changed();
  }
}

void TGraphic::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, TFileMode::fmOpenRead);
  LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName) {
  TFileStream stream(fileName, TFileMode::fmCreate);
  SaveToStream(stream);
}

void TGraphic::Changed() {
  m_modified = true;
  if (OnChange) OnChange(this);
}

void TGraphic::Progress(TProgressStage stage, std::uint8_t percentDone, bool redrawNow,
                        const TRect& rect, const std::string& message) {
  if (OnProgress) OnProgress(this, stage, percentDone, redrawNow, rect, message);
}

}  // namespace pinchpic

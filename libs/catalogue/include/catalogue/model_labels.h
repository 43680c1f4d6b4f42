// How the client names a model: in the selection dialog, and on cards, records and exported
// entries. An endpoint id (the ids that contain "ep-2025") means nothing to a reader, so those
// models go by their display name alone.
#pragma once

#include <QString>

namespace quillora::catalogue {

// "id display name", or the display name alone for an endpoint id.
QString dialogLabel(const QString& id);
// The id itself, or the display name for an endpoint id.
QString cardLabel(const QString& id);

} // namespace quillora::catalogue

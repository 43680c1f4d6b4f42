// The providers and models of the configuration file: [provider.NAME] and [model.ID]
// sections over the built-in four vendors and thirteen models, and the check that the
// file holds nothing the server would silently ignore.
#pragma once

#include "config.h"

#include <QProcessEnvironment>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <optional>

namespace quillora::server {

// The built-in catalogue: the thirteen models, each served by its own vendor under its id.
QList<ModelSettings> builtinModelSettings();

// The sections of an INI file in the order they appear (QSettings sorts them).
QStringList iniSectionOrder(const QString& path);

// A message naming the first top-level key outside topKeys, section other than [models],
// [provider.NAME] and [model.ID], or key that its section does not take; none when all
// are known.
std::optional<QString> unknownSetting(QSettings& file, const QStringList& topKeys);

// Applies the [provider.NAME] section of provider->name, if any, over what provider holds.
bool applyProviderSection(QSettings& file, const QProcessEnvironment& env, VendorSettings* provider,
                          QString* message);

// The providers the file adds (appended to config's, in file order) and its [model.ID]
// sections over config->models (a known id changes, a new one is appended).
bool readCatalogueSections(QSettings& file, const QStringList& sectionOrder,
                           const QProcessEnvironment& env, Config* config, QString* message);

} // namespace quillora::server

#pragma once

#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

// Server properties as a client is given them. An address property (its name
// ends in "_url") may be stored relative, "offer/skins/", so that one store
// serves whatever address its files are reached at: it is resolved against
// Base, where this client finds the service's files. Without a Base such a
// property is left out, so that nothing points a client nowhere. Other
// properties, and absolute addresses, pass unchanged.
namespace TClientProperties {

// The value a client sees; nullopt: left out.
std::optional<QString> Resolve(const QString& Name, const QString& Value, const QUrl& Base);
QMap<QString, QString> ResolveAll(const QMap<QString, QString>& Properties, const QUrl& Base);
// The names of the properties a client without a Base is not given.
QStringList NeedingBase(const QMap<QString, QString>& Properties);

} // namespace TClientProperties

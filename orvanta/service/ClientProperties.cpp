/*
 * Resolves relative "_url" properties against the Base where a client finds the service's files.
 * ResolveAll drops any property Resolve cannot resolve, and NeedingBase lists the same properties
 * by name.
 */
#include "ClientProperties.h"

namespace TClientProperties {

namespace {

const QString AddressSuffix = QStringLiteral("_url");

bool IsRelativeAddress(const QString& Name, const QString& Value)
{
    // Example: "skins_url" = "offer/skins/" is relative, while "title" = "offer/skins/" or an
    // empty "skins_url" is not.
    return Name.endsWith(AddressSuffix) && !Value.isEmpty() && QUrl(Value).isRelative();
}

} // namespace

std::optional<QString> Resolve(const QString& Name, const QString& Value, const QUrl& Base)
{
    if (!IsRelativeAddress(Name, Value))
        return Value;
    // StrictMode makes a malformed value invalid, so it is left out instead of being resolved into
    // a wrong address.
    const QUrl relative(Value, QUrl::StrictMode);
    if (Base.isEmpty() || !relative.isValid())
        return std::nullopt;
    // Example: a Base ending ".../svc/" and "offer/skins/" give ".../svc/offer/skins/".
    return Base.resolved(relative).toString(QUrl::FullyEncoded);
}

QMap<QString, QString> ResolveAll(const QMap<QString, QString>& Properties, const QUrl& Base)
{
    QMap<QString, QString> resolved;
    for (auto it = Properties.cbegin(); it != Properties.cend(); ++it)
        if (const std::optional<QString> value = Resolve(it.key(), it.value(), Base))
            resolved.insert(it.key(), *value);
    return resolved;
}

QStringList NeedingBase(const QMap<QString, QString>& Properties)
{
    QStringList names;
    for (auto it = Properties.cbegin(); it != Properties.cend(); ++it)
        if (IsRelativeAddress(it.key(), it.value()))
            names << it.key();
    return names;
}

} // namespace TClientProperties

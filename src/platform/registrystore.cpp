/*
 * Keeps a tree of keys with string values in keys_, read once from a JSON file and written out
 * whole after a change. Lookups go by the folded full path that FullPath and Lower build, while
 * the spelling given by the caller is stored beside it. CreateKey, DeleteKey and WriteString edit
 * the map and then call Save, which on failure assigns its argument back to keys_. current_ holds
 * just a path, so WriteString, ReadString and ValueExists look the key up anew and need an OpenKey
 * first; Value does not.
 */
#include "platform/registrystore.h"

#include "platform/fileread.h"
#include "platform/safewrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The store holds a few dozen keys; anything far larger is not ours.
constexpr qint64 MaxStoreBytes = 16 * 1024 * 1024;
const QLatin1String FormatName("tarnix-registry");

QStringList KeyParts(const QString &key)
{
    // Leading, doubled and trailing separators vanish: "\Software\\Classes\" gives Software and
    // Classes.
    return key.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

QString Lower(const QString &text)
{
    // Every key of keys_ and of a key's values must pass through here, or lookups miss it.
    return text.toCaseFolded();
}

} // namespace

QString RootKeyName(TRootKey root)
{
    return root == TRootKey::HKEY_CLASSES_ROOT ? QStringLiteral("HKEY_CLASSES_ROOT")
                                               : QStringLiteral("HKEY_CURRENT_USER");
}

static QString AbsoluteEnvFolder(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name);
    // cleanPath drops a trailing '/', so the parts appended by callers do not double it.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + fallback;
}

QString XdgDataHome()
{
    return AbsoluteEnvFolder("XDG_DATA_HOME", QStringLiteral("/.local/share"));
}

QString XdgConfigHome()
{
    return AbsoluteEnvFolder("XDG_CONFIG_HOME", QStringLiteral("/.config"));
}

QString RegistryStorePath()
{
    return XdgDataHome() + QStringLiteral("/Tarnix/registry.json");
}

TRegistryStore::TRegistryStore(const QString &fileName) : fileName_(fileName)
{
    if (!QFileInfo::exists(fileName))
        return;
    // Clears keys_ as well, since the loop below may have stored some entries before it meets a
    // bad one.
    auto unusable = [this](const QString &reason) {
        usable_ = false;
        error_ = QStringLiteral("无法读取文件 %1：%2").arg(QDir::toNativeSeparators(fileName_), reason);
        keys_.clear();
    };
    QByteArray bytes;
    if (QString why; !ReadFileToEnd(fileName, bytes, why, MaxStoreBytes)) {
        unusable(why);
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    const QJsonObject top = doc.object();
    // object() of a document that is no object is empty, so top can be taken before this check.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject() ||
        top.value(QLatin1String("format")).toString() != FormatName ||
        !top.value(QLatin1String("keys")).isArray()) {
        unusable(QStringLiteral("格式错误"));
        return;
    }
    const QString roots[2] = {RootKeyName(TRootKey::HKEY_CLASSES_ROOT),
                              RootKeyName(TRootKey::HKEY_CURRENT_USER)};
    for (const QJsonValue &entry : top.value(QLatin1String("keys")).toArray()) {
        const QJsonObject object = entry.toObject();
        const QJsonValue path = object.value(QLatin1String("key"));
        const QJsonValue values = object.value(QLatin1String("values"));
        // One bad entry rejects the whole file: if it were skipped, the next Save, which writes
        // only what keys_ holds, would drop it from the file.
        if (!path.isString() || !values.isObject()) {
            unusable(QStringLiteral("格式错误"));
            return;
        }
        const QStringList parts = KeyParts(path.toString());
        // The root's name must match exactly here, letter case included.
        if (parts.isEmpty() || (parts[0] != roots[0] && parts[0] != roots[1])) {
            unusable(QStringLiteral("格式错误"));
            return;
        }
        TKey key;
        // Joined again from its parts, so the path has the same form as one from FullPath.
        key.path = parts.join(QLatin1Char('\\'));
        const QJsonObject valueObject = values.toObject();
        for (auto it = valueObject.begin(); it != valueObject.end(); ++it) {
            if (!it.value().isString()) {
                unusable(QStringLiteral("格式错误"));
                return;
            }
            // Of two names that differ only in case, the one read later stays. The same goes for
            // whole keys below.
            key.values.insert(Lower(it.key()), {it.key(), it.value().toString()});
        }
        keys_.insert(Lower(key.path), key);
    }
    // Parents of every key exist, as they do in the registry.
    const QMap<QString, TKey> read = keys_;
    for (const TKey &key : read) {
        QStringList parts = KeyParts(key.path);
        // Stops at the root plus one part: for HKEY_CURRENT_USER\A\B\C it adds A\B and A, but no
        // entry for the root itself.
        while (parts.size() > 2) {
            parts.removeLast();
            const QString parent = parts.join(QLatin1Char('\\'));
            if (!keys_.contains(Lower(parent)))
                keys_.insert(Lower(parent), TKey{parent, {}});
        }
    }
}

QString TRegistryStore::FullPath(TRootKey root, const QString &key) const
{
    // An empty key gives the root's name alone.
    QStringList parts = KeyParts(key);
    parts.prepend(RootKeyName(root));
    return parts.join(QLatin1Char('\\'));
}

bool TRegistryStore::Refuse(const QString &reason)
{
    // Returns false so that callers can pass it straight on. A later success does not clear
    // error_.
    error_ = reason;
    return false;
}

bool TRegistryStore::Save(const QMap<QString, TKey> &before)
{
    QJsonArray keys;
    // Only the spelled names are written; the folded ones are built again on reading. The map's
    // order makes the file sorted by folded path.
    for (const TKey &key : keys_) {
        QJsonObject values;
        for (const auto &[name, value] : key.values)
            values.insert(name, value);
        keys.append(QJsonObject{{QStringLiteral("key"), key.path}, {QStringLiteral("values"), values}});
    }
    const QJsonObject top{{QStringLiteral("format"), FormatName}, {QStringLiteral("keys"), keys}};
    if (!QDir().mkpath(QFileInfo(fileName_).absolutePath())) {
        keys_ = before;
        return Refuse(QStringLiteral("无法创建目录 %1")
                          .arg(QDir::toNativeSeparators(QFileInfo(fileName_).absolutePath())));
    }
    const SaveResult saved = SafeWriteFile(fileName_, QJsonDocument(top).toJson(QJsonDocument::Indented));
    if (!saved) {
        keys_ = before;
        return Refuse(saved.error);
    }
    return true;
}

bool TRegistryStore::CreateKey(const QString &key)
{
    if (!usable_)
        return false;
    const QStringList parts = KeyParts(FullPath(root_, key));
    // The copy shares its data with keys_ until the first insert below detaches keys_, so it keeps
    // the state before the change.
    const QMap<QString, TKey> before = keys_;
    bool added = false;
    // Starts at 2 because the root needs no entry: key A\B makes root\A, then root\A\B. When all
    // of them exist, nothing is written to disk.
    for (int n = 2; n <= parts.size(); ++n) {
        const QString path = parts.mid(0, n).join(QLatin1Char('\\'));
        if (!keys_.contains(Lower(path))) {
            keys_.insert(Lower(path), TKey{path, {}});
            added = true;
        }
    }
    return !added || Save(before);
}

bool TRegistryStore::KeyExists(const QString &key) const
{
    // A key without parts means the root, which exists even without an entry in keys_.
    return KeyParts(key).isEmpty() || keys_.contains(Lower(FullPath(root_, key)));
}

bool TRegistryStore::OpenKey(const QString &key, bool canCreate)
{
    if (!KeyExists(key)) {
        // A failed open returns before current_ is set, so the key opened earlier stays open.
        if (!canCreate)
            return Refuse(QStringLiteral("注册表项不存在：%1").arg(FullPath(root_, key)));
        if (!CreateKey(key))
            return false;
    }
    current_ = Lower(FullPath(root_, key));
    return true;
}

bool TRegistryStore::DeleteKey(const QString &key)
{
    // The root itself cannot be deleted.
    if (!usable_ || KeyParts(key).isEmpty() || !KeyExists(key))
        return false;
    const QString path = Lower(FullPath(root_, key));
    // The closing separator keeps siblings apart: deleting A takes A\B along but leaves AB.
    const QString below = path + QLatin1Char('\\');
    // Copied before begin(), which detaches keys_, so the erasing does not reach the copy.
    const QMap<QString, TKey> before = keys_;
    for (auto it = keys_.begin(); it != keys_.end();) {
        if (it.key() == path || it.key().startsWith(below))
            it = keys_.erase(it);
        else
            ++it;
    }
    // The open key is closed when it or a key above it goes, as its path would lead to no entry.
    if (current_ == path || current_.startsWith(below))
        current_.clear();
    return Save(before);
}

QStringList TRegistryStore::GetKeyNames(const QString &key) const
{
    const QString prefix = Lower(FullPath(root_, key)) + QLatin1Char('\\');
    QStringList names;
    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
        if (it.key().startsWith(prefix) && !it.key().mid(prefix.size()).contains(QLatin1Char('\\')))
            names << KeyParts(it.value().path).last();
    }
    return names;
}

bool TRegistryStore::WriteString(const QString &name, const QString &value)
{
    if (!usable_)
        return false;
    // The root itself holds no values.
    auto it = keys_.find(current_);
    if (current_.isEmpty() || it == keys_.end())
        return Refuse(QStringLiteral("没有打开的注册表项"));
    const QMap<QString, TKey> before = keys_;
    // Replaces a value of the same name in any letter case, and the new spelling of the name is
    // kept.
    it.value().values.insert(Lower(name), {name, value});
    return Save(before);
}

QString TRegistryStore::ReadString(const QString &name) const
{
    const auto it = keys_.find(current_);
    if (it == keys_.end())
        return QString();
    // A missing value and an empty one both read as ""; ValueExists tells them apart.
    return it.value().values.value(Lower(name)).second;
}

bool TRegistryStore::ValueExists(const QString &name) const
{
    const auto it = keys_.find(current_);
    return it != keys_.end() && it.value().values.contains(Lower(name));
}

QString TRegistryStore::Value(TRootKey root, const QString &key, const QString &name) const
{
    // Uses the root given here, not root_, and leaves the open key alone.
    const auto it = keys_.find(Lower(FullPath(root, key)));
    if (it == keys_.end())
        return QString();
    return it.value().values.value(Lower(name)).second;
}

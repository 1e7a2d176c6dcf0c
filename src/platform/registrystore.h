// A small registry-like store: keys under the two roots HKEY_CLASSES_ROOT and
// HKEY_CURRENT_USER, each key holding named string values (the empty name is
// the key's default value). Key paths use '\' and are matched without regard
// to case, as in the registry. It keeps the file associations in the form the
// rest of the program reasons about; the desktop's own files are written from
// it. The store lives in one JSON file; every change is written to it at once
// through the safe writer, and a change that cannot be written is undone.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

enum class TRootKey { HKEY_CLASSES_ROOT, HKEY_CURRENT_USER };

class TRegistryStore {
  public:
    // Reads the store; a missing file is an empty store. A file that cannot be
    // read or is not a store leaves it unusable: every change then fails with
    // LastError naming the file, so that nothing overwrites it.
    explicit TRegistryStore(const QString &fileName);

    const QString &FileName() const { return fileName_; }
    bool Usable() const { return usable_; }
    const QString &LastError() const { return error_; }

    void SetRootKey(TRootKey root) { root_ = root; }
    TRootKey RootKey() const { return root_; }

    // Opens key (relative to the root; a leading '\' is ignored), creating it and
    // its parents when canCreate is set. False when it is missing or cannot be made.
    bool OpenKey(const QString &key, bool canCreate);
    void CloseKey() { current_.clear(); }
    const QString &CurrentPath() const { return current_; } // "" while no key is open
    bool CreateKey(const QString &key);
    bool KeyExists(const QString &key) const;
    // Removes key with every key below it. False when it does not exist or the
    // change cannot be written.
    bool DeleteKey(const QString &key);
    // The names of the keys directly below key, as spelled when they were made.
    QStringList GetKeyNames(const QString &key) const;

    // Values of the open key; name "" is the default value.
    bool WriteString(const QString &name, const QString &value);
    QString ReadString(const QString &name) const;
    bool ValueExists(const QString &name) const;

    // Value name of key under root, without opening it; "" when missing.
    QString Value(TRootKey root, const QString &key, const QString &name = QString()) const;

  private:
    struct TKey {
        QString path;                                      // as spelled, root included
        QMap<QString, std::pair<QString, QString>> values; // lower-case name -> (name, value)
    };
    QString FullPath(TRootKey root, const QString &key) const;
    bool Save(const QMap<QString, TKey> &before);
    bool Refuse(const QString &reason);

    QString fileName_;
    bool usable_ = true;
    QString error_;
    TRootKey root_ = TRootKey::HKEY_CURRENT_USER;
    QString current_;          // lower-case full path of the open key
    QMap<QString, TKey> keys_; // lower-case full path -> key
};

// "HKEY_CLASSES_ROOT" or "HKEY_CURRENT_USER".
QString RootKeyName(TRootKey root);
// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
QString XdgDataHome();
// The user's configuration folder: $XDG_CONFIG_HOME when absolute, else ~/.config.
QString XdgConfigHome();
// The store of this program: XdgDataHome() + "/Tarnix/registry.json".
QString RegistryStorePath();

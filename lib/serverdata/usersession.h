#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <QWriteLocker>
#include <QtGlobal>

#include "lib/serverdata/securityprofile.h"

namespace Axl::Server {

// The data block of one session, shared by every handle on it.
template <class Profile>
struct UserSessionData
{
    QByteArray id;
    qint64 created = 0;
    qint64 lastAccess = 0;
    int refCount = 1;
    QReadWriteLock lock; // guards the count, the times, the values and the profile
    QMap<QByteArray, QVariant> values;
    Profile *profile = nullptr; // owned

    ~UserSessionData() { delete profile; }
};

// A reference-counted handle on a session. A session removed from the store
// lives on while a request still holds a handle on it.
template <class Profile>
class UserSession
{
public:
    using Data = UserSessionData<Profile>;

    // With `create` a new session with a new random id; otherwise an empty handle.
    explicit UserSession(bool create = false)
    {
        if (create)
            m_data = newData(QUuid::createUuid().toString(QUuid::WithBraces).toLocal8Bit());
    }

    // A new session with the given id.
    explicit UserSession(const QByteArray &id) : m_data(newData(id)) {}
    // A literal would otherwise pick the bool constructor.
    UserSession(const char *) = delete;

    UserSession(const UserSession &other) : m_data(other.m_data)
    {
        if (m_data) {
            QWriteLocker locker(&m_data->lock);
            ++m_data->refCount;
        }
    }

    UserSession &operator=(const UserSession &other)
    {
        Data *incoming = other.m_data;
        if (incoming) {
            QWriteLocker locker(&incoming->lock);
            ++incoming->refCount;
            incoming->lastAccess = QDateTime::currentMSecsSinceEpoch();
        }
        Data *old = m_data;
        m_data = incoming;
        release(old, "UserSession: deleting old data");
        return *this;
    }

    virtual ~UserSession() { release(m_data, "AdmSession: deleting data"); }

    bool isNull() const { return m_data == nullptr; }

    // The id; empty for an empty session. The id never changes after creation.
    QByteArray id() const { return m_data ? m_data->id : QByteArray(); }

    qint64 created() const
    {
        if (!m_data)
            return 0;
        QReadLocker locker(&m_data->lock);
        return m_data->created;
    }

    qint64 lastAccess() const
    {
        if (!m_data)
            return 0;
        QReadLocker locker(&m_data->lock);
        return m_data->lastAccess;
    }

    // Sets the last access to now (milliseconds since the epoch).
    void touch()
    {
        if (!m_data)
            return;
        QWriteLocker locker(&m_data->lock);
        m_data->lastAccess = QDateTime::currentMSecsSinceEpoch();
    }

    // A request used the session: the last access becomes now and the
    // value "last_route" the request's path, under one hold of the write
    // lock. A handle shares its session like a pointer, so this works on a
    // const handle.
    void recordAccess(const QByteArray &lastRoute) const
    {
        if (!m_data)
            return;
        QWriteLocker locker(&m_data->lock);
        m_data->lastAccess = QDateTime::currentMSecsSinceEpoch();
        m_data->values.insert(QByteArrayLiteral("last_route"), lastRoute);
    }

    QVariant value(const QByteArray &key) const
    {
        if (!m_data)
            return QVariant();
        QReadLocker locker(&m_data->lock);
        return m_data->values.value(key);
    }

    void setValue(const QByteArray &key, const QVariant &value)
    {
        if (!m_data)
            return;
        QWriteLocker locker(&m_data->lock);
        m_data->values.insert(key, value);
    }

    // Stores `value` under `key` unless the key already holds a non-zero
    // number; the test and the store are one step under the write lock, so
    // of two callers racing for the same key only one wins. False when the
    // key was taken or the session is empty.
    bool testAndSetValue(const QByteArray &key, const QVariant &value)
    {
        if (!m_data)
            return false;
        QWriteLocker locker(&m_data->lock);
        if (m_data->values.value(key).toLongLong() != 0)
            return false;
        m_data->values.insert(key, value);
        return true;
    }

    void removeValue(const QByteArray &key)
    {
        if (!m_data)
            return;
        QWriteLocker locker(&m_data->lock);
        m_data->values.remove(key);
    }

    Profile *profile() const
    {
        if (!m_data)
            return nullptr;
        QReadLocker locker(&m_data->lock);
        return m_data->profile;
    }

    // Replaces the profile (deleting the one held before) and takes
    // ownership. An empty session deletes the profile it is given.
    void setProfile(Profile *profile)
    {
        if (!m_data) {
            delete profile;
            return;
        }
        Profile *old = nullptr;
        {
            QWriteLocker locker(&m_data->lock);
            old = m_data->profile;
            m_data->profile = profile;
        }
        if (old != profile)
            delete old;
    }

    // Attaches `profile` only when the session holds none, tested and set
    // under one hold of the write lock, and takes ownership on success. On
    // false (an empty session or one already logged in) the caller keeps
    // the profile.
    bool attachProfile(Profile *profile)
    {
        if (!m_data || !profile)
            return false;
        QWriteLocker locker(&m_data->lock);
        if (m_data->profile)
            return false;
        m_data->profile = profile;
        return true;
    }

    QString login() const
    {
        if (!m_data)
            return QString();
        QReadLocker locker(&m_data->lock);
        return m_data->profile ? m_data->profile->login() : QString();
    }

    QString displayName() const
    {
        if (!m_data)
            return QString();
        QReadLocker locker(&m_data->lock);
        return m_data->profile ? m_data->profile->displayName() : QString();
    }

    bool operator==(const UserSession &other) const { return m_data == other.m_data; }
    bool operator!=(const UserSession &other) const { return m_data != other.m_data; }

private:
    static Data *newData(const QByteArray &id)
    {
        auto *data = new Data;
        data->id = id;
        data->created = QDateTime::currentMSecsSinceEpoch();
        data->lastAccess = data->created;
        return data;
    }

    static void release(Data *data, const char *message)
    {
        if (!data)
            return;
        bool last = false;
        {
            QWriteLocker locker(&data->lock);
            last = --data->refCount == 0;
        }
        if (last) {
            qDebug("%s", message);
            delete data;
        }
    }

    Data *m_data = nullptr;
};

} // namespace Axl::Server
